// The log folder opens through xdg-open, started with an argument vector
// and an absolute path: whatever the folder is called, it stays one argument
// and can never be taken for an option.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "eventually.hpp"
#include "platform/file_manager.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

TEST(FileManager, TheFolderIsOneAbsoluteArgument) {
    testing::TempDir dir;
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    // A stand-in xdg-open that writes each argument on a line of its own.
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir / "args").string()
               << ".tmp\"\nmv \"" << (dir / "args").string() << ".tmp\" \"" << (dir / "args").string() << "\"\n";
    }
    ::chmod((bin / "xdg-open").c_str(), 0755);
    testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    open_in_file_manager("-x; rm -rf ~ $(id)");
    fs::current_path(cwd);
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(dir / "args"); }));
    std::ifstream in(dir / "args");
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), (dir / "-x; rm -rf ~ $(id)").string() + "\n");
}

TEST(FileManager, AMissingProgramIsIgnored) {
    testing::TempDir dir;
    testing::ScopedEnv path("PATH", dir.path().string());
    open_in_file_manager(dir.path());  // nothing to start: no crash, no wait
}

}  // namespace
}  // namespace quorvel::app
