/*
 * Opens real windows on the program's own loop, stops them at a chosen frame and reads that
 * frame's pixels back. screenshot_app hands its options and application maker to capture_window,
 * whose after-frame hook decides when to stop and takes the picture before the loop ends. Errors
 * from the loop or the PNG writer come back in the Result. pixel and near then probe the returned
 * image.
 */
#include "window_fixture.hpp"

#include <dlfcn.h>

#include <cstdlib>

#include <GLFW/glfw3.h>

#include "shell/screenshot.hpp"

namespace quorvel::testing {
namespace {
// The OpenGL driver is loaded and unloaded with the window; memory it keeps
// for good would then be reported from an unloaded library that no
// suppression can name. Keeping it loaded keeps the leak reports readable.
[[maybe_unused]] const bool driver_kept = [] {
    // RTLD_NODELETE keeps the library mapped even after its last handle is closed; a library that
    // is not there is skipped, since dlopen's result is not looked at.
    for (const char* library : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        ::dlopen(library, RTLD_LAZY | RTLD_NODELETE);
    return true;
}();
}  // namespace

app::WindowOptions test_window_options() {
    app::WindowOptions options;
    options.title = "Quorvel";
    options.app_id = "app.quorvel.Receiver.test";
    return options;
}

app::CreateApp app_maker(app::AppDeps deps, std::function<void(app::ReceiverApp&)> prepare) {
    return [deps = std::move(deps), prepare = std::move(prepare)](const app::CreationContext& context)
               -> std::unique_ptr<app::WindowApp> {
        // deps is passed on as an lvalue, not moved, so the maker can be called more than once.
        auto app = app::create_app(context, deps);
        if (prepare) prepare(*app);
        return app;
    };
}

Result<app::RgbaImage> capture_window(const app::WindowOptions& options, const app::CreateApp& make,
                                      const std::function<bool(std::uint64_t)>& go_on,
                                      const std::filesystem::path& png) {
    std::optional<app::RgbaImage> shot;
    app::LoopHooks hooks;
    hooks.after_frame = [&](std::uint64_t frame) {
        if (go_on(frame)) return true;
        int w = 0, h = 0;
        // Read inside the hook, while the window's context is current; the size is in framebuffer
        // pixels, which can differ from window units.
        glfwGetFramebufferSize(glfwGetCurrentContext(), &w, &h);
        shot = app::read_framebuffer(w, h);
        return false;
    };
    auto ran = app::run_window(options, make, hooks);
    if (!ran) return fail(ran.error());
    if (!shot) return fail("the window drew no frame");
    if (!png.empty())
        if (auto written = app::write_png(png, *shot); !written) return fail(written.error());
    return *shot;
}

Result<app::RgbaImage> screenshot_app(app::AppDeps deps, std::uint64_t frames, const std::filesystem::path& png,
                                      const std::function<void(app::ReceiverApp&)>& prepare,
                                      const std::function<void(std::uint64_t)>& between_frames) {
    return capture_window(
        test_window_options(), app_maker(std::move(deps), prepare),
        [&](std::uint64_t frame) {
            // With frames = 5, between_frames runs after the frames numbered below 5, and frame 5
            // is the picture.
            if (frame >= frames) return false;
            if (between_frames) between_frames(frame);
            return true;
        },
        png);
}

app::Rgba pixel(const app::RgbaImage& image, int x, int y) {
    // In a 1280-wide image, (2, 1) starts at byte (1280 + 2) x 4 = 5128; x and y must lie inside
    // the image.
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

bool near(app::Rgba a, app::Rgba b, int tolerance) {
    const auto close = [&](int x, int y) { return std::abs(x - y) <= tolerance; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b) && close(a.a, b.a);
}

std::filesystem::path screenshot_dir() {
    std::filesystem::path dir = std::filesystem::path(QUORVEL_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace quorvel::testing
