/*
 * Turns the palette's premultiplied bytes into dimmed or ImGui-ready colours, the path to the
 * screen running from themed through to_imgui to one division by alpha per colour channel.
 */
#include "theme/palette.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::app {
namespace {
std::uint8_t scaled(std::uint8_t channel, double opacity) {
    return static_cast<std::uint8_t>(std::min(255.0, std::floor(channel * opacity + 0.5)));
}
std::uint8_t unpremultiplied(std::uint8_t channel, std::uint8_t alpha) {
    if (alpha == 0) return 0;
    return static_cast<std::uint8_t>(std::min(255.0, std::floor(channel * 255.0 / alpha + 0.5)));
}
}  // namespace

Rgba dim(Rgba colour, float opacity) {
    // std::clamp hands NaN back unchanged, and the min in scaled would then make every channel
    // 255, so NaN becomes 0 first.
    const double o = std::isnan(opacity) ? 0.0 : std::clamp(static_cast<double>(opacity), 0.0, 1.0);
    return {scaled(colour.r, o), scaled(colour.g, o), scaled(colour.b, o), scaled(colour.a, o)};
}

ImU32 to_imgui(Rgba c) {
    return IM_COL32(unpremultiplied(c.r, c.a), unpremultiplied(c.g, c.a), unpremultiplied(c.b, c.a), c.a);
}

ImVec4 to_imgui_vec(Rgba c) { return ImGui::ColorConvertU32ToFloat4(to_imgui(c)); }

ImU32 themed(Rgba colour) { return ImGui::GetColorU32(to_imgui(colour)); }

}  // namespace quorvel::app
