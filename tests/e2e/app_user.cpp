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
#include <utility>
#include <vector>

#include "app_run.hpp"
#include "core/files.hpp"
#include "drawn_blocks.hpp"
#include "eventually.hpp"
#include "fake_engine.hpp"
#include "frame_server.hpp"
#include "onboarded_deps.hpp"
#include "phone_process.hpp"
#include "private_netns.hpp"
#include "shell/application.hpp"
#include "window_fixture.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AppUser : public AppRun {
protected:
    template <typename Found>
    std::optional<app::RgbaImage> look_until(unsigned long window, Found seen);
    template <typename Find>
    std::optional<Block> steady_block(unsigned long window, Find find, std::optional<app::RgbaImage>& seen);
};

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
    // phone's black ground (darker than any of the window's own surfaces),
    // about 100 x 60 pixels each, and its white ball: some 30 pixels in a
    // tile, fewer or none where the ball was at the picture's edge when the
    // capture began, so more than the recording's play badge (4) in all.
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
        return after && tiles(*after).first > 9000 && tiles(*after).second > 10;
    });
    ASSERT_TRUE(after);
    keep_screenshot(*after, "app-user-captures.png");
    const auto [black, white] = tiles(*after);
    EXPECT_GT(black, 9000u) << "not two thumbnails of the ball's black ground in the strip";
    EXPECT_GT(white, 10u) << "no ball in the thumbnails";
    quit_app();
}

// The code dialog as the program draws it for `code` from `phone_name`: the
// program's own window code on a stand-in engine, in a window of its own
// (closed again before the program's window is looked at).
Result<app::RgbaImage> code_dialog_as_drawn(const std::string& phone_name, const std::string& code) {
    auto engine = std::make_shared<FakeEngine>();
    engine::EngineSnapshot snapshot;
    engine::pairing_view::Code pairing;
    pairing.phone_name = phone_name;
    pairing.state.code = code;
    snapshot.pairing = pairing;
    engine->set_snapshot(snapshot);
    Settings settings;
    settings.onboarded = true;
    app::AppDeps deps = fake_engine_deps(engine, settings);
    deps.autostart_enabled = [] { return false; };
    app::WindowOptions options = test_window_options();
    options.title = "Quorvel code dialog as drawn";
    return capture_window(
        options,
        [&](const app::CreationContext& context) -> std::unique_ptr<app::WindowApp> {
            return app::create_app(context, std::move(deps));
        },
        [](std::uint64_t frame) { return frame < 10; });
}

// The window, once `seen` finds what it looks for in it (or 30 s passed).
template <typename Found>
std::optional<app::RgbaImage> AppUser::look_until(unsigned long window, Found seen) {
    std::optional<app::RgbaImage> image;
    const bool found = eventually([&] {
        auto grabbed = screen_.grab(window);
        if (!grabbed) return false;
        image = as_rgba(*grabbed);
        return seen(*image);
    });
    if (!found && image) {
        EXPECT_TRUE(app::write_png(screenshot_dir() / "app-user-not-found.png", *image));
    }
    return found ? image : std::nullopt;
}

// Where `find` sees its block in the window, once the block stands still
// from one look to the next (a dialog takes a few frames to find its size and
// place); the last look is left in `seen`.
template <typename Find>
std::optional<Block> AppUser::steady_block(unsigned long window, Find find, std::optional<app::RgbaImage>& seen) {
    std::optional<Block> last, found;
    seen = look_until(window, [&](const app::RgbaImage& image) {
        const std::optional<Block> block = find(image);
        if (block && last && *block == *last) found = block;
        last = block;
        if (!found) std::this_thread::sleep_for(100ms);
        return found.has_value();
    });
    return found;
}

// The header of the pair view's section "Can't scan? Pair with a code
// instead": the one wide bar of the header fill (lighter under the pointer).
std::optional<Block> code_section_header(const app::RgbaImage& image) {
    for (const app::Rgba fill : {app::palette::neutral_fill, app::palette::hover_fill})
        for (const Block& block : blocks_of(image, fill))
            if (block.width() > 300 && block.height() >= 18 && block.fill() > 0.6) return block;
    return std::nullopt;
}

// The first standard button below the opened section's header, at its
// right: its first phone's "Pair with code".
std::optional<Block> pair_with_code_button(const app::RgbaImage& image) {
    const auto header = code_section_header(image);
    if (!header) return std::nullopt;
    for (const Block& button : buttons_of(image, app::palette::widget_fill))
        if (button.top > header->bottom && button.right <= header->right && button.left > header->centre_x())
            return button;
    return std::nullopt;
}

