// The windowed program as a new user meets it: the real quorvel-app on an X
// server of its own, in a fresh home, with the test phone announced by mDNS
// inside a private network namespace. The test acts only as a user can
// (synthetic keys and clicks through XTest) and judges what the window drew
// (pixels read back from the X server), what the phone saw, what a video
// program gets from the virtual camera and what the program left on disk.
//
// Each test starts itself again inside the namespace with an X server
// (netns-run, tools/x-server/with-x-server); without root it is skipped.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_run.hpp"
#include "core/files.hpp"
#include "eventually.hpp"
#include "frame_server.hpp"
#include "phone_process.hpp"
#include "private_netns.hpp"

// Last: Xlib defines short macro names.
#include <X11/keysym.h>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AppUser : public AppRun {};

// A snapshot and a 5-second recording made with the capture section's
// buttons: both files are whole (the JPEG decodes, the recording probes with
// the phone's size and about 5 s) and the strip shows them as tiles.
TEST_F(AppUser, CapturesASnapshotAndARecordingThroughTheCaptureSection) {
    if (!inside_display_namespace())
        return run_inside_namespace_with_display("AppUser.CapturesASnapshotAndARecordingThroughTheCaptureSection");
    ASSERT_TRUE(phone::check_private_network_namespace());
    ASSERT_TRUE(x11_.connected() && screen_.connected());
    ASSERT_NO_FATAL_FAILURE(start_streaming());
    const auto pictures = home_.root / "Pictures" / "Quorvel";
    const auto videos = home_.root / "Videos" / "Quorvel";
    auto before = screen_.grab(window_);
    ASSERT_TRUE(before);

    screen_.click(window_, snapshot_x, snapshot_y);
    ASSERT_TRUE(eventually([&] { return files_in(pictures).size() == 1; })) << "no snapshot in " << pictures;
    screen_.click(window_, record_x, record_y);
    std::this_thread::sleep_for(5s);
    screen_.click(window_, record_x, record_y);
    ASSERT_TRUE(eventually([&] {
        const auto files = files_in(videos);
        return files.size() == 1 && files[0].extension() != ".part" && probe(files[0], "format=duration") != "";
    })) << "no finished recording in " << videos << "\n" << app_->output();

    const auto snapshot = files_in(pictures).at(0);
    EXPECT_EQ(snapshot.extension(), ".jpg");
    expect_decodes(snapshot);
    // A JPEG stream ends with its end-of-image marker (decoders forgive its absence).
    const std::string jpeg = read_file(snapshot).value_or("");
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9") << "the snapshot is cut short";
    EXPECT_EQ(probe(snapshot, "stream=codec_name"), "mjpeg");
    const auto recording = files_in(videos).at(0);
    EXPECT_EQ(probe(recording, "stream=width,height"), "640\n360");
    const double seconds = std::atof(probe(recording, "format=duration").c_str());
    EXPECT_GT(seconds, 4.0);
    EXPECT_LT(seconds, 7.0);
    expect_decodes(recording);

    // Two tiles where the strip's empty line was: their thumbnails show the
    // phone's black ground (darker than any of the window's own surfaces)
    // and its white ball, about 100 x 60 pixels each.
    auto tiles = [](const Screen::Image& image) {
        std::pair<std::size_t, std::size_t> black_white{0, 0};
        for (int y = 540; y < 605; ++y)
            for (int x = 180; x < 890; ++x) {
                black_white.first += channel_gap(image.at(x, y), 0) < 8;
                black_white.second += channel_gap(image.at(x, y), 0xffffff) < 40;
            }
        return black_white;
    };
    EXPECT_LT(tiles(*before).first, 500u);
    // The thumbnails load off the window's thread.
    std::optional<Screen::Image> after;
    eventually([&] {
        after = screen_.grab(window_);
        return after && tiles(*after).first > 9000 && tiles(*after).second > 20;
    });
    ASSERT_TRUE(after);
    keep_screenshot(*after, "app-user-captures.png");
    const auto [black, white] = tiles(*after);
    EXPECT_GT(black, 9000u) << "not two thumbnails of the ball's black ground in the strip";
    EXPECT_GT(white, 20u) << "no ball in the thumbnails";
    quit_app();
}

