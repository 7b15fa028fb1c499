// The real windowed program under Xvfb, on a session bus without a
// notification area: one instance per user with the hand-over to the
// running one, stale leftovers that do not block, and a close that ends it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "app_process.hpp"
#include "eventually.hpp"
#include "temp_dir.hpp"
#include "x11_probe.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Whether a program listens on the socket (a dead socket file refuses).
bool answers(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Waits until the program's window is on screen and the program answers
// on its socket, and returns the window.
std::optional<unsigned long> window_shown(X11Probe& x11, const AppHome& home) {
    std::optional<unsigned long> window;
    eventually([&] {
        window = x11.find("Quorvel");
        return window && x11.viewable(*window) && answers(home.runtime / "quorvel-app.sock");
    });
    return window;
}

TEST(AppProgram, ASecondStartRaisesTheFirstAndEnds) {
    TempDir dir;
    AppHome home(dir.path());
    X11Probe x11;
    ASSERT_TRUE(x11.connected());
    auto first = AppProcess::start(home);
    ASSERT_TRUE(first) << first.error().full();
    const auto window = window_shown(x11, home);
    ASSERT_TRUE(window) << (*first)->output();

    // Hidden, as in the notification area; the second start brings it back.
    x11.unmap(*window);
    ASSERT_FALSE(x11.viewable(*window));
    auto second = AppProcess::start(home, {"--minimized"});
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)->wait(20s), 0);
    EXPECT_EQ((*second)->output(), "Quorvel is already running.\n");
    EXPECT_TRUE(eventually([&] { return x11.viewable(*window); })) << "the first window was not raised";

    // Without a notification area the close button ends the program.
    x11.request_close(*window);
    EXPECT_EQ((*first)->wait(30s), 0);
    const std::string output = (*first)->output();
    EXPECT_EQ(count(output, "no tray icon: "), 1u) << output;
    EXPECT_EQ(count(output, "no tray icon: no notification area on this desktop"), 1u) << output;
    // The second start never reached the log file: one start record only.
    const std::string log = read_text(home.program_data() / "quorvel.log");
    EXPECT_EQ(count(log, " on linux ("), 1u) << log;
    EXPECT_TRUE(std::filesystem::exists(home.program_data() / "quorvel-app.lock"));
}

TEST(AppProgram, LeftoversOfAnEarlierRunDoNotBlockAStart) {
    TempDir dir;
    AppHome home(dir.path());
    std::filesystem::create_directories(home.program_data());
    std::ofstream(home.program_data() / "quorvel-app.lock") << "";
    {
        // A socket file whose program died.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (home.runtime / "quorvel-app.sock").string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    X11Probe x11;
    auto app = AppProcess::start(home);
    ASSERT_TRUE(app);
    const auto window = window_shown(x11, home);
    ASSERT_TRUE(window) << (*app)->output();
    EXPECT_EQ((*app)->output().find("already running"), std::string::npos);
    EXPECT_EQ((*app)->output().find("cannot raise"), std::string::npos) << (*app)->output();

    // The replaced socket works: a second start is handed over.
    auto second = AppProcess::start(home);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)->wait(20s), 0);
    EXPECT_EQ((*second)->output(), "Quorvel is already running.\n");

    x11.request_close(*window);
    EXPECT_EQ((*app)->wait(30s), 0);
    EXPECT_FALSE(std::filesystem::exists(home.runtime / "quorvel-app.sock")) << "the socket leaves with the program";
}

TEST(AppProgram, ALockFileThatCannotBeOpenedIsReportedAndTheProgramStarts) {
    TempDir dir;
    AppHome home(dir.path());
    std::filesystem::create_directories(home.program_data() / "quorvel-app.lock");  // a folder in its place
    X11Probe x11;
    auto app = AppProcess::start(home);
    ASSERT_TRUE(app);
    const auto window = window_shown(x11, home);
    ASSERT_TRUE(window) << (*app)->output();
    x11.request_close(*window);
    EXPECT_EQ((*app)->wait(30s), 0);
    const std::string output = (*app)->output();
    EXPECT_EQ(output.find("already running"), std::string::npos);
    EXPECT_NE(output.find("could not open the lock file"), std::string::npos) << output;
    EXPECT_NE(output.find("starting without the single-instance lock"), std::string::npos) << output;
}

// Started with its output and error closed (`>&- 2>&-`), the program gets
// them back as /dev/null: its log file and lock file, which would take their
// numbers, receive nothing meant for them.
TEST(AppProgram, ClosedOutputsLeaveTheLogAndLockFilesAlone) {
    TempDir dir;
    AppHome home(dir.path());
    X11Probe x11;
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" >&- 2>&-", "sh", "env"};
    for (auto& e : home.environment()) argv.push_back(e);
    argv.push_back(app_path().string());
    auto app = phone::ChildProcess::start(argv);
    ASSERT_TRUE(app) << app.error().full();
    const auto window = window_shown(x11, home);
    ASSERT_TRUE(window);
    x11.request_close(*window);
    std::optional<int> status;
    EXPECT_TRUE(eventually([&] { return (status = app->poll_exit()).has_value(); }));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const std::string log = read_text(home.program_data() / "quorvel.log");
    EXPECT_EQ(count(log, " on linux ("), 1u) << log;
    EXPECT_EQ(std::filesystem::file_size(home.program_data() / "quorvel-app.lock"), 0u);
}

}  // namespace
}  // namespace quorvel::testing
