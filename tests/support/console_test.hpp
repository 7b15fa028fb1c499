#pragma once
// A test that runs the console program in a home of its own: the per-user
// folders it reads point into a private temporary folder, the log is written
// without colours, and the computer has a fixed name, so that what the
// program prints and stores can be compared exactly.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_process.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace quorvel::testing {

class ConsoleTest : public ::testing::Test {
protected:
    // Where the program keeps its identity and paired phones.
    std::filesystem::path config_dir() const { return home_ / "roaming" / "Quorvel"; }

    // The program started with `arguments`; null (and a failure) when it could not start.
    std::unique_ptr<ConsoleProcess> run(const std::vector<std::string>& arguments) {
        auto started = ConsoleProcess::start(arguments);
        EXPECT_TRUE(started) << started.error().full();
        return started ? std::move(*started) : nullptr;
    }

    TempDir home_;
    ScopedEnv roaming_{"APPDATA", (home_ / "roaming").string()};
    ScopedEnv local_{"LOCALAPPDATA", (home_ / "local").string()};
    ScopedEnv user_{"HOME", home_.path().string()};
    ScopedEnv style_{"QUORVEL_LOG_STYLE", "never"};
    ScopedEnv computer_{"COMPUTERNAME", "Console Test"};
};

}  // namespace quorvel::testing