// First start with a phone this computer paired before: the guide opens and
// Escape closes it for good; the phone is found and streams; the window shows
// its moving picture and a video program gets it from the virtual camera;
// after quitting, the camera shows its placeholder within 1.5 s; after a
// restart the guide stays closed and the phone reconnects by itself.
TEST_F(AppUser, FirstStartStreamsIntoThePreviewAndTheCameraAndReconnectsAfterARestart) {
    if (!inside_display_namespace())
        return run_inside_namespace_with_display(
            "AppUser.FirstStartStreamsIntoThePreviewAndTheCameraAndReconnectsAfterARestart");
    ASSERT_TRUE(phone::check_private_network_namespace());
    ASSERT_TRUE(x11_.connected() && screen_.connected());
    ::shm_unlink(std::getenv("QUORVEL_FEED_NAME"));

    auto phone = start_trusted_phone(
        {"--announce", "--name", "Desk Phone", "--pattern", "ball", "--width", "640", "--height", "360"},
        config_dir(), "Desk Phone");
    ASSERT_TRUE(phone) << phone.error().full();
    ASSERT_TRUE(phone->process->wait_for("announced"));

    auto app = start_app();
    ASSERT_TRUE(app);
    const auto window = window_shown();
    ASSERT_TRUE(window) << app->output();

    // The guide is open on a first start: Escape closes it and the program
    // remembers that the user has been through it.
    const auto settings_file = config_dir() / "settings.json";
    std::this_thread::sleep_for(1s);
    screen_.key(*window, XK_Escape);
    EXPECT_TRUE(eventually([&] {
        auto text = read_file(settings_file);
        return text && text->find("\"onboarded\": true") != std::string::npos;
    })) << "closing the guide was not remembered: " << read_file(settings_file).value_or("no settings file");

    // The paired phone is found on the network and streams.
    ASSERT_TRUE(phone->process->wait_for("streaming", 40s)) << app->output();
    std::this_thread::sleep_for(1500ms);
    const Motion moving = window_motion(*window);
    EXPECT_GT(moving.ball_moved, 400u) << "the preview does not show the phone's moving ball (" << moving.changed
                                       << " pixels changed)";
    if (auto shown = screen_.grab(*window)) keep_screenshot(*shown, "app-user-streaming.png");

    // A video program opening the virtual camera gets the phone's ball, not the placeholder.
    frame_server::FrameServer server;
    ASSERT_NO_FATAL_FAILURE(open_camera(server));
    const auto width = server.width(), height = server.height();
    unsigned streamed = 0;
    std::vector<std::uint8_t> first_streamed;
    bool ball_moves = false;
    for (const auto deadline = Clock::now() + 20s; streamed < 20 && Clock::now() < deadline;) {
        auto sample = server.pull(nullptr);
        ASSERT_TRUE(sample) << sample.error().full();
        if (sample->written && !frame_server::looks_like_placeholder(sample->picture, width, height)) {
            ++streamed;
            const Ball ball = ball_in(sample->picture, width, height);
            EXPECT_GT(ball.dark_share, 0.8) << "not the phone's black ground";
            EXPECT_GT(ball.brightest, 200) << "no ball";
            EXPECT_LT(ball.chroma_spread, 40) << "colours where the ball is grey";
            if (first_streamed.empty()) first_streamed = sample->picture;
            else if (sample->picture != first_streamed) ball_moves = true;
        }
        std::this_thread::sleep_for(33ms);
    }
    EXPECT_EQ(streamed, 20u) << app->output();
    EXPECT_TRUE(ball_moves) << "the camera's picture stands still";

    // Quitting: without a notification area the close button ends the
    // program, and the camera falls back to its placeholder: the newest
    // frame is stale 1.5 s after the program stopped writing.
    const auto quit = Clock::now();
    x11_.request_close(*window);
    std::optional<int> exit_code;
    std::atomic<Clock::rep> ended{0};
    std::thread waiter([&] {
        exit_code = app->wait(30s);
        ended = Clock::now().time_since_epoch().count();
    });
    std::optional<Clock::time_point> placeholder;
    while (!placeholder && Clock::now() < quit + 10s) {
        auto sample = server.pull(nullptr);
        ASSERT_TRUE(sample) << sample.error().full();
        if (sample->written && frame_server::looks_like_placeholder(sample->picture, width, height))
            placeholder = Clock::now();
    }
    waiter.join();
    EXPECT_EQ(exit_code, 0) << app->output();
    ASSERT_TRUE(placeholder) << "no placeholder after the program quit";
    const Clock::time_point exited{Clock::duration{ended.load()}};
    EXPECT_LE(*placeholder - exited, 1500ms)
        << "placeholder " << std::chrono::duration<double>(*placeholder - quit).count() << " s after the close, "
        << std::chrono::duration<double>(exited - quit).count() << " s after which the program had ended";
    EXPECT_TRUE(server.stop());
    EXPECT_TRUE(server.shut_down());
    const auto settings_before = read_file(settings_file);
    ASSERT_TRUE(settings_before);

    // A restart: no guide in the way (Escape is not needed), and the phone
    // connects again by itself and streams into the window.
    auto again = start_app();
    ASSERT_TRUE(again);
    const auto second_window = window_shown();
    ASSERT_TRUE(second_window) << again->output();
    ASSERT_TRUE(phone->process->wait_for("streaming", 40s)) << again->output();
    std::this_thread::sleep_for(1500ms);
    const Motion after_restart = window_motion(*second_window);
    EXPECT_GT(after_restart.ball_moved, 400u) << "after the restart the preview is covered or still ("
                                              << after_restart.changed << " pixels changed)";
    x11_.request_close(*second_window);
    EXPECT_EQ(again->wait(30s), 0) << again->output();
    EXPECT_EQ(read_file(settings_file).value_or(""), *settings_before) << "a restart changed the settings";
}

