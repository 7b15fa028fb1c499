#pragma once
// The virtual camera installed the way its install script does it: the
// registering tool run on the camera library's real path (the tool refuses
// any other path), waited for, and judged by its exit status.

#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.hpp"

namespace quorvel::testing {

// The path with every link and relative step resolved; the path itself when it does not resolve.
inline std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// Runs `regsvr` on `library`; a failure with the reason when it does not end with status 0.
inline ::testing::AssertionResult install_camera(const std::string& regsvr, const std::string& library) {
    auto tool = phone::ChildProcess::start({regsvr, real_path(library)}, true);
    if (!tool) return ::testing::AssertionFailure() << tool.error().full();
    ::close(tool->stdin_fd());
    std::optional<int> status;
    while (!(status = tool->poll_exit())) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return ::testing::AssertionFailure() << regsvr << " " << library << " ended with wait status " << *status;
    return ::testing::AssertionSuccess();
}

}  // namespace quorvel::testing
