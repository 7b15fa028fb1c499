#pragma once
// What the camera controls show and send, as plain functions of the phone's
// capabilities and state: the current camera and format, the quality
// presets, the resolution list with its frame-rate rule, the codec items, the
// slider ranges and the one Control record each change sends. The drawing in
// camera_tab.cpp, lens_selector.cpp and settings_rows.cpp only calls these.
//
// Everything here comes from the phone, so nothing may assume it is sane: a
// reversed or non-finite range never reaches a slider (the bitrate falls back
// to the usual range, the zoom row is hidden), and a bitrate converts to bits
// per second without overflow.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/messages.hpp"

namespace quorvel::app {

// The camera whose id the phone reports as in use (first match), if any.
const link::Camera* current_camera(const link::Capabilities& capabilities, const link::State& state);
// The first format of `camera` at the phone's current size, if any.
const link::Format* current_format(const link::Camera& camera, const link::State& state);

struct QualityPreset {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t fps;
};
// "Fast" 1080p 30, "Balanced" 1080p 60, "Best" 4K 60.
const std::array<QualityPreset, 3>& quality_presets();
// Some format has exactly the preset's size and lists its frame rate.
bool preset_available(const link::Camera& camera, const QualityPreset& preset);
bool preset_selected(const link::State& state, const QualityPreset& preset);
// "4K" for exactly 3840 x 2160, else "{height}p" (presets, scenes).
std::string size_label(std::uint32_t width, std::uint32_t height);
// "1080p · 30".
std::string preset_subtitle(const QualityPreset& preset);
// The hover text of an unavailable card: "This lens can't film 4K · 60.".
std::string preset_unavailable_text(const QualityPreset& preset);
// What a click on the card sends: nothing when it is unavailable or already selected.
std::optional<link::Control> preset_pick(const link::Camera& camera, const link::State& state,
                                         const QualityPreset& preset);

// "1920 × 1080 (1080p)", "1440 × 1080".
std::string resolution_label(std::uint32_t width, std::uint32_t height);
// The rate nearest to `fps`; the earliest wins a tie. None for an empty list.
std::optional<std::uint32_t> nearest_fps(const std::vector<std::uint32_t>& rates, std::uint32_t fps);
// A pick of `format` in the resolution list: nothing for the current size,
// else width, height and (when the format lists rates) the nearest rate.
std::optional<link::Control> resolution_pick(const link::State& state, const link::Format& format);

// The phone's codecs, or "h264" and "hevc" when it lists none.
std::vector<std::string> codec_items(const link::Capabilities& capabilities);
// "H.264" for "h264", else the name with ASCII letters upper-cased.
std::string codec_item_text(std::string_view codec);

struct SliderRange {
    double min = 0;
    double max = 0;
    friend bool operator==(const SliderRange&, const SliderRange&) = default;
};
// The usual bitrate range, in Mbps, for a phone that gives none (or a broken one).
inline constexpr SliderRange default_bitrate_range{2, 60};
// The phone's range divided by 1,000,000; a reversed range falls back.
SliderRange bitrate_range_mbps(const std::optional<link::Range<std::uint64_t>>& range);
// The camera's zoom range, or none (no row) when absent, reversed or not finite.
std::optional<SliderRange> zoom_range(const std::optional<link::Range<double>>& range);
// The zoom the row shows: the drag value, else the state's zoom raised to the minimum.
double shown_zoom(std::optional<double> drag, double state_zoom, SliderRange range);
// Mbps to bits per second: fraction dropped, negative or NaN gives 0, saturating.
std::uint64_t bitrate_bits(double mbps);

// What a slider did this frame, as the drag rule needs it.
struct SliderEvent {
    bool changed = false;     // the value changed this frame
    bool dragging = false;    // the knob is held
    bool drag_ended = false;  // the knob was let go this frame
};
// The drag rule of the phone's sliders. While the knob is held, `drag` takes
// the value and nothing is sent; when it is let go, or the value changed
// without a drag (a click on the track, the keyboard), `drag` clears and the
// value is returned for sending. `drag` is also cleared whenever the knob is
// not held, so a value can never outlive its drag.
std::optional<double> slider_commit(std::optional<double>& drag, double value, SliderEvent event);

// The single-key records the controls send.
link::Control bitrate_control(double mbps);
link::Control zoom_control(double zoom);
// Nothing when `fps` / `codec` is what the phone already uses.
std::optional<link::Control> fps_pick(const link::State& state, std::uint32_t fps);
std::optional<link::Control> codec_pick(const link::State& state, const std::string& codec);
// Nothing when `camera` is the one in use.
std::optional<link::Control> lens_pick(const link::State& state, const link::Camera& camera);

// Cards in rows of three: floor((available - 16) / 3), never below 0.
float three_card_width(float available);

}  // namespace quorvel::app
