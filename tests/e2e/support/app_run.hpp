#pragma once
// What the whole-program suites share: the real quorvel-app on an X server of
// its own, in a fresh home, with the test phone announced by mDNS inside a
// private network namespace, acted on only as a user can (synthetic keys and
// clicks through XTest) and judged by what the window drew, what a video
// program gets from the virtual camera and what the program left on disk.
//
// Each test starts itself again inside the namespace with an X server
// (netns-run, tools/x-server/with-x-server); without root it is skipped.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_process.hpp"
#include "camera_install.hpp"
#include "frame_server.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "theme/image.hpp"
#include "trusted_phone.hpp"
#include "x11_probe.hpp"

struct _XDisplay;

namespace quorvel::testing {

bool inside_display_namespace();

// Runs `test` of this program again inside a private network namespace with
// an X server of its own; its result is this test's.
void run_inside_namespace_with_display(const std::string& test);

// Runs a program to its end: its exit status (or -1) and what it printed.
std::pair<int, std::string> run_program(const std::vector<std::string>& argv);

// A whole decode of every frame: no error and no complaint on the way.
void expect_decodes(const std::filesystem::path& file);

// The value ffprobe prints for one entry of a file's first video stream.
std::string probe(const std::filesystem::path& file, const std::string& entry);

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder);

// What a user's hands and eyes do on the display: keys and clicks through
// XTest, and the window's pixels read back.
class Screen {
public:
    Screen();
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    bool connected() const { return display_ != nullptr; }

    struct Image {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;  // 0xRRGGBB
        std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    };

    std::optional<Image> grab(unsigned long window);
    // Only the rectangle at (x, y) of the window: cheap enough to look many
    // times a second.
    std::optional<Image> grab(unsigned long window, int x, int y, int width, int height);

    // Points at the middle of the window (keys go to the window under the
    // pointer without a window manager) and presses the key (an X KeySym).
    void key(unsigned long window, unsigned long symbol);

    // Wheel notches at a point of the window: positive scrolls down.
    void wheel(unsigned long window, int x, int y, int notches);

    // A left click at a point of the window, as a hand moves, presses and lets go.
    void click(unsigned long window, int x, int y);

private:
    void point_into(unsigned long window);

    ::_XDisplay* display_;
};

int channel_gap(std::uint32_t a, std::uint32_t b);

// A grabbed picture in the form the GUI suites' probes and PNG files take.
app::RgbaImage as_rgba(const Screen::Image& image);

// The phone's picture is a white ball moving over black: between two looks
// at the window, pixels change from black to white and back, many more than
// any animation of the window's own (a pulsing dot, a spinner) moves.
struct Motion {
    std::size_t changed = 0;     // pixels whose colour changed by more than half the range
    std::size_t ball_moved = 0;  // of those, pixels that went between near-black and near-white
};

Motion motion_between(const Screen::Image& a, const Screen::Image& b);

// The ball in an NV12 camera picture: black ground, a bright disc, no colour.
struct Ball {
    double dark_share = 0;  // luma samples below 40
    int brightest = 0;
    int chroma_spread = 0;
};

Ball ball_in(const std::vector<std::uint8_t>& picture, std::uint32_t width, std::uint32_t height);

// Opens the virtual camera as a video program does, at its first type.
void open_camera(frame_server::FrameServer& server);

// The window as the user sees it, left in the GUI suites' screenshot folder.
void keep_screenshot(const Screen::Image& image, const std::string& name);

// Where the capture section's buttons sit in the window at its first size
// (1280 x 800): the record button and the snapshot button right of it.
constexpr int record_x = 76, record_y = 572, snapshot_x = 150, snapshot_y = 572;

// A fresh home, the virtual camera registered, and the program with the
// paired test phone streaming into it on request.
class AppRun : public ::testing::Test {
protected:
    void SetUp() override;

    std::filesystem::path config_dir() const { return home_.root / "roaming" / "Quorvel"; }

    std::unique_ptr<AppProcess> start_app();

    std::optional<unsigned long> window_shown();

    // The test phone's options: the paired "Desk Phone" announced, filming
    // the moving ball at 640 x 360, then `extra`.
    static std::vector<std::string> phone_options(const std::vector<std::string>& extra = {});

    // The paired phone (started with `phone_options(extra)`), announced, and
    // the program started with its window shown, its first-run guide closed
    // and the phone streaming into it.
    void start_streaming(const std::vector<std::string>& extra = {});

    // Closes the first-run guide with Escape once the window shows it. The
    // guide takes no key in the frame it opens in, and a loaded machine can
    // take seconds to draw the window's first frames: a key pressed before
    // the guide is seen may go to that frame.
    void close_guide();

    void quit_app();

    // Looks at `window` a few times a second until `seen` holds for what it
    // shows (true), or 30 s pass (false); the last look goes to `last`. A
    // step waits so for what the step before it showed: two clicks that one
    // slow frame takes in together are one long press.
    bool screen_until(unsigned long window, const std::function<bool(const Screen::Image&)>& seen,
                      std::optional<Screen::Image>* last = nullptr);

    // Two looks at the window a few frames apart, kept for the most motion.
    Motion window_motion(unsigned long window);

    TempDir dir_;
    AppHome home_{dir_.path()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "share").string()};
    ScopedEnv local_{"LOCALAPPDATA", (dir_.path() / "local").string()};
    ScopedEnv feed_{"QUORVEL_FEED_NAME", "/QuorvelCamera-app-user-" + std::to_string(::getpid())};
    // Whatever is left of the feed goes with the test: a reader that ends
    // without letting go (the test itself, killed) cannot remove it.
    struct FeedRemoval {
        ~FeedRemoval() {
            if (const char* name = std::getenv("QUORVEL_FEED_NAME")) ::shm_unlink(name);
        }
    } feed_removal_;
    ScopedEnv style_{"QUORVEL_LOG_STYLE", "never"};
    ScopedEnv computer_{"COMPUTERNAME", "User Test"};
    X11Probe x11_;
    Screen screen_;
    TrustedPhone phone_;
    std::unique_ptr<AppProcess> app_;
    unsigned long window_ = 0;
};

}  // namespace quorvel::testing
