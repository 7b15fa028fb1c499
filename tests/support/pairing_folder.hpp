#pragma once
// A test whose program folder is a fresh one: APPDATA points into a private
// temporary folder, and the pairing log is captured, so a suite of the files
// kept there (the identity, the paired phones) starts from nothing and can
// read what was logged about them.

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace quorvel::testing {

class PairingFolderTest : public ::testing::Test {
protected:
    void SetUp() override { log.emplace("quorvel_receiver::pairing"); }
    // The program's folder; made by the code under test.
    std::filesystem::path dir() const { return temp / "appdata" / "Quorvel"; }

    TempDir temp;
    ScopedEnv appdata{"APPDATA", (temp / "appdata").string()};
    std::optional<LogCapture> log;
};

}  // namespace quorvel::testing