// The Settings window at the window's first size: its gear in the top bar,
// the frame rate's 60 as it opens, the column of the recording format's
// chosen MP4 (MKV right of it) and the column of its Apply button.
constexpr int settings_x = 1244, settings_y = 28;
constexpr int fps_60_x = 788, fps_60_y = 159, mp4_x = 721, mkv_x = 783, apply_x = 486;

bool accent_at(const Screen::Image& image, int x, int y) {
    const std::uint32_t p = image.at(x, y);
    return ((p >> 16) & 0xff) > 220 && ((p >> 8) & 0xff) > 170 && (p & 0xff) < 60;
}

// The middle of the first run of accent pixels found in column `x` between
// rows `from` and `to` (either way), as an eye finds a lit button.
std::optional<int> accent_in_column(const Screen::Image& image, int x, int from, int to) {
    const int step = from < to ? 1 : -1;
    for (int y = from; y != to; y += step) {
        if (!accent_at(image, x, y)) continue;
        int end = y;
        while (end != to && accent_at(image, x, end)) end += step;
        return (y + end) / 2;
    }
    return std::nullopt;
}

// Choices made in the Settings window and applied are in the settings file
// as the window showed them, show again after a restart, and the phone
// reconnects by itself after it.
TEST_F(AppUser, SettingsChangedInTheWindowSurviveARestart) {
    if (!inside_display_namespace())
        return run_inside_namespace_with_display("AppUser.SettingsChangedInTheWindowSurviveARestart");
    ASSERT_TRUE(phone::check_private_network_namespace());
    ASSERT_TRUE(x11_.connected() && screen_.connected());
    ASSERT_NO_FATAL_FAILURE(start_streaming());
    const auto settings_file = config_dir() / "settings.json";

    screen_.click(window_, settings_x, settings_y);
    std::this_thread::sleep_for(500ms);
    auto opened = screen_.grab(window_);
    ASSERT_TRUE(opened);
    const auto format_row = accent_in_column(*opened, mp4_x, 300, 780);
    ASSERT_TRUE(format_row) << "no recording format row with MP4 chosen";
    const int mkv_y = *format_row;
    screen_.click(window_, fps_60_x, fps_60_y);
    screen_.click(window_, mkv_x, mkv_y);
    std::this_thread::sleep_for(300ms);
    auto chosen = screen_.grab(window_);
    ASSERT_TRUE(chosen);
    keep_screenshot(*chosen, "app-user-settings.png");
    EXPECT_TRUE(accent_at(*chosen, fps_60_x + 16, fps_60_y) && accent_at(*chosen, mkv_x + 20, mkv_y))
        << "the window does not show the choices made";
    EXPECT_EQ(read_file(settings_file).value_or("").find("\"capture_format\": \"mkv\""), std::string::npos)
        << "saved before Apply";
    screen_.wheel(window_, 640, 400, 20);
    std::this_thread::sleep_for(500ms);
    auto scrolled = screen_.grab(window_);
    ASSERT_TRUE(scrolled);
    const auto apply_y = accent_in_column(*scrolled, apply_x, 780, 300);
    ASSERT_TRUE(apply_y) << "no lit Apply button at the end of the Settings window";
    screen_.click(window_, apply_x, *apply_y);
    EXPECT_TRUE(eventually([&] {
        const std::string text = read_file(settings_file).value_or("");
        return text.find("\"capture_format\": \"mkv\"") != std::string::npos &&
               text.find("\"fps\": 60") != std::string::npos;
    })) << read_file(settings_file).value_or("no settings file");
    // A new frame rate for the camera restarts the outputs: the phone is
    // connected again without the user's help.
    EXPECT_TRUE(phone_.process->wait_for("streaming", 40s)) << app_->output();
    quit_app();
    const std::string saved = read_file(settings_file).value_or("");

    auto again = start_app();
    ASSERT_TRUE(again);
    const auto window = window_shown();
    ASSERT_TRUE(window);
    EXPECT_TRUE(phone_.process->wait_for("streaming", 40s)) << "no reconnection after the restart\n" << again->output();
    std::this_thread::sleep_for(1s);
    screen_.click(*window, settings_x, settings_y);
    std::this_thread::sleep_for(800ms);
    auto shown = screen_.grab(*window);
    ASSERT_TRUE(shown);
    keep_screenshot(*shown, "app-user-settings-after-restart.png");
    EXPECT_TRUE(accent_at(*shown, fps_60_x + 16, fps_60_y)) << "60 fps is not chosen after the restart";
    EXPECT_TRUE(accent_at(*shown, mkv_x + 20, mkv_y)) << "MKV is not chosen after the restart";
    x11_.request_close(*window);
    EXPECT_EQ(again->wait(30s), 0) << again->output();
    EXPECT_EQ(read_file(settings_file).value_or(""), saved) << "the restart changed the settings";
}

