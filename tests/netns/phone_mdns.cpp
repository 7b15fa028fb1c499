// The test phone's mDNS announcement and the namespace helper. The
// announcement test runs this program again under netns-run, inside a private
// network namespace with its own D-Bus and mDNS daemons; nothing here talks to
// a daemon or an interface outside it. Without root it is skipped.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "phone_process.hpp"
#include "private_netns.hpp"

namespace quorvel::phone {
namespace {

using namespace std::chrono_literals;

struct Finished {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs a program to its end and collects what it printed.
Finished run(const std::vector<std::string>& argv) {
    Finished finished;
    auto child = ChildProcess::start(argv, /*merge_stderr=*/true);
    EXPECT_TRUE(child) << child.error().full();
    if (!child) return finished;
    ::close(child->stdin_fd());
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(child->stdout_fd(), chunk, sizeof chunk)) > 0)
        finished.output.append(chunk, static_cast<std::size_t>(got));
    // The output ends when the program does; stop() then only reaps it.
    finished.status = child->stop(30s).value_or(-1);
    return finished;
}

int exit_code(const Finished& finished) {
    return WIFEXITED(finished.status) ? WEXITSTATUS(finished.status) : -1;
}

bool inside_helper_namespace() {
    const char* stage = std::getenv("QUORVEL_NETNS_STAGE");
    return stage != nullptr && std::string(stage) == "inner";
}

// A fixed script (no outside input) that makes a private network namespace with
// a second interface and runs the program given as $0 with one option there.
// The system bus address points nowhere, so even a broken check reaches no daemon.
std::vector<std::string> with_extra_interface(const std::string& program, const std::string& option) {
    return {"env",  "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent", "unshare", "--net", "--", "bash", "-c",
            "ip link add v0 type veth peer name v1 && exec \"$0\" \"$1\"", program, option};
}

// Runs `test` of this program again under netns-run; its result is this test's.
void run_inside_namespace(const std::string& test) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root";
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    Finished inner = run({PhoneProcess::netns_run_path(), "--", self, "--gtest_filter=" + test});
    if (exit_code(inner) == 77) GTEST_SKIP() << inner.output;
    EXPECT_EQ(exit_code(inner), 0) << inner.output;
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
}

TEST(PhoneMdns, AnnouncedPhoneIsResolvedInsideTheNamespace) {
    if (!inside_helper_namespace())
        return run_inside_namespace("PhoneMdns.AnnouncedPhoneIsResolvedInsideTheNamespace");
    ASSERT_TRUE(check_private_network_namespace());

    auto started = PhoneProcess::start({"--announce", "--name", "Living Room", "--id", "emu1", "--pair-tag", "t4g"});
    ASSERT_TRUE(started) << started.error().full();
    auto& phone = *started;
    auto announced = phone->wait_for("announced", 15s);
    ASSERT_TRUE(announced) << "the phone was not announced";
    EXPECT_EQ(announced->get("name"), "Living Room");

    Finished browse = run({"avahi-browse", "--resolve", "--parsable", "--terminate", "_quorvel._tcp"});
    ASSERT_EQ(exit_code(browse), 0) << browse.output;
    // A resolved line: =;lo;IPv4;Living\032Room;_quorvel._tcp;local;host;127.0.0.1;port;"txt" "txt"...
    std::string expected_start = "=;lo;IPv4;Living\\032Room;_quorvel._tcp;local;";
    std::string resolved;
    std::size_t begin = 0;
    while (begin < browse.output.size()) {
        std::size_t end = browse.output.find('\n', begin);
        if (end == std::string::npos) end = browse.output.size();
        std::string line = browse.output.substr(begin, end - begin);
        if (line.starts_with(expected_start)) resolved = line;
        begin = end + 1;
    }
    ASSERT_FALSE(resolved.empty()) << browse.output;
    EXPECT_NE(resolved.find(";127.0.0.1;" + std::to_string(phone->port()) + ";"), std::string::npos) << resolved;
    for (const std::string& txt : std::vector<std::string>{"\"v=2\"", "\"id=emu1\"", "\"pair=t4g\"", "\"fp=" + phone->fingerprint() + "\""})
        EXPECT_NE(resolved.find(txt), std::string::npos) << txt << " missing in " << resolved;
}

// The child of `parent` running `program` (its command name), by /proc.
std::optional<pid_t> child_named(pid_t parent, const std::string& program) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line, command;
        pid_t parent_of = -1;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:\t")) command = line.substr(6);
            if (line.starts_with("PPid:\t")) parent_of = std::stoi(line.substr(6));
        }
        // The kernel keeps 15 characters of a command name.
        if (parent_of == parent && command == program.substr(0, 15)) return std::stoi(name);
    }
    return std::nullopt;
}

// A phone killed outright, with no chance to stop its publisher itself, takes
// the publisher with it: its announcement does not outlive it.
TEST(PhoneMdns, PublisherEndsWithAKilledPhone) {
    if (!inside_helper_namespace()) return run_inside_namespace("PhoneMdns.PublisherEndsWithAKilledPhone");
    ASSERT_TRUE(check_private_network_namespace());

    auto started = PhoneProcess::start({"--announce", "--name", "Killed Phone"});
    ASSERT_TRUE(started) << started.error().full();
    auto& phone = *started;
    ASSERT_TRUE(phone->wait_for("announced", 15s)) << "the phone was not announced";
    const auto publisher = child_named(phone->pid(), "avahi-publish-service");
    ASSERT_TRUE(publisher) << "no publisher among the phone's children";
    // Watched by a descriptor of its own, which a later process with the same pid cannot fool.
    const int watched = static_cast<int>(::syscall(SYS_pidfd_open, *publisher, 0));
    ASSERT_GE(watched, 0) << std::strerror(errno);

    ASSERT_EQ(::kill(phone->pid(), SIGKILL), 0);
    pollfd ended{watched, POLLIN, 0};
    const bool gone = ::poll(&ended, 1, 20'000) == 1;
    if (!gone) ::kill(*publisher, SIGKILL);
    ::close(watched);
    EXPECT_TRUE(gone) << "the publisher outlived the killed phone";
}

TEST(PhoneMdns, RefusesToRunOutsideAPrivateNamespace) {
    if (inside_helper_namespace()) GTEST_SKIP() << "this check runs outside the namespace";
    if (::geteuid() != 0) GTEST_SKIP() << "making a namespace to test in needs root";

    // In the namespace this test runs in, which is not private.
    Finished here = run({PhoneProcess::netns_run_path(), "--check"});
    EXPECT_EQ(exit_code(here), 1) << here.output;
    EXPECT_NE(here.output.find("not inside a private network namespace"), std::string::npos) << here.output;

    // In a namespace of its own that can still see another interface.
    Finished extra = run(with_extra_interface(PhoneProcess::netns_run_path(), "--check"));
    EXPECT_EQ(exit_code(extra), 1) << extra.output;
    EXPECT_NE(extra.output.find("interfaces other than lo are visible"), std::string::npos) << extra.output;

    // The phone itself will not announce there either.
    Finished phone = run(with_extra_interface(PhoneProcess::program_path(), "--announce"));
    EXPECT_EQ(exit_code(phone), 1) << phone.output;
    EXPECT_NE(phone.output.find("refusing to announce by mDNS: interface v"), std::string::npos) << phone.output;
    EXPECT_EQ(phone.output.find("event=listening"), std::string::npos) << phone.output;
}

}  // namespace
}  // namespace quorvel::phone
