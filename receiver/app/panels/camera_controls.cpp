/*
 * Pure rules between what the phone reports and the controls on screen. The lookup and label
 * functions choose what to show, and the range functions turn reported limits into usable slider
 * bounds. The pick functions compare a choice with the current state and return a Control holding
 * just the changed fields, or nothing when there is nothing to change. Slider values first pass
 * through slider_commit, which decides when a value is ready to send.
 */
#include "panels/camera_controls.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace quorvel::app {

// The pointer leads into `capabilities`, so it must not be used after that object is changed or
// destroyed. The same holds for current_format and its camera.
const link::Camera* current_camera(const link::Capabilities& capabilities, const link::State& state) {
    for (const auto& camera : capabilities.cameras)
        if (camera.id == state.camera) return &camera;
    return nullptr;
}

const link::Format* current_format(const link::Camera& camera, const link::State& state) {
    for (const auto& format : camera.formats)
        if (format.width == state.width && format.height == state.height) return &format;
    return nullptr;
}

const std::array<QualityPreset, 3>& quality_presets() {
    static const std::array<QualityPreset, 3> presets{{
        {"Fast", 1920, 1080, 30},
        {"Balanced", 1920, 1080, 60},
        {"Best", 3840, 2160, 60},
    }};
    return presets;
}

bool preset_available(const link::Camera& camera, const QualityPreset& preset) {
    for (const auto& format : camera.formats) {
        // A size match without the wanted rate does not end the search, since a later format may
        // have the same size with other rates.
        if (format.width != preset.width || format.height != preset.height) continue;
        for (std::uint32_t rate : format.fps)
            if (rate == preset.fps) return true;
    }
    return false;
}

bool preset_selected(const link::State& state, const QualityPreset& preset) {
    return state.width == preset.width && state.height == preset.height && state.fps == preset.fps;
}

std::string size_label(std::uint32_t width, std::uint32_t height) {
    // Both sides must match: a picture 2160 high with another width is labelled "2160p".
    if (width == 3840 && height == 2160) return "4K";
    return fmt::format("{}p", height);
}

std::string preset_subtitle(const QualityPreset& preset) {
    return fmt::format("{} · {}", size_label(preset.width, preset.height), preset.fps);
}

std::string preset_unavailable_text(const QualityPreset& preset) {
    return fmt::format("This lens can't film {}.", preset_subtitle(preset));
}

std::optional<link::Control> preset_pick(const link::Camera& camera, const link::State& state,
                                         const QualityPreset& preset) {
    // Checked here as well as by whoever draws the card, so a click on an unavailable card sends
    // nothing.
    if (!preset_available(camera, preset) || preset_selected(state, preset)) return std::nullopt;
    link::Control control;
    control.width = preset.width;
    control.height = preset.height;
    control.fps = preset.fps;
    return control;
}

std::string resolution_label(std::uint32_t width, std::uint32_t height) {
    std::string_view suffix;
    if (width == 640 && height == 480) suffix = " (VGA)";
    else if (width == 1280 && height == 720) suffix = " (720p)";
    else if (width == 1920 && height == 1080) suffix = " (1080p)";
    else if (width == 3840 && height == 2160) suffix = " (4K)";
    return fmt::format("{} × {}{}", width, height, suffix);
}

std::optional<std::uint32_t> nearest_fps(const std::vector<std::uint32_t>& rates, std::uint32_t fps) {
    std::optional<std::uint32_t> best;
    std::uint64_t best_distance = 0;
    for (std::uint32_t rate : rates) {
        // The rates are unsigned, so the smaller is taken from the larger to avoid wrapping round.
        // For 50 among 30 and 60 the distances are 20 and 10, giving 60; for 45 both are 15 and
        // the first listed stays.
        const std::uint64_t distance = rate > fps ? rate - fps : fps - rate;
        if (!best || distance < best_distance) {
            best = rate;
            best_distance = distance;
        }
    }
    return best;
}

