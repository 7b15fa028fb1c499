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
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_process.hpp"
#include "child_process.hpp"
#include "core/files.hpp"
#include "eventually.hpp"
#include "frame_server.hpp"
#include "phone_process.hpp"
#include "private_netns.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "trusted_phone.hpp"
#include "image.hpp"
#include "window_fixture.hpp"
#include "x11_probe.hpp"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool inside_display_namespace() {
    const char* stage = std::getenv("QUORVEL_NETNS_STAGE");
    return stage != nullptr && std::string(stage) == "inner" && std::getenv("DISPLAY") != nullptr;
}

// Runs `test` of this program again inside a private network namespace with
// an X server of its own; its result is this test's.
void run_inside_namespace_with_display(const std::string& test) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    auto child = phone::ChildProcess::start({phone::PhoneProcess::netns_run_path(), "--", QUORVEL_SOURCE_DIR "/tools/x-server/with-x-server", self,
                                             "--gtest_filter=" + test},
                                            /*merge_stderr=*/true);
    ASSERT_TRUE(child) << child.error().full();
    ::close(child->stdin_fd());
    std::string output;
    char chunk[4096];
    for (ssize_t got; (got = ::read(child->stdout_fd(), chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(got));
    const int status = child->stop(30s).value_or(-1);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77) GTEST_SKIP() << output;
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Runs a program to its end: its exit status (or -1) and what it printed.
std::pair<int, std::string> run_program(const std::vector<std::string>& argv) {
    auto child = phone::ChildProcess::start(argv, /*merge_stderr=*/true);
    if (!child) return {-1, child.error().full()};
    ::close(child->stdin_fd());
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = ::read(child->stdout_fd(), chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(got));
    std::optional<int> status;
    while (!(status = child->poll_exit())) std::this_thread::sleep_for(10ms);
    return {WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, text};
}

// A whole decode of every frame: no error and no complaint on the way.
void expect_decodes(const std::filesystem::path& file) {
    const auto [status, complaints] =
        run_program({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"});
    EXPECT_EQ(status, 0) << file;
    EXPECT_EQ(complaints, "") << file;
}

// The value ffprobe prints for one entry of a file's first video stream.
std::string probe(const std::filesystem::path& file, const std::string& entry) {
    const auto out = file.parent_path().parent_path() / "probe.txt";
    auto child = phone::ChildProcess::start({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                             entry, "-of", "default=nw=1:nk=1", file.string()});
    if (!child) return {};
    ::close(child->stdin_fd());
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = ::read(child->stdout_fd(), chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(got));
    while (!child->poll_exit()) std::this_thread::sleep_for(10ms);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// What a user's hands and eyes do on the display: keys and clicks through
// XTest, and the window's pixels read back.
class Screen {
public:
    Screen() : display_(XOpenDisplay(nullptr)) {}
    ~Screen() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    bool connected() const { return display_ != nullptr; }

    struct Image {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;  // 0xRRGGBB
        std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    };

    std::optional<Image> grab(unsigned long window) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
        XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) return std::nullopt;
        Image out{attributes.width, attributes.height, {}};
        out.pixels.reserve(static_cast<std::size_t>(out.width * out.height));
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                out.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
        XDestroyImage(image);
        return out;
    }

    // Points at the middle of the window (keys go to the window under the
    // pointer without a window manager) and presses the key.
    void key(unsigned long window, KeySym symbol) {
        point_into(window);
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(80ms);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

    // Wheel notches at a point of the window: positive scrolls down.
    void wheel(unsigned long window, int x, int y, int notches) {
        Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display_, -1, rx, ry, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(100ms);
        const unsigned button = notches > 0 ? 5 : 4;
        for (int i = 0; i < std::abs(notches); ++i) {
            XTestFakeButtonEvent(display_, button, True, CurrentTime);
            XTestFakeButtonEvent(display_, button, False, CurrentTime);
            XSync(display_, False);
            std::this_thread::sleep_for(60ms);
        }
    }

    // A left click at a point of the window, as a hand moves, presses and lets go.
    void click(unsigned long window, int x, int y) {
        Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display_, -1, rx, ry, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(150ms);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(100ms);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(150ms);
    }

private:
    void point_into(unsigned long window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), attributes.width / 2,
                              attributes.height / 2, &x, &y, &child);
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(120ms);
    }

    Display* display_;
};

int channel_gap(std::uint32_t a, std::uint32_t b) {
    int gap = 0;
    for (int shift : {0, 8, 16}) gap = std::max(gap, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return gap;
}

// The phone's picture is a white ball moving over black: between two looks
// at the window, pixels change from black to white and back, many more than
// any animation of the window's own (a pulsing dot, a spinner) moves.
struct Motion {
    std::size_t changed = 0;     // pixels whose colour changed by more than half the range
    std::size_t ball_moved = 0;  // of those, pixels that went between near-black and near-white
};

Motion motion_between(const Screen::Image& a, const Screen::Image& b) {
    Motion m;
    if (a.width != b.width || a.height != b.height) return m;
    auto black = [](std::uint32_t p) { return channel_gap(p, 0x000000) < 40; };
    auto white = [](std::uint32_t p) { return channel_gap(p, 0xffffff) < 40; };
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (channel_gap(a.pixels[i], b.pixels[i]) <= 128) continue;
        ++m.changed;
        if ((black(a.pixels[i]) && white(b.pixels[i])) || (white(a.pixels[i]) && black(b.pixels[i]))) ++m.ball_moved;
    }
    return m;
}

// The ball in an NV12 camera picture: black ground, a bright disc, no colour.
struct Ball {
    double dark_share = 0;  // luma samples below 40
    int brightest = 0;
    int chroma_spread = 0;
};

Ball ball_in(const std::vector<std::uint8_t>& picture, std::uint32_t width, std::uint32_t height) {
    Ball ball;
    const std::size_t luma = std::size_t(width) * height;
    std::size_t dark = 0;
    for (std::size_t i = 0; i < luma; ++i) {
        dark += picture[i] < 40;
        ball.brightest = std::max<int>(ball.brightest, picture[i]);
    }
    ball.dark_share = double(dark) / double(luma);
    const auto [low, high] = std::minmax_element(picture.begin() + static_cast<std::ptrdiff_t>(luma), picture.end());
    ball.chroma_spread = *high - *low;
    return ball;
}

// The window as the user sees it, left in the GUI suites' screenshot folder.
// Opens the virtual camera as a video program does, at its first type.
void open_camera(frame_server::FrameServer& server) {
    ASSERT_TRUE(server.load());
    ASSERT_TRUE(server.activate());
    ASSERT_TRUE(server.choose_type(1));
    ASSERT_TRUE(server.give_allocator());
    ASSERT_TRUE(server.start());
}

void keep_screenshot(const Screen::Image& image, const std::string& name) {
    app::RgbaImage rgba{image.width, image.height, {}};
    rgba.pixels.reserve(image.pixels.size() * 4);
    for (const std::uint32_t p : image.pixels)
        for (const std::uint32_t byte : {p >> 16, p >> 8, p, 0xffu}) rgba.pixels.push_back(std::uint8_t(byte & 0xff));
    EXPECT_TRUE(app::write_png(screenshot_dir() / name, rgba));
}

class AppUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inside_display_namespace()) return;
        // The virtual camera installed as the install script does; the
        // program registers it at start as it always does.
        auto regsvr = phone::ChildProcess::start({QUORVEL_REGSVR, real_path(QUORVEL_CAMERA_LIBRARY)}, true);
        ASSERT_TRUE(regsvr) << regsvr.error().full();
        ::close(regsvr->stdin_fd());
        std::optional<int> status;
        while (!(status = regsvr->poll_exit())) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }

    std::filesystem::path config_dir() const { return home_.root / "roaming" / "Quorvel"; }

    std::unique_ptr<AppProcess> start_app() {
        auto app = AppProcess::start(home_);
        EXPECT_TRUE(app) << app.error().full();
        return app ? std::move(*app) : nullptr;
    }

    std::optional<unsigned long> window_shown() {
        std::optional<unsigned long> window;
        eventually([&] {
            window = x11_.find("Quorvel");
            return window && x11_.viewable(*window);
        });
        return window;
    }

    // The paired phone, announced, and the program started with its window
    // shown, its first-run guide closed and the phone streaming into it.
    void start_streaming() {
        auto phone = start_trusted_phone(
            {"--announce", "--name", "Desk Phone", "--pattern", "ball", "--width", "640", "--height", "360"},
            config_dir(), "Desk Phone");
        ASSERT_TRUE(phone) << phone.error().full();
        phone_ = std::move(*phone);
        ASSERT_TRUE(phone_.process->wait_for("announced"));
        app_ = start_app();
        ASSERT_TRUE(app_);
        const auto window = window_shown();
        ASSERT_TRUE(window) << app_->output();
        window_ = *window;
        std::this_thread::sleep_for(1s);
        screen_.key(window_, XK_Escape);
        ASSERT_TRUE(phone_.process->wait_for("streaming", 40s)) << app_->output();
        std::this_thread::sleep_for(1500ms);
    }

    void quit_app() {
        x11_.request_close(window_);
        EXPECT_EQ(app_->wait(30s), 0) << app_->output();
    }

    // Two looks at the window a few frames apart, kept for the most motion.
    Motion window_motion(unsigned long window) {
        Motion best;
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto a = screen_.grab(window);
            std::this_thread::sleep_for(300ms);
            auto b = screen_.grab(window);
            if (!a || !b) continue;
            const Motion m = motion_between(*a, *b);
            if (m.ball_moved > best.ball_moved) best = m;
        }
        return best;
    }

    TempDir dir_;
    AppHome home_{dir_.path()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "share").string()};
    ScopedEnv local_{"LOCALAPPDATA", (dir_.path() / "local").string()};
    ScopedEnv feed_{"QUORVEL_FEED_NAME", "/QuorvelCamera-app-user-" + std::to_string(::getpid())};
    ScopedEnv style_{"QUORVEL_LOG_STYLE", "never"};
    ScopedEnv computer_{"COMPUTERNAME", "User Test"};
    X11Probe x11_;
    Screen screen_;
    TrustedPhone phone_;
    std::unique_ptr<AppProcess> app_;
    unsigned long window_ = 0;
};

// Where the capture section's buttons sit in the window at its first size
// (1280 x 800): the record button and the snapshot button right of it.
constexpr int record_x = 76, record_y = 572, snapshot_x = 150, snapshot_y = 572;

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
