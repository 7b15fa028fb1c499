#pragma once
// Screenshots of real windows under Xvfb: the program's window layer runs
// the application object (on a fake engine) for a number of frames, and the
// last frame is read back from the framebuffer. Probes then compare pixels
// at known coordinates, since the layout is fixed.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/error.hpp"
#include "shell/application.hpp"
#include "shell/window.hpp"
#include "theme/image.hpp"
#include "theme/palette.hpp"

namespace quorvel::testing {

// The program's own window as the tests open it (title and application id).
app::WindowOptions test_window_options();

// What the window loop calls to build the application object from `deps`;
// `prepare`, when given, sees the object once it is built.
app::CreateApp app_maker(app::AppDeps deps, std::function<void(app::ReceiverApp&)> prepare = {});

// Runs a real window made by `make`; after each frame `go_on` sees the
// frame's number, and the first frame it stops at is read back from the
// framebuffer (and, with a path, written there as a PNG).
Result<app::RgbaImage> capture_window(const app::WindowOptions& options, const app::CreateApp& make,
                                      const std::function<bool(std::uint64_t)>& go_on,
                                      const std::filesystem::path& png = {});

// Runs the window with `deps` and returns frame `frames`; with a path, the
// frame is also written there as a PNG (to be looked at).
// `prepare`, when given, sees the application object once it is built;
// `between_frames` runs after each frame but the last, with the frame's
// ImGui context current (to scroll or otherwise act as a user would).
Result<app::RgbaImage> screenshot_app(app::AppDeps deps, std::uint64_t frames,
                                      const std::filesystem::path& png = {},
                                      const std::function<void(app::ReceiverApp&)>& prepare = {},
                                      const std::function<void(std::uint64_t)>& between_frames = {});

app::Rgba pixel(const app::RgbaImage& image, int x, int y);
// Every channel within `tolerance`.
bool near(app::Rgba a, app::Rgba b, int tolerance = 2);

// The folder where GUI tests leave their screenshots for people to open.
std::filesystem::path screenshot_dir();

}  // namespace quorvel::testing

template <>
struct fmt::formatter<quorvel::app::Rgba> : fmt::formatter<std::string_view> {
    auto format(const quorvel::app::Rgba& c, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "({},{},{},{})", c.r, c.g, c.b, c.a);
    }
};
