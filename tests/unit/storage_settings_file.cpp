/*
 * Runs load_settings and save_settings against a real settings.json inside a temporary folder that
 * APPDATA points to. Loading never reports a problem: whatever is wrong with the file gives
 * default Settings. Saving goes through a temporary file that replaces the target, so the tests
 * also count folder entries to catch leftovers. The last test covers OrderedFileWriter, which uses
 * tickets to decide which of several writes may stay.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "storage/settings_file.hpp"
#include "fifo_in_place.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;

// Counts direct children only. The iterator throws if the folder does not exist.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Member order matters: appdata and folder are built from dir, and file from folder. Destruction
// runs in reverse, so appdata goes before the folder it names.
class SettingsFile : public ::testing::Test {
protected:
    testing::TempDir dir;
    ScopedEnv appdata{"APPDATA", dir.path().string()};
    fs::path folder = dir / "Quorvel";
    fs::path file = folder / "settings.json";

    // Places raw text without going through save_settings, so a test can store broken content. A
    // failed ASSERT leaves only this helper, and the test goes on.
    void write(const std::string& text) {
        fs::create_directories(folder);
        ASSERT_TRUE(replace_file(file, unique_temp_path(file), text, 0600));
    }
};

TEST_F(SettingsFile, LivesInTheConfigurationFolder) { EXPECT_EQ(settings_path(), file); }

TEST_F(SettingsFile, SaveCreatesTheFolderAndLoadReadsItBack) {
    Settings s;
    s.width = 1280;
    s.last_phone = "Pixel";
    save_settings(s);
    EXPECT_EQ(read_file(file).value_or(""), serialize_settings(s));
    EXPECT_EQ(entries(folder), 1u);  // no temporary file stays behind
    EXPECT_EQ(load_settings(), s);
}

TEST_F(SettingsFile, AnyProblemLoadsTheDefaultsAndLeavesTheFile) {
    EXPECT_EQ(load_settings(), Settings{});  // no file yet
    for (const std::string text : {"", "{\"width\": 1280} 5", "\xEF\xBB\xBF{\"width\": 1280}", "{\"width\": 12"}) {
        write(text);
        EXPECT_EQ(load_settings(), Settings{}) << text;
        // The fallback "?" keeps a deleted file distinct from the empty one in the first case.
        EXPECT_EQ(read_file(file).value_or("?"), text);
    }
    fs::remove(file);
    fs::create_directories(file / "inside");  // a folder where the file should be
    EXPECT_EQ(load_settings(), Settings{});
}

TEST_F(SettingsFile, AFifoOrAFileTooLargeToBeOursLoadsTheDefaults) {
    {
        // Read the blocking way, a FIFO with no writer would hold the start-up for ever.
        testing::FifoInPlace in_place(file, "{\"width\": 1280}");
        EXPECT_EQ(load_settings(), Settings{});
        // Loading must leave the FIFO where it was.
        EXPECT_TRUE(fs::is_fifo(file));
    }
    fs::remove(file);
    // Valid JSON whose unknown key holds a long list: its tree would take
    // hundreds of bytes an element.
    std::string large = "{\"width\": 1280, \"unknown\": [0";
    while (large.size() <= max_own_file_bytes) large += ",0";
    large += "]}";
    // The text is valid and sets a width of 1280, so only the size limit can explain the defaults
    // expected next.
    write(large);
    EXPECT_EQ(load_settings(), Settings{});
    EXPECT_EQ(read_file(file).value_or("?"), large);
}

// Bytes that are not UTF-8 cannot live in the file's text: such a path would
// come back after a restart as another folder, so it is refused.
TEST_F(SettingsFile, APathThatIsNotUtf8IsRefusedAndTheFileKeepsThePreviousValue) {
    // Saved first, so that loading it again after each refusal proves the file was not touched.
    Settings kept;
    kept.captures_dir = "/media/Caf\xc3\xa9";
    ASSERT_TRUE(save_settings(kept));
    const std::string bad = "/media/Caf\xe9";
    const std::string error = "the path /media/Caf\\xe9 is not valid UTF-8 text, so it cannot be saved";

    // Each copy carries the bad path in one place: the captures folder, the device, the root
    // background and a scene's background. One good value elsewhere must not let it through.
    std::vector<Settings> refused(4, kept);
    refused[0].captures_dir = bad;
    refused[1].device = bad;
    refused[2].effects.background = Background::Image{bad};
    Scene scene;
    scene.effects.background = Background::Image{bad};
    refused[3].scenes[2] = scene;
    for (const Settings& s : refused) {
        auto saved = save_settings(s);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().full(), error);
        EXPECT_EQ(load_settings(), kept);
    }

    EXPECT_EQ(stored_path_text(fs::path("/media/Caf\xc3\xa9")).value_or(""), "/media/Caf\xc3\xa9");
    auto chosen = stored_path_text(fs::path(bad));
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().full(), error);
}

TEST_F(SettingsFile, SaveThroughALinkReplacesTheFileItPointsTo) {
    fs::create_directories(folder);
    const fs::path real = dir / "real-settings.json";
    ASSERT_TRUE(replace_file(real, unique_temp_path(real), "{}", 0600));
    // Renaming onto the link itself would swap it for a regular file and leave the real one stale.
    // The checks below cover both sides.
    fs::create_symlink(real, file);
    Settings s;
    s.fps = 60;
    save_settings(s);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read_file(real).value_or(""), serialize_settings(s));
}

TEST_F(SettingsFile, FailedSaveKeepsWhatWasThereAndRemovesItsTemporary) {
    fs::create_directories(file / "inside");  // the rename cannot replace a non-empty folder
    save_settings(Settings{});
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    // The single entry is the settings.json folder itself, so no temporary remains.
    EXPECT_EQ(entries(folder), 1u);
}

// With all three variables unset there is no place to look, and both load and save must cope with
// an absent path.
TEST(SettingsPath, AbsentWithoutAConfigurationFolder) {
    ScopedEnv appdata("APPDATA", std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(settings_path(), std::nullopt);
    EXPECT_EQ(load_settings(), Settings{});
    save_settings(Settings{});  // does nothing, reports nothing
}

TEST(OrderedFileWriter, ALaterSaveIsNeverOverwrittenByAnEarlierOne) {
    testing::TempDir dir;
    const fs::path file = dir / "settings.json";
    OrderedFileWriter writer;
    // Tickets fix the order when they are taken, not when the write happens. Here third is written
    // before second, so second is skipped, yet it still returns success because newer content is
    // already in place.
    const auto first = writer.ticket();
    const auto second = writer.ticket();
    const auto third = writer.ticket();
    ASSERT_TRUE(writer.write(first, file, "first"));
    ASSERT_TRUE(writer.write(third, file, "third"));
    ASSERT_TRUE(writer.write(second, file, "second"));  // began before "third": dropped
    EXPECT_EQ(read_file(file).value_or(""), "third");
    EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace quorvel
