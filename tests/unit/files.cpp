/*
 * Exercises whole-file replacement, limited reads and folder creation on real temporary folders,
 * then the choice of user folders from environment variables. Replacement writes to a temporary
 * path and renames it over the target, so the tests check what is left on disk as well as the
 * contents. Reads are tried on pipes, devices and oversized files, and the user-dirs lookup is
 * held to the same limits. The environment belongs to the whole process, so the folder tests set
 * or clear the variables they depend on through ScopedEnv.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/files.hpp"
#include "fifo_in_place.hpp"
#include "file_checks.hpp"
#include "platform/folders.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace quorvel {
namespace {

using testing::mode_of;

TEST(Files, ReplaceWritesWholeFileWithItsMode) {
    testing::TempDir dir;
    auto target = dir / "paired-phones.json";
    ASSERT_TRUE(replace_file(target, unique_temp_path(target), "old", 0600));
    ASSERT_TRUE(replace_file(target, unique_temp_path(target), "new", 0600));
    EXPECT_EQ(read_file(target).value(), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    // One entry in the folder means that neither replacement left its temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, FailedReplaceKeepsTheOldFileAndRemovesTheTemporary) {
    testing::TempDir dir;
    auto target = dir / "settings.json";
    ASSERT_TRUE(replace_file(target, unique_temp_path(target), "old", 0644));

    // The rename cannot replace a folder: the write fails at its last step.
    auto folder_target = dir / "taken";
    // The target is a folder with something in it, so the temporary file can be written but not
    // renamed over it. This reaches the cleanup after a late failure.
    std::filesystem::create_directories(folder_target / "inside");
    auto temp = unique_temp_path(folder_target);
    EXPECT_FALSE(replace_file(folder_target, temp, "new", 0644));
    EXPECT_FALSE(std::filesystem::exists(temp));

    // A temporary file that already exists is never written through.
    auto existing = dir / "left-over.tmp";
    std::ofstream(existing) << "someone else's";
    auto refused = replace_file(target, existing, "new", 0644);
    ASSERT_FALSE(refused);
    // The refusal comes before the rename, so the target keeps its old contents.
    EXPECT_EQ(read_file(target).value(), "old");
}

TEST(Files, TemporaryPathsAreUniquePerCall) {
    std::filesystem::path target = "/x/settings.json";
    auto a = unique_temp_path(target);
    auto b = unique_temp_path(target);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), target.parent_path());
    EXPECT_TRUE(a.filename().string().starts_with("settings.json."));
    EXPECT_TRUE(a.string().ends_with(".tmp"));

    // "<target>.<pid>.<n>.tmp", the next call taking n + 1.
    const std::string prefix = "/x/settings.json." + std::to_string(::getpid()) + ".";
    ASSERT_TRUE(a.string().starts_with(prefix)) << a;
    // The 4 is the length of ".tmp": what remains between prefix and suffix is the counter.
    const std::string counter = a.string().substr(prefix.size(), a.string().size() - prefix.size() - 4);
    ASSERT_FALSE(counter.empty());
    // Digits are checked first because std::stoull would throw on other text.
    ASSERT_EQ(counter.find_first_not_of("0123456789"), std::string::npos) << a;
    // If the first path ended in ".7.tmp", the second must end in ".8.tmp". This holds as long as
    // nothing else in the process asks for a path between the two calls.
    EXPECT_EQ(b, prefix + std::to_string(std::stoull(counter) + 1) + ".tmp");
}

TEST(Files, ReadTellsMissingFromOtherFailures) {
    testing::TempDir dir;
    auto missing = read_file(dir / "nothing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
    // The folder exists but cannot be read as a file. Its error must differ from NotFound, so that
    // a caller can tell an absent file from one it failed to read.
    auto folder = read_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_FALSE(folder.error().is(ErrorKind::NotFound));
}

TEST(Files, ReadRefusesWhatIsNotARegularFileWithoutWaiting) {
    testing::TempDir dir;
    auto fifo = dir / "settings.json";
    testing::FifoInPlace in_place(fifo, "{}");
    // Two ways a plain read would go wrong: opening a FIFO can wait for a writer, and /dev/zero
    // never ends. Both are refused by file type, with the same message.
    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero")}) {
        auto read = read_file(path, max_own_file_bytes);
        ASSERT_FALSE(read) << path << " read as " << read->size() << " bytes";
        EXPECT_FALSE(read.error().is(ErrorKind::NotFound));
        EXPECT_EQ(read.error().message(), "not a regular file");
    }
    // A link to a regular file is that file.
    std::ofstream(dir / "real") << "text";
    std::filesystem::create_symlink(dir / "real", dir / "link");
    EXPECT_EQ(read_file(dir / "link", max_own_file_bytes).value(), "text");
}

TEST(Files, ReadRefusesAFileLargerThanItsLimit) {
    testing::TempDir dir;
    auto path = dir / "paired-phones.json";
    std::ofstream(path) << std::string(1000, 'x');
    // The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999. An oversized
    // file gives an error, not its first 999 bytes.
    EXPECT_EQ(read_file(path, 1000).value().size(), 1000u);
    auto refused = read_file(path, 999);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::InvalidData));
    EXPECT_EQ(refused.error().message(), "larger than 999 bytes");
}

TEST(Files, CreateDirsMakesParentsWithTheMode) {
    testing::TempDir dir;
    auto deep = dir / "a" / "b";
    ASSERT_TRUE(create_dirs(deep, 0700));
    // The parent made on the way gets the mode too, not just the last folder.
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(deep), 0700u);
    // A folder that is already there is a success, so callers can repeat the call; a regular file
    // at the path is a failure.
    EXPECT_TRUE(create_dirs(deep, 0700));
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(create_dirs(dir / "file", 0700));
}

TEST(Folders, WindowsVariablesWinOverXdg) {
    using testing::ScopedEnv;
    ScopedEnv home("HOME", "/home/ann"), xdg_config("XDG_CONFIG_HOME", std::nullopt),
        xdg_data("XDG_DATA_HOME", "/data");
    {
        // With the Windows variables unset, each folder is resolved by itself: config has no XDG
        // variable and falls back to HOME, while data takes its XDG value.
        ScopedEnv appdata("APPDATA", std::nullopt), local("LOCALAPPDATA", std::nullopt);
        EXPECT_EQ(platform::roaming_data_dir(), std::filesystem::path("/home/ann/.config"));
        EXPECT_EQ(platform::local_data_dir(), std::filesystem::path("/data"));
    }
    {
        ScopedEnv appdata("APPDATA", "/roaming"), local("LOCALAPPDATA", "/local");
        EXPECT_EQ(platform::roaming_data_dir(), std::filesystem::path("/roaming"));
        EXPECT_EQ(platform::local_data_dir(), std::filesystem::path("/local"));
    }
    {
        // Relative XDG folders are ignored: they would name another folder in
        // each working folder.
        ScopedEnv appdata("APPDATA", std::nullopt), local("LOCALAPPDATA", std::nullopt),
            relative_config("XDG_CONFIG_HOME", "config"), relative_data("XDG_DATA_HOME", "./data");
        EXPECT_EQ(platform::roaming_data_dir(), std::filesystem::path("/home/ann/.config"));
        EXPECT_EQ(platform::local_data_dir(), std::filesystem::path("/home/ann/.local/share"));
    }
    // With neither a variable nor HOME to build on, the answer is empty rather than a guessed
    // path.
    ScopedEnv appdata("APPDATA", std::nullopt), no_home("HOME", std::nullopt);
    EXPECT_EQ(platform::roaming_data_dir(), std::nullopt);
}

TEST(Folders, UserDirsFileNamesVideosAndPictures) {
    testing::TempDir dir;
    testing::ScopedEnv home("HOME", "/home/ann"), config("XDG_CONFIG_HOME", dir.path().string());
    std::ofstream(dir / "user-dirs.dirs") << "# comment\n"
                                           << "XDG_VIDEOS_DIR=\"$HOME/Films\"\n"
                                           << "XDG_PICTURES_DIR=\"$HOME/\"\n";
    EXPECT_EQ(platform::videos_dir(), std::filesystem::path("/home/ann/Films"));
    EXPECT_EQ(platform::pictures_dir(), std::nullopt);  // set to $HOME: turned off
}

TEST(Folders, AUserDirsFileThatIsNotARegularFileOrTooLargeCountsAsNone) {
    testing::TempDir dir;
    testing::ScopedEnv home("HOME", "/home/ann"), config("XDG_CONFIG_HOME", dir.path().string());
    // A valid entry, so an empty result below comes from refusing the file and not from failing to
    // parse it.
    const std::string entry = "XDG_VIDEOS_DIR=\"$HOME/Films\"\n";
    {
        // A blocking read would take the feeder's entry; one that refuses the FIFO sees none.
        testing::FifoInPlace fifo(dir / "user-dirs.dirs", entry);
        EXPECT_EQ(platform::videos_dir(), std::nullopt);
    }
    std::filesystem::remove(dir / "user-dirs.dirs");
    // The entry comes first and the padding alone fills the limit, so the file is too large by the
    // length of the entry. Reading just the allowed part would still find Films, which must not
    // happen.
    std::ofstream(dir / "user-dirs.dirs") << entry << std::string(max_own_file_bytes, '#');
    EXPECT_EQ(platform::videos_dir(), std::nullopt);
}

TEST(Folders, PrivateTempDirRefusesAFolderOpenToOthers) {
    testing::TempDir dir;
    auto open = dir / "open";
    // The mode is set by chmod afterwards, because the umask would strip bits from one given at
    // creation.
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", open.string());
    auto chosen = platform::private_temp_dir();
    ASSERT_TRUE(chosen) << chosen.error().full();
    // An unsuitable runtime folder is passed over, not repaired or reported as an error: another
    // folder is chosen, and it must be closed to others.
    EXPECT_NE(*chosen, open);
    EXPECT_EQ(mode_of(*chosen), 0700u);

    ::chmod(open.c_str(), 0700);
    // The same folder is accepted once its mode is 0700, so the earlier choice is not remembered
    // between calls.
    EXPECT_EQ(platform::private_temp_dir().value(), open);
}

}  // namespace
}  // namespace quorvel
