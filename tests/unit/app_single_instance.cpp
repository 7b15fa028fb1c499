// One windowed program per user: the lock file and the hand-over socket.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <string>
#include <filesystem>
#include <fstream>

#include "eventually.hpp"
#include "shell/instance_socket.hpp"
#include "shell/single_instance.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace std::string_literals;

TEST(InstanceLock, OneHolderAtATimeAndAStaleFileNeverBlocks) {
    TempDir dir;
    const fs::path file = dir / "quorvel-app.lock";
    std::ofstream(file) << "";  // left by an earlier run
    InstanceLock first = take_instance_lock(file);
    EXPECT_EQ(first.outcome, LockOutcome::Locked);
    // flock belongs to the open file, so a second open in this process competes like another program.
    InstanceLock second = take_instance_lock(file);
    EXPECT_EQ(second.outcome, LockOutcome::HeldByAnother);
    EXPECT_FALSE(second.file);
    first.file.reset();
    EXPECT_EQ(take_instance_lock(file).outcome, LockOutcome::Locked);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(InstanceLock, AFileThatCannotBeOpenedStartsWithoutTheLockAndSaysWhy) {
    TempDir dir;
    // A folder in the lock file's place cannot be opened for writing.
    fs::create_directory(dir / "quorvel-app.lock");
    InstanceLock lock = take_instance_lock(dir / "quorvel-app.lock");
    EXPECT_EQ(lock.outcome, LockOutcome::Unlocked);
    EXPECT_NE(lock.open_failure.find("could not open the lock file"), std::string::npos) << lock.open_failure;
    EXPECT_NE(lock.open_failure.find("quorvel-app.lock"), std::string::npos);
}

TEST(InstanceLock, AFifoInTheLockFilesPlaceIsRefusedWithoutWaiting) {
    TempDir dir;
    const fs::path file = dir / "quorvel-app.lock";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // With a reader waiting on the FIFO, a blocking open for writing would
    // succeed at once; the lock must still be refused, as nothing can be locked there.
    const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    InstanceLock with_reader = take_instance_lock(file);
    ::close(reader);
    ASSERT_EQ(with_reader.outcome, LockOutcome::Unlocked);
    EXPECT_FALSE(with_reader.file);
    // Without one, the old blocking open waited for ever.
    InstanceLock without_reader = take_instance_lock(file);
    EXPECT_EQ(without_reader.outcome, LockOutcome::Unlocked);
    EXPECT_NE(without_reader.open_failure.find("could not open the lock file"), std::string::npos)
        << without_reader.open_failure;
}

TEST(InstanceLock, ALinkInTheLockFilesPlaceIsNotFollowed) {
    TempDir dir;
    std::ofstream(dir / "target") << "keep";
    fs::create_symlink(dir / "target", dir / "quorvel-app.lock");
    EXPECT_EQ(take_instance_lock(dir / "quorvel-app.lock").outcome, LockOutcome::Unlocked);
    std::ifstream in(dir / "target");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

TEST(InstanceLock, ChildrenDoNotKeepTheLock) {
    TempDir dir;
    const fs::path file = dir / "quorvel-app.lock";
    InstanceLock lock = take_instance_lock(file);
    ASSERT_EQ(lock.outcome, LockOutcome::Locked);
    EXPECT_NE(::fcntl(lock.file.get(), F_GETFD) & FD_CLOEXEC, 0);
    pid_t child = 0;
    const char* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    lock.file.reset();
    // With the parent's descriptor closed, only an inherited copy could still hold the lock.
    EXPECT_EQ(take_instance_lock(file).outcome, LockOutcome::Locked);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// Sends raw bytes to the listener as a second program would.
void send_raw(const fs::path& socket, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    ::shutdown(fd, SHUT_WR);
    char c;
    (void)::recv(fd, &c, 1, 0);  // the listener closes once it has judged the request
    ::close(fd);
}

TEST(InstanceSocket, OnlyTheLiteralRequestRaisesTheWindow) {
    TempDir dir;
    const fs::path socket = dir / "quorvel-app.sock";
    std::atomic<int> shows{0};
    auto listener = InstanceListener::start(socket, [&] { ++shows; });
    ASSERT_TRUE(listener) << listener.error().full();
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::vector<std::string> refused = {"show", "SHOW\n", "show\nshow\n", "show\n\0"s, "", "please show\n"};
    for (const std::string& bytes : refused) {
        SCOPED_TRACE(bytes);
        send_raw(socket, bytes);
    }
    EXPECT_EQ(shows.load(), 0);
    ASSERT_TRUE(ask_to_show(socket));
    EXPECT_TRUE(testing::eventually([&] { return shows.load() == 1; }));

    listener.value().reset();
    EXPECT_FALSE(fs::exists(socket)) << "the socket leaves with its listener";
    EXPECT_FALSE(ask_to_show(socket));
}

TEST(InstanceSocket, ADeadSocketIsReplacedButALiveOneIsNot) {
    TempDir dir;
    const fs::path socket = dir / "quorvel-app.sock";
    {
        // A socket file whose program is gone.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    std::atomic<int> shows{0};
    auto listener = InstanceListener::start(socket, [&] { ++shows; });
    ASSERT_TRUE(listener) << listener.error().full();
    EXPECT_FALSE(InstanceListener::start(socket, [] {}));
    ASSERT_TRUE(ask_to_show(socket));
    EXPECT_TRUE(testing::eventually([&] { return shows.load() == 1; }));

    std::ofstream(dir / "plain") << "not a socket";
    EXPECT_FALSE(InstanceListener::start(dir / "plain", [] {}));
    EXPECT_TRUE(fs::exists(dir / "plain"));
}

}  // namespace
}  // namespace quorvel::app
