/*
 * Works out the strip's sizes, texts and rename decision as plain functions of their arguments,
 * with no state kept between calls. strip_layout comes first, since the section widths it gives
 * are what the chip and tile sizes are derived from. scene_summary takes its last part from
 * look_display_name.
 */
#include "captures/strip_layout.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "panels/camera_controls.hpp"
#include "storage/text.hpp"

namespace quorvel::app {

StripLayout strip_layout(float available_width) {
    if (available_width >= 1000.0f) {
        const float half = (available_width - 24.0f) * 0.5f;
        return {true, half, half};
    }
    return {false, available_width, available_width};
}

float scene_chip_width(float section_width) { return std::floor((section_width - 24.0f) / 4.0f); }

// A section of 704 points gives 480 / 6 = 80 by 50; from 896 points up the tile stays at 112 by
// 70.
TileSize capture_tile_size(float section_width) {
    const float width = std::floor(std::clamp((section_width - 120.0f - 40.0f - 24.0f - 40.0f) / 6.0f, 44.0f, 112.0f));
    return {width, std::round(width / 1.6f)};
}

std::string record_label(std::optional<std::chrono::nanoseconds> elapsed) {
    if (!elapsed) return "Record";
    // A negative time shows as 00:00, and 4510 seconds show as 75:10.
    const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(*elapsed).count());
    return fmt::format("Stop  {:02}:{:02}", seconds / 60, seconds % 60);
}

float record_dot_alpha(std::optional<std::chrono::nanoseconds> elapsed, float op) {
    if (!elapsed) return op;
    const double t = std::max<double>(0.0, static_cast<double>(elapsed->count()) / 1e9);
    // The absolute value halves the cosine's two-second period: `op` at 0 s, 0.55 of it at 0.5 s,
    // `op` again at 1 s.
    return static_cast<float>((std::abs(std::cos(std::numbers::pi * t)) * 0.45 + 0.55) * op);
}

UvRange tile_crop(float width, float height) {
    // A height of 0 counts as 1 to avoid dividing by zero. A 16:9 picture loses its sides: 0.8 /
    // 1.78 = 0.45, so u runs from 0.05 to 0.95. A square one loses top and bottom, with v from
    // 0.1875 to 0.8125.
    const float aspect = width / (height == 0 ? 1.0f : height);
    if (aspect > 1.6f) return {0.5f - 0.8f / aspect, 0.0f, 0.5f + 0.8f / aspect, 1.0f};
    return {0.0f, 0.5f - aspect / 3.2f, 1.0f, 0.5f + aspect / 3.2f};
}

std::string_view look_display_name(Look look) {
    switch (look) {
    case Look::Warm: return "Warm";
    case Look::Cool: return "Cool";
    case Look::BlackWhite: return "B&W";
    case Look::Vivid: return "Vivid";
    case Look::Studio: return "Studio";
    case Look::Fade: return "Fade";
    case Look::None: break;
    }
    return "Original";
}

std::string scene_summary(const Scene& scene) {
    return fmt::format("{} \xC2\xB7 {} \xC2\xB7 {}", size_label(scene.width, scene.height), scene.fps,
                       look_display_name(scene.effects.look));
}

RenameOutcome rename_outcome(bool escape_pressed, bool commit, std::string_view text) {
    if (escape_pressed) return {RenameOutcome::Kind::Cancel, {}};
    if (!commit) return {};
    const std::string_view trimmed = trim_unicode_whitespace(text);
    if (trimmed.empty()) return {RenameOutcome::Kind::KeepOld, {}};
    return {RenameOutcome::Kind::Store, std::string(trimmed)};
}

}  // namespace quorvel::app
