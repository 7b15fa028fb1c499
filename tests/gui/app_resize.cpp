// The window resized as a user would: what the screen shows afterwards (the
// window's pixels read back from the X server, not from the renderer) must
// be what a fresh start at the new size shows, at a smaller and at a larger
// size. The window loop runs as the program runs it, with no test hooks,
// so the presenter takes the path it takes for users (on Xvfb's software
// renderer: frames handed over by region).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "fake_engine.hpp"
#include "onboarded_deps.hpp"
#include "shell/screenshot.hpp"
#include "window_fixture.hpp"

// Xlib's macros come last.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvel::app {
namespace {

using testing::FakeEngine;

// The window's pixels as the X server holds them.
std::optional<RgbaImage> grab(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window id = glfwGetX11Window(window);
    XSync(display, False);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, id, &attributes)) return std::nullopt;
    XImage* image = XGetImage(display, id, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    RgbaImage out;
    out.width = attributes.width;
    out.height = attributes.height;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const std::size_t i = (static_cast<std::size_t>(y) * out.width + x) * 4;
            out.pixels[i] = static_cast<std::uint8_t>((p & image->red_mask) >> 16);
            out.pixels[i + 1] = static_cast<std::uint8_t>((p & image->green_mask) >> 8);
            out.pixels[i + 2] = static_cast<std::uint8_t>(p & image->blue_mask);
            out.pixels[i + 3] = 255;
        }
    XDestroyImage(image);
    return out;
}

// Drives the real application object and, around it, acts as the user: at
// frame `resize_at` it asks for the new size (none: it keeps its size); a few
// frames after the window has that size it reads the screen and ends the loop.
class ResizingApp : public WindowApp {
public:
    ResizingApp(std::unique_ptr<WindowApp> inner, GLFWwindow* window, std::optional<ImVec2> resize_to,
                bool between_frames, std::optional<RgbaImage>& shot)
        : inner_(std::move(inner)), window_(window), resize_to_(resize_to), between_frames_(between_frames),
          shot_(shot) {}
    ~ResizingApp() override {
        if (resizer_.joinable()) resizer_.join();
    }

    void update(FrameInput& frame) override {
        if (frames_ == 0) {
            // The pointer off every size tried, so that no hover or tooltip,
            // whose delay runs on the clock, tells the two runs apart.
            Display* display = glfwGetX11Display();
            XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 1599, 999);
            XSync(display, False);
        }
        if (between_frames_ && frames_ + 1 == resize_at && resize_to_) {
            const ::Window id = glfwGetX11Window(window_);
            const ImVec2 to = *resize_to_;
            resizer_ = std::thread([id, to] {
                Display* other = XOpenDisplay(nullptr);
                if (other == nullptr) return;  // no resize: the shot then fails on its size
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                XResizeWindow(other, id, static_cast<unsigned>(to.x), static_cast<unsigned>(to.y));
                XSync(other, False);
                XCloseDisplay(other);
            });
        }
        inner_->update(frame);
        ++frames_;
        if (!between_frames_ && frames_ == resize_at && resize_to_)
            glfwSetWindowSize(window_, static_cast<int>(resize_to_->x), static_cast<int>(resize_to_->y));
        int w = 0, h = 0;
        glfwGetFramebufferSize(window_, &w, &h);
        const bool sized = !resize_to_ || (w == static_cast<int>(resize_to_->x) && h == static_cast<int>(resize_to_->y));
        if (frames_ > resize_at && sized) ++settled_;
        // The screen shows the frame before this one; several frames after
        // the change, the layout has settled.
        if (settled_ == 12 || frames_ > 600) {
            shot_ = grab(window_);
            frame.close_requested = true;
            if (resizer_.joinable()) resizer_.join();
        }
    }
    ImVec4 clear_color() const override { return inner_->clear_color(); }
    void pixel_scale_changed(float scale) override { inner_->pixel_scale_changed(scale); }

private:
    static constexpr int resize_at = 8;
    std::unique_ptr<WindowApp> inner_;
    GLFWwindow* window_;
    std::optional<ImVec2> resize_to_;
    bool between_frames_;
    std::thread resizer_;
    std::optional<RgbaImage>& shot_;
    int frames_ = 0, settled_ = 0;
};

// The screen after starting at `start` and, when given, resizing to
// `resize_to`: asked for by the program during a frame, or made by someone
// else between two frames.
RgbaImage screen(ImVec2 start, std::optional<ImVec2> resize_to, bool between_frames = false) {
    auto engine = std::make_shared<FakeEngine>();
    const CreateApp inner = testing::app_maker(testing::onboarded_deps(engine, true));
    std::optional<RgbaImage> shot;
    WindowOptions options = testing::test_window_options();
    options.inner_size = start;
    const auto ran = run_window(options, [&](const CreationContext& context) -> std::unique_ptr<WindowApp> {
        return std::make_unique<ResizingApp>(inner(context), context.window, resize_to, between_frames, shot);
    });
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message());
    return shot.value_or(RgbaImage{});
}

// Share of pixels that differ by more than a rounding step in some channel.
double differing_share(const RgbaImage& a, const RgbaImage& b) {
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])) > 8) {
                ++differ;
                break;
            }
    return static_cast<double>(differ) / static_cast<double>(a.pixels.size() / 4);
}

TEST(WindowResize, TheScreenShowsAWholeFrameOfTheNewSize) {
    struct Case {
        ImVec2 size;
        bool between_frames;
    };
    for (const Case c : {Case{ImVec2(960, 600), false}, Case{ImVec2(1100, 700), false}, Case{ImVec2(1500, 950), false},
                         Case{ImVec2(960, 600), true}, Case{ImVec2(1500, 950), true}}) {
        const ImVec2 size = c.size;
        SCOPED_TRACE(fmt::format("{}x{}{}", size.x, size.y, c.between_frames ? " between frames" : ""));
        const RgbaImage resized = screen(ImVec2(1280, 800), size, c.between_frames);
        const RgbaImage fresh = screen(size, std::nullopt);
        const std::string name =
            fmt::format("app-resize-{}x{}{}", size.x, size.y, c.between_frames ? "-between-frames" : "");
        if (resized.width > 0) (void)write_png(testing::screenshot_dir() / (name + "-resized.png"), resized);
        if (fresh.width > 0) (void)write_png(testing::screenshot_dir() / (name + "-fresh.png"), fresh);
        ASSERT_EQ(resized.width, static_cast<int>(size.x));
        ASSERT_EQ(resized.height, static_cast<int>(size.y));
        ASSERT_EQ(fresh.width, resized.width);
        ASSERT_EQ(fresh.height, resized.height);
        EXPECT_LT(differing_share(resized, fresh), 0.005);
    }
}

}  // namespace
}  // namespace quorvel::app
