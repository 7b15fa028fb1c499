// The "Start when I log in" switch and the XDG autostart entry behind it,
// against a temporary configuration folder.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "engine/engine_api.hpp"
#include "platform/autostart.hpp"
#include "scoped_env.hpp"
#include "screens/settings_rows.hpp"
#include "temp_dir.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

class Autostart : public ::testing::Test {
protected:
    testing::TempDir dir_;
    testing::ScopedEnv appdata_{"APPDATA", std::nullopt};
    testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    fs::path entry() const { return dir_ / "config" / "autostart" / "quorvel-app.desktop"; }
};

TEST(AutostartEntry, ExecIsTheQuotedAbsolutePathWithMinimized) {
    struct Case {
        const char* program;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/quorvel-app", R"("/usr/bin/quorvel-app" --minimized)"},
        {"/opt/My Apps/quorvel-app", R"("/opt/My Apps/quorvel-app" --minimized)"},
        {"/o/\"q\"/$HOME/`x`", R"("/o/\"q\"/\$HOME/\`x\`" --minimized)"},
        {"/o/100%/a\\b", R"("/o/100%%/a\\\\b" --minimized)"},
        {"/o/caf\xc3\xa9/q", "\"/o/caf\xc3\xa9/q\" --minimized"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::desktop_exec_value(c.program), c.exec) << c.program;
    // Nothing that an Exec line cannot carry faithfully, and never a bare name.
    for (const char* refused : {"quorvel-app", "bin/quorvel-app", "", "/o/new\nline", "/o/\x7f", "/o/\xff"})
        EXPECT_FALSE(platform::desktop_exec_value(refused)) << refused;

    const auto text = platform::autostart_entry_text("/usr/bin/quorvel-app");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\n"));
    EXPECT_NE(text->find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text->find("\nExec=\"/usr/bin/quorvel-app\" --minimized\n"), std::string::npos);
}

TEST(AutostartEntry, OwnProgramPathIsAbsolute) {
    const auto path = platform::own_program_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(fs::path(*path).is_absolute());
    EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
}

using Outcome = AutostartOutcome;

TEST_F(Autostart, OnWritesTheEntryOffDeletesItAndAnAbsentEntryIsOff) {
    EXPECT_EQ(change_autostart(false, "/usr/lib/quorvel/quorvel-app"), (Outcome{true, std::nullopt}));
    auto text = read_file(entry());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Exec=\"/usr/lib/quorvel/quorvel-app\" --minimized\n"), std::string::npos);
    EXPECT_TRUE(engine::autostart_enabled());

    EXPECT_EQ(change_autostart(true, "/usr/lib/quorvel/quorvel-app"), (Outcome{false, std::nullopt}));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(engine::autostart_enabled());

    // The switch shows on, but the entry is already gone: turning it off succeeds.
    EXPECT_EQ(change_autostart(true, std::nullopt), (Outcome{false, std::nullopt}));
}

TEST_F(Autostart, AnUnknownProgramPathWritesNothing) {
    EXPECT_EQ(change_autostart(false, std::nullopt),
              (Outcome{false, "Couldn't change this: the program's location is unknown."}));
    EXPECT_FALSE(fs::exists(entry()));
    const Outcome bare = change_autostart(false, "quorvel-app");
    EXPECT_FALSE(bare.on);
    ASSERT_TRUE(bare.error);
    EXPECT_TRUE(bare.error->starts_with("Couldn't change this: "));
    EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(Autostart, AFailedWriteKeepsTheSwitchAndNamesTheError) {
    // A file where the autostart folder should be: no user can write there.
    fs::create_directories(dir_ / "config");
    std::ofstream(dir_ / "config" / "autostart") << "in the way";
    EXPECT_EQ(change_autostart(false, "/usr/bin/quorvel-app"),
              (Outcome{false, "Couldn't change this: Not a directory (os error 20)"}));
}

TEST_F(Autostart, AReadOnlyFolderShowsTheErrorAndKeepsTheSwitch) {
    fs::create_directories(entry().parent_path());
    std::ofstream(entry()) << "[Desktop Entry]\n";
    // Permissions do not bind root, so the change runs as an ordinary user in a child.
    const bool root = ::geteuid() == 0;
    constexpr uid_t nobody = 65534;
    if (root) {
        for (const fs::path& p : {dir_.path(), dir_ / "config", entry().parent_path(), entry()})
            ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod(entry().parent_path().c_str(), 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
        const std::string refused = "Couldn't change this: Permission denied (os error 13)";
        // Off: the entry cannot be deleted.
        const bool kept_on =
            change_autostart(true, "/usr/bin/quorvel-app") == Outcome{true, refused} && fs::exists(entry());
        // On (the switch believing it off): the entry cannot be rewritten.
        const bool kept_off = change_autostart(false, "/usr/bin/quorvel-app") == Outcome{false, refused};
        ::_exit(kept_on && kept_off ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(entry().parent_path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The old entry is untouched.
    EXPECT_EQ(read_file(entry()).value_or(""), "[Desktop Entry]\n");
}

}  // namespace
}  // namespace quorvel::app
