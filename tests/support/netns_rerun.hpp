#pragma once
// Suites that browse or announce by mDNS run each such test twice: once as
// started, where it only starts itself again inside a private network
// namespace (through the test phone's netns-run), and once in there, where it
// does the real work. The outer run's result is the inner run's.
//
// Header-only, for the suites that link the test phone's library.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "child_process.hpp"
#include "phone_process.hpp"

namespace quorvel::testing {

inline bool inside_helper_namespace() {
    const char* stage = std::getenv("QUORVEL_NETNS_STAGE");
    return stage != nullptr && std::string(stage) == "inner";
}

// Runs `test` of this program again inside the namespace; its result is this test's.
inline void run_inside_namespace(const std::string& test) {
    using namespace std::chrono_literals;
    if (::geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    auto child = phone::ChildProcess::start(
        {phone::PhoneProcess::netns_run_path(), "--", self, "--gtest_filter=" + test}, /*merge_stderr=*/true);
    ASSERT_TRUE(child) << child.error().full();
    ::close(child->stdin_fd());
    std::string output;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(child->stdout_fd(), chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<std::size_t>(got));
    const int status = child->stop(30s).value_or(-1);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77) GTEST_SKIP() << output;
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace quorvel::testing