// The phone's test picture in the window's preview: its ground, the largest
// area of black, holds a white disc (a round area filling about pi/4 of its
// box; text on the preview is far smaller).
std::optional<Block> ball_in_preview(const app::RgbaImage& image) {
    const auto grounds = blocks_of(image, app::rgb(0, 0, 0), 6);
    const auto ground = std::max_element(grounds.begin(), grounds.end(),
                                         [](const Block& a, const Block& b) { return a.pixels < b.pixels; });
    if (ground == grounds.end() || ground->pixels < 100'000) return std::nullopt;
    for (const Block& white : blocks_of(image, app::rgb(255, 255, 255), 40, *ground))
        if (white.width() >= 16 && white.width() <= 120 && std::abs(white.width() - white.height()) <= 2 &&
            white.fill() > 0.7 && white.fill() < 0.86)
            return white;
    return std::nullopt;
}

// First start, as a new user meets it: the phone is announced on the network
// but has never been paired. The guide opens; "Next" leads to its pairing
// step, whose list of phones pairs this one by code: the code dialog shows
// the phone's code, the user clicks "The codes match" and taps Pair on the
// phone; the guide then shows the phone connected and is finished with
// "Next" and "Done". The paired phone is kept, streams, and the window shows
// its moving picture; a video program gets it from the virtual camera; after
// quitting, the camera shows its placeholder within 1.5 s; after a restart
// the guide stays closed and the phone reconnects by itself, unasked.
TEST_F(AppUser, FirstStartPairsByCodeInTheGuideStreamsIntoThePreviewAndTheCameraAndReconnectsAfterARestart) {
    if (!inside_display_namespace())
        return run_inside_namespace_with_display(
            "AppUser.FirstStartPairsByCodeInTheGuideStreamsIntoThePreviewAndTheCameraAndReconnectsAfterARestart");
    ASSERT_TRUE(phone::check_private_network_namespace());
    ASSERT_TRUE(x11_.connected() && screen_.connected());
    ::shm_unlink(std::getenv("QUORVEL_FEED_NAME"));

    // The phone waits for its user's tap before it accepts a code pairing.
    auto phone = phone::PhoneProcess::start({"--announce", "--name", "Desk Phone", "--pattern", "ball", "--width",
                                             "640", "--height", "360", "--code-answer", "ask"});
    ASSERT_TRUE(phone) << phone.error().full();
    ASSERT_TRUE((*phone)->wait_for("announced"));

    auto app = start_app();
    ASSERT_TRUE(app);
    const auto window = window_shown();
    ASSERT_TRUE(window) << app->output();
    const auto settings_file = config_dir() / "settings.json";
    auto click = [&](const Block& block) { screen_.click(*window, block.centre_x(), block.centre_y()); };

    // The guide is open over the dimmed window, its "Next" lit.
    std::optional<app::RgbaImage> seen;
    const auto next = steady_block(*window, [](const app::RgbaImage& image) -> std::optional<Block> {
        const auto buttons = primary_buttons(image);
        if (!behind_a_modal(image) || buttons.size() != 1) return std::nullopt;
        return buttons.front();
    }, seen);
    ASSERT_TRUE(next) << "no guide with its Next button\n" << app->output();
    EXPECT_TRUE(app::write_png(screenshot_dir() / "app-user-guide.png", *seen));
    click(*next);

    // Its pairing step lists the phone found on the network under the
    // collapsed "Can't scan?" section; opened, the phone's row pairs it by code.
    const auto header = steady_block(*window, code_section_header, seen);
    ASSERT_TRUE(header) << "the guide's pairing step lists no phone to pair by code\n" << app->output();
    EXPECT_TRUE(app::write_png(screenshot_dir() / "app-user-guide-pairing.png", *seen));
    screen_.click(*window, header->left + 80, header->centre_y());
    const auto pair_button = steady_block(*window, pair_with_code_button, seen);
    ASSERT_TRUE(pair_button) << "the section shows no Pair with code button";
    EXPECT_TRUE(app::write_png(screenshot_dir() / "app-user-guide-code-section.png", *seen));
    click(*pair_button);

    // The code dialog shows the code the phone shows, exactly as the program
    // draws that code.
    ASSERT_TRUE((*phone)->wait_for("pair-request", 30s, [](const phone::Event& e) { return e.get("mode") == "code"; }))
        << app->output();
    const auto phone_code = (*phone)->wait_for("pair-code", 10s);
    ASSERT_TRUE(phone_code);
    const std::string code = phone_code->get("code");
    auto expected = code_dialog_as_drawn("Desk Phone", code);
    ASSERT_TRUE(expected) << expected.error().full();
    const TextShape expected_code = text_shape(*expected, app::palette::accent);
    ASSERT_GT(expected_code.count(), 300u) << "no code in the code dialog as drawn";
    std::size_t difference = 0;
    const auto codes_match = steady_block(*window, [&](const app::RgbaImage& image) -> std::optional<Block> {
        difference = shape_difference(text_shape(image, app::palette::accent), expected_code);
        if (difference * 50 >= expected_code.count()) return std::nullopt;
        return codes_match_button(image);
    }, seen);
    ASSERT_TRUE(codes_match) << "the code dialog does not show the phone's code " << code << " (" << difference
                             << " of " << expected_code.count() << " pixels differ)";
    EXPECT_TRUE(app::write_png(screenshot_dir() / "app-user-code-dialog.png", *seen));
    EXPECT_TRUE(app::write_png(screenshot_dir() / "app-user-code-dialog-as-drawn.png", *expected));

    // "The codes match" first: the dialog then waits for the phone, its
    // confirm button gone, until the user taps Pair on the phone.
    click(*codes_match);
    auto waiting = look_until(*window, [](const app::RgbaImage& image) { return !codes_match_button(image); });
    ASSERT_TRUE(waiting) << "the code dialog did not take the click on The codes match";
    EXPECT_FALSE((*phone)->wait_for("pair-result", 500ms)) << "paired before the phone accepted";
    ASSERT_TRUE((*phone)->send_line("accept"));
    const auto verdict = (*phone)->wait_for("pair-result", 30s);
    ASSERT_TRUE(verdict) << app->output();
    EXPECT_EQ(verdict->get("accepted"), "true") << app->output();

    // The guide's pairing step now shows the phone connected (its green dot
    // lit) and goes on with "Next" to its last step, which names the virtual
    // camera in the accent; "Done" ends the guide, and the program remembers
    // that the user has been through it.
    const auto next_again = steady_block(*window, [](const app::RgbaImage& image) -> std::optional<Block> {
        const auto buttons = primary_buttons(image);
        if (!behind_a_modal(image) || blocks_of(image, app::palette::good).empty() || buttons.size() != 1)
            return std::nullopt;
        return buttons.front();
    }, seen);
    ASSERT_TRUE(next_again) << "the guide does not show the phone connected\n" << app->output();
    EXPECT_TRUE(app::write_png(screenshot_dir() / "app-user-guide-connected.png", *seen));
    click(*next_again);
    const auto done = steady_block(*window, [&](const app::RgbaImage& image) -> std::optional<Block> {
        const auto buttons = primary_buttons(image);
        if (!behind_a_modal(image) || buttons.size() != 1 || buttons.front() == *next_again ||
            text_shape(image, app::palette::accent).count() == 0)
            return std::nullopt;
        return buttons.front();
    }, seen);
    ASSERT_TRUE(done) << "the guide's last step did not show";
    EXPECT_TRUE(app::write_png(screenshot_dir() / "app-user-guide-done.png", *seen));
    click(*done);
    EXPECT_TRUE(look_until(*window, [](const app::RgbaImage& image) { return !behind_a_modal(image); }))
        << "the guide stayed open after Done";
    EXPECT_TRUE(eventually([&] {
        auto text = read_file(settings_file);
        return text && text->find("\"onboarded\": true") != std::string::npos;
    })) << "finishing the guide was not remembered: " << read_file(settings_file).value_or("no settings file");

    // This computer keeps the phone it paired, by its certificate.
    const std::string paired = read_file(config_dir() / "paired-phones.json").value_or("");
    EXPECT_NE(paired.find((*phone)->fingerprint()), std::string::npos) << paired;
    EXPECT_NE(paired.find("Desk Phone"), std::string::npos) << paired;

    // The newly paired phone streams: the preview shows its picture, a white
    // ball on black, the ball somewhere else from one look to the next.
    ASSERT_TRUE((*phone)->wait_for("streaming", 40s)) << app->output();
    std::this_thread::sleep_for(1500ms);
    const Motion moving = window_motion(*window);
    EXPECT_GT(moving.ball_moved, 400u) << "the preview does not show the phone's moving ball (" << moving.changed
                                       << " pixels changed)";
    // The ball passes under the preview's corner badges now and then, and
    // stays there a while when a loaded phone sends slowly: the window is
    // looked at until five looks found it, one of them somewhere else.
    std::vector<Block> balls;
    auto ball_moved = [&] {
        return std::any_of(balls.begin(), balls.end(), [&](const Block& b) { return !(b == balls.front()); });
    };
    bool first_look = true;
    screen_until(*window, [&](const Screen::Image& image) {
        if (std::exchange(first_look, false)) keep_screenshot(image, "app-user-streaming.png");
        if (auto ball = ball_in_preview(as_rgba(image))) balls.push_back(*ball);
        std::this_thread::sleep_for(100ms);
        return balls.size() >= 5 && ball_moved();
    });
    EXPECT_GE(balls.size(), 5u) << "the preview does not show the phone's ball on its black ground";
    EXPECT_TRUE(ball_moved()) << "the ball in the preview stands still";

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
    ASSERT_TRUE((*phone)->wait_for("streaming", 40s)) << again->output();
    EXPECT_FALSE((*phone)->wait_for("pair-request", 0ms)) << "the paired phone was asked to pair again";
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
    // The Settings window once it stands still: the recording format's row,
    // MP4 chosen, at the same height in two looks running.
    std::optional<int> format_row;
    ASSERT_TRUE(screen_until(window_, [&](const Screen::Image& image) {
        const auto row = accent_in_column(image, mp4_x, 300, 780);
        return std::exchange(format_row, row) == row && row;
    })) << "no recording format row with MP4 chosen";
    const int mkv_y = *format_row;
    std::optional<Screen::Image> chosen;
    screen_.click(window_, fps_60_x, fps_60_y);
    EXPECT_TRUE(screen_until(window_, [](const Screen::Image& image) { return accent_at(image, fps_60_x + 16, fps_60_y); },
                             &chosen))
        << "the window does not show 60 fps chosen";
    screen_.click(window_, mkv_x, mkv_y);
    EXPECT_TRUE(screen_until(window_, [&](const Screen::Image& image) { return accent_at(image, mkv_x + 20, mkv_y); },
                             &chosen))
        << "the window does not show MKV chosen";
    if (chosen) keep_screenshot(*chosen, "app-user-settings.png");
    EXPECT_EQ(read_file(settings_file).value_or("").find("\"capture_format\": \"mkv\""), std::string::npos)
        << "saved before Apply";
    screen_.wheel(window_, 640, 400, 20);
    // Scrolled to its end: the lit Apply button at the same height in two looks running.
    std::optional<int> apply_y;
    ASSERT_TRUE(screen_until(window_, [&](const Screen::Image& image) {
        const auto row = accent_in_column(image, apply_x, 780, 300);
        return std::exchange(apply_y, row) == row && row;
    })) << "no lit Apply button at the end of the Settings window";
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
    // The gear drawn (light strokes on the dark bar) before it is clicked.
    ASSERT_TRUE(screen_until(*window, [](const Screen::Image& image) {
        for (int y = settings_y - 10; y <= settings_y + 10; ++y)
            for (int x = settings_x - 10; x <= settings_x + 10; ++x)
                if (channel_gap(image.at(x, y), 0xffffff) < 60) return true;
        return false;
    })) << "the window after the restart does not show its Settings button\n" << again->output();
    screen_.click(*window, settings_x, settings_y);
    // The Settings window once it stands still, whichever format it shows chosen.
    std::optional<Screen::Image> shown;
    std::optional<int> row_seen;
    ASSERT_TRUE(screen_until(*window, [&](const Screen::Image& image) {
        auto row = accent_in_column(image, mkv_x + 20, 300, 780);
        if (!row) row = accent_in_column(image, mp4_x, 300, 780);
        return std::exchange(row_seen, row) == row && row;
    }, &shown)) << "the Settings window did not open after the restart";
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
    // The tab lit (left of its name) before its looks are clicked.
    ASSERT_TRUE(screen_until(window_, [](const Screen::Image& image) {
        return accent_at(image, effects_tab_x - 40, effects_tab_y);
    })) << "the Effects tab did not open";
    screen_.click(window_, warm_x, warm_y);
    const Tint warm = camera_until([](const Tint& t) { return t.red_shift > 3.0; });
    EXPECT_GT(warm.red_shift, 3.0) << "the warm look did not reach the camera";

    screen_.wheel(window_, 1090, 400, 10);
    // Scrolled to the background's row, in two looks running: its chosen Off
    // lit left of Blur, Blur and Image not (a slider's lit track runs on).
    bool lit_before = false;
    ASSERT_TRUE(screen_until(window_, [&](const Screen::Image& image) {
        const bool lit = accent_at(image, blur_x - 134, blur_y) && !accent_at(image, blur_x - 34, blur_y) &&
                         !accent_at(image, blur_x + 66, blur_y);
        return std::exchange(lit_before, lit) && lit;
    })) << "the Effects tab does not show the background's choices after scrolling";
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