std::optional<link::Control> resolution_pick(const link::State& state, const link::Format& format) {
    if (format.width == state.width && format.height == state.height) return std::nullopt;
    link::Control control;
    control.width = format.width;
    control.height = format.height;
    // An empty rate list gives no value, which leaves fps unset while the size is still sent.
    control.fps = nearest_fps(format.fps, state.fps);
    return control;
}

std::vector<std::string> codec_items(const link::Capabilities& capabilities) {
    if (capabilities.codecs.empty()) return {"h264", "hevc"};
    return capabilities.codecs;
}

std::string codec_item_text(std::string_view codec) {
    if (codec == "h264") return "H.264";
    std::string text(codec);
    // Plain ASCII arithmetic, independent of the locale: "hevc" becomes "HEVC" and digits stay as
    // they are.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

SliderRange bitrate_range_mbps(const std::optional<link::Range<std::uint64_t>>& range) {
    // A phone that sends its limits the wrong way round gets the usual range
    // rather than a slider whose clamp has no meaning.
    if (!range || range->min > range->max) return default_bitrate_range;
    // Bits per second to Mbps: 2,000,000 to 60,000,000 becomes 2 to 60. Equal limits pass and give
    // a range of one value.
    return {static_cast<double>(range->min) / 1e6, static_cast<double>(range->max) / 1e6};
}

std::optional<SliderRange> zoom_range(const std::optional<link::Range<double>>& range) {
    if (!range) return std::nullopt;
    // NaN makes every ordering comparison false, so the reversed-range test alone would let it
    // through.
    if (!std::isfinite(range->min) || !std::isfinite(range->max) || range->min > range->max) return std::nullopt;
    return SliderRange{range->min, range->max};
}

double shown_zoom(std::optional<double> drag, double state_zoom, SliderRange range) {
    if (drag) return *drag;
    // std::max would return a NaN given as its first argument, so it is caught before. A zoom
    // above the maximum is shown as it is.
    if (std::isnan(state_zoom)) return range.min;
    return std::max(state_zoom, range.min);
}

std::uint64_t bitrate_bits(double mbps) {
    const double bits = mbps * 1e6;
    // Converting a negative, NaN or too large double to an integer is undefined, so these cases
    // are settled before the cast. 2.5 Mbps passes both tests and gives 2,500,000.
    if (!(bits > 0)) return 0;  // negative and NaN
    // 2^64 is exactly representable; anything at or above it saturates.
    if (bits >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bits);
}

std::optional<double> slider_commit(std::optional<double>& drag, double value, SliderEvent event) {
    // The release is tested along with the hold, so a frame that reports both counts as the end of
    // the drag and returns the value.
    if (event.dragging && !event.drag_ended) {
        drag = value;
        return std::nullopt;
    }
    drag.reset();
    if (event.drag_ended || event.changed) return value;
    return std::nullopt;
}

link::Control bitrate_control(double mbps) {
    link::Control control;
    control.bitrate = bitrate_bits(mbps);
    return control;
}

link::Control zoom_control(double zoom) {
    link::Control control;
    control.zoom = zoom;
    return control;
}

std::optional<link::Control> fps_pick(const link::State& state, std::uint32_t fps) {
    if (fps == state.fps) return std::nullopt;
    link::Control control;
    control.fps = fps;
    return control;
}

std::optional<link::Control> codec_pick(const link::State& state, const std::string& codec) {
    if (codec == state.codec) return std::nullopt;
    link::Control control;
    control.codec = codec;
    return control;
}

std::optional<link::Control> lens_pick(const link::State& state, const link::Camera& camera) {
    if (camera.id == state.camera) return std::nullopt;
    link::Control control;
    control.camera = camera.id;
    return control;
}

// With 317 available, 301 / 3 is 100.33 and each card gets 100; rounding down keeps three cards
// within the width. Below 16 the difference is negative and the result is 0.
float three_card_width(float available) { return std::max(0.0f, std::floor((available - 16.0f) / 3.0f)); }

}  // namespace quorvel::app
