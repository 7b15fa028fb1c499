/*
 * Drives the real program in an X display of its own and judges it by the pixels it draws. The
 * outer test run starts the same test binary again inside a private network namespace with an X
 * server, and turns the inner result into its own. In the inner run the fixture installs the
 * camera, then brings up phone, program and window in that order, and the later steps work on the
 * phone_, app_ and window_ this leaves behind. Input goes in as fake X events, and grabbed windows
 * are reduced to a few numbers the tests can compare.
 */
#include "app_run.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "child_process.hpp"
#include "drawn_blocks.hpp"
#include "eventually.hpp"
#include "phone_process.hpp"
#include "theme/image.hpp"
#include "window_fixture.hpp"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorvel::testing {

using namespace std::chrono_literals;

// The stage alone is not enough, because a test may also run in the namespace without an X server;
// DISPLAY tells the two apart.
bool inside_display_namespace() {
    const char* stage = std::getenv("QUORVEL_NETNS_STAGE");
    return stage != nullptr && std::string(stage) == "inner" && std::getenv("DISPLAY") != nullptr;
}

// Expects the full "Suite.Name" of one test. The skips and assertions in here return from this
// function alone, so the outer test has to return by itself afterwards instead of going on into
// its inner part.
void run_inside_namespace_with_display(const std::string& test) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // Each program starts the next: the namespace first, then the X server inside it, then this
    // binary with just the one test selected.
    auto child = phone::ChildProcess::start({phone::PhoneProcess::netns_run_path(), "--", QUORVEL_SOURCE_DIR "/tools/x-server/with-x-server", self,
                                             "--gtest_filter=" + test},
                                            /*merge_stderr=*/true);
    ASSERT_TRUE(child) << child.error().full();
    ::close(child->stdin_fd());
    std::string output;
    char chunk[4096];
    // Reads until the child closes its output, and only then waits for its exit. The other way
    // round, a child with more output than the pipe holds would block and never exit.
    for (ssize_t got; (got = ::read(child->stdout_fd(), chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(got));
    const int status = child->stop(30s).value_or(-1);
    // A child that gave no status counts as -1, which WIFEXITED does not take for a normal exit
    // either. It ends up as code -1, like a child killed by a signal, and fails below.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77) GTEST_SKIP() << output;
    EXPECT_EQ(code, 0) << output;
    // Exit code 0 alone proves little: googletest also returns it when the filter matches no test
    // or the test was skipped.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Returns the exit code with stdout and stderr together. The code is -1 when the program could not
// start, with the reason as the text, or when a signal ended it.
std::pair<int, std::string> run_program(const std::vector<std::string>& argv) {
    auto child = phone::ChildProcess::start(argv, /*merge_stderr=*/true);
    if (!child) return {-1, child.error().full()};
    ::close(child->stdin_fd());
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = ::read(child->stdout_fd(), chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(got));
    // poll_exit() gives nothing while the child still runs. The wait has no time limit, so this
    // suits programs that end by themselves.
    std::optional<int> status;
    while (!(status = child->poll_exit())) std::this_thread::sleep_for(10ms);
    return {WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, text};
}

// Decodes the whole file and throws the pictures away. Both checks are needed, as ffmpeg can
// complain about a stream and still exit with 0; at this log level a sound file prints nothing.
void expect_decodes(const std::filesystem::path& file) {
    const auto [status, complaints] =
        run_program({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"});
    EXPECT_EQ(status, 0) << file;
    EXPECT_EQ(complaints, "") << file;
}

// Asks ffprobe about the first video stream. The output format drops section marks and key names,
// so "stream=width" on a picture 640 wide gives just "640". Stderr is not merged in, which keeps
// messages out of the value, and an ffprobe that cannot start gives an empty string.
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

// Lists regular files directly in the folder, not in those below it. A missing folder gives an
// empty list, because the error_code form does not throw on opening, and sorting makes up for the
// unspecified order of directory entries.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The display comes from DISPLAY. The pointer is null when no connection could be made, which the
// destructor allows for.
Screen::Screen() : display_(XOpenDisplay(nullptr)) {}

Screen::~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

// Asks for the size at every grab, so two grabs around a resize differ in size; motion_between()
// checks for that.
std::optional<Screen::Image> Screen::grab(unsigned long window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    return grab(window, 0, 0, attributes.width, attributes.height);
}

std::optional<Screen::Image> Screen::grab(unsigned long window, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    // Coordinates are relative to the window. X wants the window viewable and the rectangle inside
    // it, which is why window_shown() waits for more than the window's existence.
    XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Image out{width, height, {}};
    out.pixels.reserve(static_cast<std::size_t>(out.width * out.height));
    // Goes row by row, so pixel (x, y) ends up at y * width + x. The loop's x and y hide the
    // parameters on purpose of position: the image counts from its own corner. The mask drops the
    // byte above the colour, so 0xff102030 and 0x00102030 both become 0x102030 and compare equal.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
    XDestroyImage(image);
    return out;
}

// A fake key event names no window and goes where the keyboard focus is. The pointer is put into
// the window first, for a display where the focus follows it. No modifier is pressed, so a symbol
// that needs Shift would come out as its unshifted one.
void Screen::key(unsigned long window, unsigned long symbol) {
    point_into(window);
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    // Without this the press could sit in Xlib's buffer through the pause and reach the server
    // together with the release.
    XSync(display_, False);
    std::this_thread::sleep_for(80ms);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
}

// Positive notches scroll down and negative ones up: -3 sends button 4 three times, and 0 just
// moves the pointer.
void Screen::wheel(unsigned long window, int x, int y, int notches) {
    Window child = 0;
    int rx = 0, ry = 0;
    // XTEST moves the pointer in screen coordinates, so the point in the window is translated to
    // the root window first.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(display_, -1, rx, ry, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(100ms);
    // X reports wheel turns as button clicks, 4 for up and 5 for down.
    const unsigned button = notches > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(60ms);
    }
}

void Screen::click(unsigned long window, int x, int y) {
    Window child = 0;
    int rx = 0, ry = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(display_, -1, rx, ry, CurrentTime);
    XSync(display_, False);
    // Gives the program time to handle the pointer's arrival before the button goes down.
    std::this_thread::sleep_for(150ms);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(150ms);
}

void Screen::point_into(unsigned long window) {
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

// The largest difference in any one colour channel, from 0 to 255. For 0x102030 and 0x10a030 the
// channels differ by 0, 128 and 0, so the gap is 128.
int channel_gap(std::uint32_t a, std::uint32_t b) {
    int gap = 0;
    for (int shift : {0, 8, 16}) gap = std::max(gap, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return gap;
}

// Splits each pixel into red, green, blue and an opaque alpha: 0x102030 becomes the bytes 10 20 30
// ff.
app::RgbaImage as_rgba(const Screen::Image& image) {
    app::RgbaImage rgba{image.width, image.height, {}};
    rgba.pixels.reserve(image.pixels.size() * 4);
    for (const std::uint32_t p : image.pixels)
        for (const std::uint32_t byte : {p >> 16, p >> 8, p, 0xffu}) rgba.pixels.push_back(std::uint8_t(byte & 0xff));
    return rgba;
}

// Compares pixel by pixel and needs equal sizes; images of different size count as no motion.
Motion motion_between(const Screen::Image& a, const Screen::Image& b) {
    Motion m;
    if (a.width != b.width || a.height != b.height) return m;
    // Near black means every channel is below 40, near white every channel above 215, which leaves
    // room for what encoding and scaling do to the colours.
    auto black = [](std::uint32_t p) { return channel_gap(p, 0x000000) < 40; };
    auto white = [](std::uint32_t p) { return channel_gap(p, 0xffffff) < 40; };
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        // A swap between near black and near white differs by at least 216 - 39 = 177 in each
        // channel, so it passes this test and ball_moved is always part of changed.
        if (channel_gap(a.pixels[i], b.pixels[i]) <= 128) continue;
        ++m.changed;
        if ((black(a.pixels[i]) && white(b.pixels[i])) || (white(a.pixels[i]) && black(b.pixels[i]))) ++m.ball_moved;
    }
    return m;
}

// Takes an NV12 picture, brightness bytes first and colour bytes after. At 640 by 360 that is
// 230400 and then 115200 bytes. Both parts must be there, since the shares are divided by the
// first and the extremes are read from the second.
Ball ball_in(const std::vector<std::uint8_t>& picture, std::uint32_t width, std::uint32_t height) {
    Ball ball;
    const std::size_t luma = std::size_t(width) * height;
    std::size_t dark = 0;
    for (std::size_t i = 0; i < luma; ++i) {
        dark += picture[i] < 40;
        ball.brightest = std::max<int>(ball.brightest, picture[i]);
    }
    ball.dark_share = double(dark) / double(luma);
    // Covers both colour channels at once. A picture without colour has them all near one neutral
    // value and so a spread near 0.
    const auto [low, high] = std::minmax_element(picture.begin() + static_cast<std::ptrdiff_t>(luma), picture.end());
    ball.chroma_spread = *high - *low;
    return ball;
}

// Each step needs the one before it to have worked, so the first failure ends the function and the
// server is not started.
void open_camera(frame_server::FrameServer& server) {
    ASSERT_TRUE(server.load());
    ASSERT_TRUE(server.activate());
    ASSERT_TRUE(server.choose_type(1));
    ASSERT_TRUE(server.give_allocator());
    ASSERT_TRUE(server.start());
}

void keep_screenshot(const Screen::Image& image, const std::string& name) {
    EXPECT_TRUE(app::write_png(screenshot_dir() / name, as_rgba(image)));
}

// The outer run leaves here, so the camera is installed just for the inner one.
void AppRun::SetUp() {
    if (!inside_display_namespace()) return;
    // The virtual camera installed as the install script does; the
    // program registers it at start as it always does.
    ASSERT_TRUE(install_camera(QUORVEL_REGSVR, QUORVEL_CAMERA_LIBRARY));
}

// A failed start is recorded as a failure but does not stop the test; callers have to check for
// null.
std::unique_ptr<AppProcess> AppRun::start_app() {
    auto app = AppProcess::start(home_);
    EXPECT_TRUE(app) << app.error().full();
    return app ? std::move(*app) : nullptr;
}

// Looks the window up again on each try, since it can exist for a while before it is mapped.
std::optional<unsigned long> AppRun::window_shown() {
    std::optional<unsigned long> window;
    eventually([&] {
        window = x11_.find("Quorvel");
        return window && x11_.viewable(*window);
    });
    return window;
}

// The name has to match the one start_streaming() gives when it makes the phone trusted.
std::vector<std::string> AppRun::phone_options(const std::vector<std::string>& extra) {
    std::vector<std::string> options = {"--announce", "--name",   "Desk Phone", "--pattern", "ball",
                                        "--width",    "640",      "--height",   "360"};
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

void AppRun::start_streaming(const std::vector<std::string>& extra) {
    auto phone = start_trusted_phone(phone_options(extra), config_dir(), "Desk Phone");
    ASSERT_TRUE(phone) << phone.error().full();
    phone_ = std::move(*phone);
    // The phone is announced before the program starts, so it is there to be found from the first
    // look.
    ASSERT_TRUE(phone_.process->wait_for("announced"));
    app_ = start_app();
    ASSERT_TRUE(app_);
    const auto window = window_shown();
    ASSERT_TRUE(window) << app_->output();
    window_ = *window;
    // A fatal assertion in close_guide() leaves that function alone; this wrapper ends
    // start_streaming() too.
    ASSERT_NO_FATAL_FAILURE(close_guide());
    ASSERT_TRUE(phone_.process->wait_for("streaming", 40s)) << app_->output();
    // The event tells what the phone sends, not what the window shows, so the picture gets a
    // moment to arrive on screen.
    std::this_thread::sleep_for(1500ms);
}

// A grab that fails counts as not seen yet and is tried again. `last` receives the final grab
// whether or not it matched, so a caller can keep a picture of what was there instead.
bool AppRun::screen_until(unsigned long window, const std::function<bool(const Screen::Image&)>& seen,
                          std::optional<Screen::Image>* last) {
    std::optional<Screen::Image> shown;
    const bool found = eventually([&] {
        shown = screen_.grab(window);
        if (shown && seen(*shown)) return true;
        std::this_thread::sleep_for(50ms);
        return false;
    });
    if (last != nullptr) *last = std::move(shown);
    return found;
}

void AppRun::close_guide() {
    std::optional<Screen::Image> shown;
    // The guide's one lit button over the dimmed window (a window not drawn
    // yet is all one colour and has none).
    const bool opened = screen_until(window_, [](const Screen::Image& image) {
        const app::RgbaImage rgba = as_rgba(image);
        return behind_a_modal(rgba) && primary_buttons(rgba).size() == 1;
    }, &shown);
    if (!opened && shown) keep_screenshot(*shown, "app-run-no-guide.png");
    ASSERT_TRUE(opened) << "the first-run guide did not show\n" << app_->output();
    // Sent after the guide has been seen: a key pressed earlier could go by before there is
    // anything to close.
    screen_.key(window_, XK_Escape);
    const bool closed =
        screen_until(window_, [](const Screen::Image& image) { return !behind_a_modal(as_rgba(image)); }, &shown);
    if (!closed && shown) keep_screenshot(*shown, "app-run-guide-not-closed.png");
    ASSERT_TRUE(closed) << "Escape did not close the first-run guide\n" << app_->output();
}

// Asks the window to close and expects the program to end by itself with code 0 within 30 seconds.
void AppRun::quit_app() {
    x11_.request_close(window_);
    EXPECT_EQ(app_->wait(30s), 0) << app_->output();
}

// Takes up to five pairs of grabs and keeps the one with the most ball movement, so a single pair
// caught between two drawn frames does not decide the result.
Motion AppRun::window_motion(unsigned long window) {
    Motion best;
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto a = screen_.grab(window);
        std::this_thread::sleep_for(300ms);
        auto b = screen_.grab(window);
        if (!a || !b) continue;
        const Motion m = motion_between(*a, *b);
        // Starts from zero, so a pair with changes but no ball movement is not kept, and changed
        // then reads 0 as well.
        if (m.ball_moved > best.ball_moved) best = m;
    }
    return best;
}

}  // namespace quorvel::testing
