// The test phone's mDNS announcement and the namespace helper. The
// announcement test runs this program again under netns-run, inside a private
// network namespace with its own D-Bus and mDNS daemons; nothing here talks to
// a daemon or an interface outside it. Without root it is skipped.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

TEST(PhoneMdns, AnnouncedPhoneIsResolvedInsideTheNamespace) {
    if (!inside_helper_namespace()) {
        if (::geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root";
        std::string self = std::filesystem::read_symlink("/proc/self/exe");
        Finished inner = run({PhoneProcess::netns_run_path(), "--", self,
                              "--gtest_filter=PhoneMdns.AnnouncedPhoneIsResolvedInsideTheNamespace"});
        if (exit_code(inner) == 77) GTEST_SKIP() << inner.output;
        EXPECT_EQ(exit_code(inner), 0) << inner.output;
        EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
        return;
    }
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