// The side panel's Effects tab at the window's first size: its Warm look,
// and the background's Blur once the tab is scrolled to its end.
constexpr int effects_tab_x = 1195, effects_tab_y = 108, warm_x = 1083, warm_y = 181, blur_x = 1084, blur_y = 624;

// What effects do to the camera's NV12 picture of the ball: the mean red
// difference of its chroma (128 is neutral), and how many luma samples lie
// between the black ground and the white ball (the ball's edge; blur widens it).
struct Tint {
    double red_shift = 0;
    std::size_t mid_tones = 0;
};

Tint tint_of(const std::vector<std::uint8_t>& picture, std::uint32_t width, std::uint32_t height) {
    Tint tint;
    const std::size_t luma = std::size_t(width) * height;
    for (std::size_t i = 0; i < luma; ++i) tint.mid_tones += picture[i] > 60 && picture[i] < 180;
    double red = 0;
    for (std::size_t i = luma + 1; i < picture.size(); i += 2) red += picture[i];
    tint.red_shift = red / double((picture.size() - luma) / 2) - 128.0;
    return tint;
}

// A look and background blur picked in the Effects tab reach what a video
// program gets from the virtual camera: the warm look tints the black ground
// red, and blur softens the ball's edge.
TEST_F(AppUser, EffectsChosenInTheEffectsTabChangeTheCameraPicture) {
    if (!inside_display_namespace())
        return run_inside_namespace_with_display("AppUser.EffectsChosenInTheEffectsTabChangeTheCameraPicture");
    ASSERT_TRUE(phone::check_private_network_namespace());
    ASSERT_TRUE(x11_.connected() && screen_.connected());
    ASSERT_NO_FATAL_FAILURE(start_streaming());
    frame_server::FrameServer server;
    ASSERT_NO_FATAL_FAILURE(open_camera(server));
    const auto width = server.width(), height = server.height();
    // The camera's picture until `done` holds for it, or 20 s.
    auto camera_until = [&](const std::function<bool(const Tint&)>& done) {
        Tint tint;
        for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
            auto sample = server.pull(nullptr);
            if (!sample) break;
            if (sample->written && !frame_server::looks_like_placeholder(sample->picture, width, height)) {
                tint = tint_of(sample->picture, width, height);
                if (done(tint)) break;
            }
            std::this_thread::sleep_for(33ms);
        }
        return tint;
    };
    const Tint plain = camera_until([](const Tint& t) { return t.mid_tones > 0; });
    EXPECT_LT(std::abs(plain.red_shift), 2.0) << "the plain picture is tinted";
    ASSERT_GT(plain.mid_tones, 0u) << "no ball in the camera's picture";

    screen_.click(window_, effects_tab_x, effects_tab_y);
    std::this_thread::sleep_for(500ms);
    screen_.click(window_, warm_x, warm_y);
    const Tint warm = camera_until([](const Tint& t) { return t.red_shift > 3.0; });
    EXPECT_GT(warm.red_shift, 3.0) << "the warm look did not reach the camera";

    screen_.wheel(window_, 1090, 400, 10);
    std::this_thread::sleep_for(500ms);
    screen_.click(window_, blur_x, blur_y);
    const Tint blurred = camera_until([&](const Tint& t) { return t.mid_tones > 2 * warm.mid_tones; });
    if (auto shown = screen_.grab(window_)) keep_screenshot(*shown, "app-user-effects.png");
    EXPECT_GT(blurred.mid_tones, 2 * warm.mid_tones) << "blur did not soften the ball's edge (" << warm.mid_tones
                                                     << " edge samples before)";
    EXPECT_GT(blurred.red_shift, 3.0) << "the look was lost when the background changed";
    EXPECT_TRUE(server.stop());
    EXPECT_TRUE(server.shut_down());
    quit_app();
}

}  // namespace
}  // namespace quorvel::testing
