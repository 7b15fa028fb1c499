// The windowed program's end: a recording still running when the program
// ends (its window closed, "Quit Quorvel", a termination signal) is stopped
// and finished before the process goes, so the MP4 keeps its index and plays;
// a setting changed just before the end is on disk after it.

#include <gtest/gtest.h>
#include <gst/gst.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "encoded_stream.hpp"
#include "engine/engine.hpp"
#include "media/capture/recorder.hpp"
#include "media/effects/looks.hpp"
#include "scoped_env.hpp"
#include "shell/app_exit.hpp"
#include "storage/settings_file.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace quorvel::app {
namespace {

// Child mode: records two seconds, leaves the recording running and ends
// the process the way the program ends.
[[noreturn]] void record_then_end(const std::string& path) {
    gst_init(nullptr, nullptr);
    auto units = testing::make_encoded_stream({.width = 640, .height = 360, .fps = 30, .frames = 60});
    if (!units) ::_exit(3);
    auto recorder = std::make_shared<media::Recorder>();
    const link::StreamFormat format{"h264", 640, 360, 30, 0, false};
    if (!recorder->start(path, CaptureFormat::Mp4, format, false)) ::_exit(4);
    for (const auto& unit : *units) {
        auto recording = recorder->recording.lock();
        (*recording)->push_video(unit.key_frame, 5'000'000 + unit.timestamp_us, unit.bytes);
    }
    set_exit_recorder(recorder);
    end_process(0);
}

constexpr int last_gain = 40;

// Child mode: the program's engine with its own saver changes the settings
// in a burst, the last change just before the program ends as it ends.
[[noreturn]] void change_settings_then_end() {
    auto effects = std::make_shared<media::EffectsState>(Effects{});
    auto engine = std::make_shared<engine::Engine>(Settings{}, effects, std::unexpected(Error("no identity here")));
    set_exit_saves([engine](std::chrono::milliseconds limit) { return engine->flush_saves(limit); });
    for (int gain = 1; gain <= last_gain; ++gain)
        engine->update_settings([gain](Settings& settings) { settings.mic_gain_db = static_cast<float>(gain); });
    end_process(0);
}

int run(std::vector<std::string> args, std::string* output = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        if (output) output->append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AppExit, TheProgramsEndFinishesARunningRecording) {
    if (const char* path = std::getenv("QUORVEL_EXIT_TEST_FILE")) record_then_end(path);
    testing::TempDir dir;
    const auto file = dir / "left-running.mp4";
    ::setenv("QUORVEL_EXIT_TEST_FILE", file.c_str(), 1);
    const int code = run({std::filesystem::read_symlink("/proc/self/exe").string(),
                          "--gtest_filter=AppExit.TheProgramsEndFinishesARunningRecording"});
    ::unsetenv("QUORVEL_EXIT_TEST_FILE");
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(std::filesystem::exists(file));
    std::string duration;
    ASSERT_EQ(run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()},
                  &duration),
              0)
        << "the MP4 does not open";
    EXPECT_NEAR(std::stod(duration), 2.0, 0.2);
}

TEST(AppExit, TheProgramsEndWritesTheSettingsChangedJustBefore) {
    if (std::getenv("QUORVEL_EXIT_TEST_SETTINGS")) change_settings_then_end();
    testing::TempDir dir;
    testing::ScopedEnv appdata("APPDATA", dir.path().string());
    testing::ScopedEnv child_mode("QUORVEL_EXIT_TEST_SETTINGS", "1");
    const int code = run({std::filesystem::read_symlink("/proc/self/exe").string(),
                          "--gtest_filter=AppExit.TheProgramsEndWritesTheSettingsChangedJustBefore"});
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(std::filesystem::exists(dir / "Quorvel" / "settings.json"));
    EXPECT_EQ(load_settings().mic_gain_db, static_cast<float>(last_gain));
}

TEST(AppExit, FinishingWithNothingRecordedReturnsAtOnce) {
    media::Recorder recorder;
    EXPECT_TRUE(finish_recordings(recorder, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace quorvel::app
