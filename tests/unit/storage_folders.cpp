/*
 * Checks where captures and the app's own files go and how captures are found again. Environment
 * variables steer the folder choice, so the tests set them through ScopedEnv for one scope and
 * point them into a temporary folder. Capture names come from a manual clock, which makes them
 * exact. The listing tests cover the rule for a single name first, then a walk over several
 * folders.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "core/clock.hpp"
#include "storage/captures.hpp"
#include "storage/folders.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Local time is UTC for these tests, whatever the machine's zone.
class UtcZone {
public:
    // The TZ member is initialised before this body runs, so tzset already reads UTC0.
    UtcZone() { ::tzset(); }
    ~UtcZone() { ::tzset(); }

private:
    ScopedEnv tz_{"TZ", "UTC0"};
};

// Adds the time of day to midnight of the given date, with no zone involved.
Clock::WallTime utc(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} + seconds{second};
}

// Writes one byte; the temporary stream closes at the end of the statement, so the file is
// complete on return.
void touch(const fs::path& path) { std::ofstream(path).put('x'); }

TEST(CaptureFileName, NamesAfterTheLocalTimeAndCountsUpOnClashes) {
    UtcZone zone;
    testing::TempDir dir;
    // The 999 ms must be cut off, not rounded: the name says 05.03, not 05.04.
    ManualClock clock(utc(2025, 3, 2, 9, 5, 3) + std::chrono::milliseconds(999));

    const fs::path plain = capture_file_name(dir.path(), "mp4", clock);
    EXPECT_EQ(plain, dir / "Quorvel 2025-03-02 09.05.03.mp4");
    // Once the plain name is taken, the next call counts from (2), placed before the extension.
    touch(plain);
    const fs::path second = capture_file_name(dir.path(), "mp4", clock);
    EXPECT_EQ(second, dir / "Quorvel 2025-03-02 09.05.03 (2).mp4");
    fs::create_directory(second);  // a folder of that name counts like a file
    fs::create_symlink(dir / "nowhere", dir / "Quorvel 2025-03-02 09.05.03 (3).mp4");  // so does a dangling link
    EXPECT_EQ(capture_file_name(dir.path(), "mp4", clock), dir / "Quorvel 2025-03-02 09.05.03 (4).mp4");
    // A clash is judged on the full name, so the jpg stays plain although three mp4 names are
    // taken.
    EXPECT_EQ(capture_file_name(dir.path(), "jpg", clock), dir / "Quorvel 2025-03-02 09.05.03.jpg");

    // A time before 1970 is held at the epoch.
    ManualClock before_1970(utc(1969, 12, 31, 23, 59, 59));
    EXPECT_EQ(capture_file_name(dir.path(), "mkv", before_1970), dir / "Quorvel 1970-01-01 00.00.00.mkv");
}

TEST(CaptureFolders, UseTheCapturesFolderUnlessItIsBlank) {
    testing::TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());  // no user-dirs file there
    ScopedEnv profile("USERPROFILE", (dir / "me").string());
    // A captures folder that is set serves both kinds and is used as written, outer spaces
    // included. If it is absent, empty or only blanks, the no-break space among them, each kind
    // gets a Quorvel folder inside its own known folder.
    const struct {
        std::optional<std::string> captures_dir;
        fs::path videos;
        fs::path pictures;
    } cases[] = {
        {std::nullopt, dir / "me/Videos/Quorvel", dir / "me/Pictures/Quorvel"},
        {"", dir / "me/Videos/Quorvel", dir / "me/Pictures/Quorvel"},
        {" \t\u00a0", dir / "me/Videos/Quorvel", dir / "me/Pictures/Quorvel"},
        {"  /clips  ", "  /clips  ", "  /clips  "},
    };
    for (const auto& c : cases) {
        Settings s;
        s.captures_dir = c.captures_dir;
        EXPECT_EQ(videos_dir(s), c.videos) << c.captures_dir.value_or("none");
        EXPECT_EQ(pictures_dir(s), c.pictures) << c.captures_dir.value_or("none");
    }
}

TEST(CaptureFolders, KnownFolderFallsBackToTheProfileThenTheWorkingFolder) {
    testing::TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    // Names only the pictures folder, so Videos still has to come from the profile.
    std::ofstream(dir / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"/srv/photos\"\n";
    {
        ScopedEnv profile("USERPROFILE", "/home/me");
        EXPECT_EQ(known_folder(KnownFolder::Pictures), "/srv/photos");
        EXPECT_EQ(known_folder(KnownFolder::Videos), "/home/me/Videos");
    }
    // With neither USERPROFILE nor HOME set, the answer is relative to the working folder.
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(known_folder(KnownFolder::Videos), fs::path("./Videos"));
}

TEST(DataFolders, LocalFolderOrThePrivateTemporaryFolder) {
    testing::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    {
        ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
        EXPECT_EQ(data_dir(), dir / "local/Quorvel");
        // data_dir only names the folder, while local_app_data_dir also creates it; the order of
        // these checks shows the difference.
        EXPECT_FALSE(fs::exists(dir / "local/Quorvel"));
        EXPECT_EQ(local_app_data_dir(), dir / "local/Quorvel");
        EXPECT_TRUE(fs::is_directory(dir / "local/Quorvel"));
    }
    {
        // A regular file cannot have a folder below it, so creating Quorvel fails and the runtime
        // folder is used instead.
        touch(dir / "blocker");
        ScopedEnv local("LOCALAPPDATA", (dir / "blocker").string());  // cannot hold a folder
        EXPECT_EQ(local_app_data_dir(), dir.path());
    }
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(local_app_data_dir(), dir.path());
    // In the runtime folder, data_dir adds a lower-case quorvel, whereas local_app_data_dir
    // returns the folder itself.
    EXPECT_EQ(data_dir(), dir / "quorvel");
}

// With no private temporary folder, the data folders fail rather than fall
// back to the working folder, which may be one that others can write to.
TEST(DataFolders, NoPrivateTemporaryFolderIsAnError) {
    testing::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv temp("TMPDIR", dir.path().string());
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    // The per-user name in TMPDIR, such as quorvel-1000 for user id 1000. A plain file already
    // sits there, so it cannot serve as the folder.
    const fs::path planted = dir / ("quorvel-" + std::to_string(::geteuid()));
    touch(planted);

    for (const auto& found : {local_app_data_dir(), data_dir()}) {
        ASSERT_FALSE(found) << found->string();
        EXPECT_EQ(found.error().full(), "no private temporary folder for the app's own files: " +
                                            planted.string() + " is not a folder");
    }
}

TEST(CaptureListing, ListsPrefixedRecordingsAndPictures) {
    // The prefix "Quorvel " must match exactly, space included, while the extension ignores case
    // and only the last one counts, so .mp4.part is out. A name that is not valid UTF-8 is refused
    // even when it ends in .mp4.
    const struct {
        const char* name;
        // No value means that the name is not a capture's.
        std::optional<bool> is_photo;
    } cases[] = {
        {"Quorvel 2025-01-31 14.05.09.mp4", false},
        {"Quorvel x.MP4", false},
        {"Quorvel x.Mkv", false},
        {"Quorvel x.JPEG", true},
        {"Quorvel x.Jpg", true},
        {"Quorvel x.png", true},
        {"Quorvel .mp4", false},
        {"quorvel x.mp4", std::nullopt},
        {"Quorvelx.mp4", std::nullopt},
        {"Quorvel x.gif", std::nullopt},
        {"Quorvel x.mov", std::nullopt},
        {"Quorvel clip.mp4.part", std::nullopt},
        {"Quorvel clip", std::nullopt},
        {"Quorvel x.m\xc3\xa4", std::nullopt},
        {"Quorvel \xff.mp4", std::nullopt},
    };
    for (const auto& c : cases) {
        // The 7 is the modified time, which has to come through unchanged.
        auto item = classify_capture("/c", c.name, 7);
        ASSERT_EQ(item.has_value(), c.is_photo.has_value()) << c.name;
        if (item) {
            EXPECT_EQ(*item, (CaptureItem{fs::path("/c") / c.name, 7, *c.is_photo})) << c.name;
        }
    }
}

TEST(CaptureListing, WalksEveryFolderAndSkipsMissingOnes) {
    testing::TempDir dir;
    // A folder whose name fits is listed like a recording, which the expected set below relies on.
    fs::create_directories(dir / "videos/Quorvel folder.mp4");
    touch(dir / "videos/Quorvel a.mkv");
    touch(dir / "videos/notes.txt");
    fs::create_directories(dir / "pictures");
    touch(dir / "pictures/Quorvel b.jpg");
    // The file clock's epoch depends on the library, so the UTC time is converted instead of
    // counted by hand.
    const auto stamp = std::filesystem::file_time_type::clock::from_sys(utc(2025, 1, 31, 14, 5, 9));
    fs::last_write_time(dir / "pictures/Quorvel b.jpg", stamp);

    // "missing" and "empty" are never created; neither may end the walk before the folders after
    // it.
    auto listing = list_captures({dir / "missing", dir / "videos", dir / "empty", dir / "pictures"});
    // A set, because a directory walk has no fixed order.
    std::set<fs::path> recordings;
    std::optional<CaptureItem> picture;
    while (auto item = listing.next()) {
        if (item->is_photo)
            picture = item;
        else
            recordings.insert(item->path);
    }
    EXPECT_EQ(recordings, (std::set<fs::path>{dir / "videos/Quorvel folder.mp4", dir / "videos/Quorvel a.mkv"}));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->path, dir / "pictures/Quorvel b.jpg");
    // 2025-01-31 14:05:09 UTC in 100 ns steps since 1601.
    EXPECT_EQ(picture->modified, 133828059090000000u);
    EXPECT_FALSE(listing.next().has_value());
    // One file looked at alone is the item the listing gives.
    EXPECT_EQ(capture_at(dir / "pictures/Quorvel b.jpg"), picture);
    EXPECT_FALSE(capture_at(dir / "videos/notes.txt"));
    EXPECT_FALSE(capture_at(dir / "pictures/Quorvel gone.jpg"));
}

}  // namespace
}  // namespace quorvel
