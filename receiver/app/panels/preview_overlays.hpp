#pragma once
// What sits on the phone's picture: the info line with the phone's format
// (bottom left), the badge that says whether other programs get the picture
// and whether a recording runs (top left), and the health pill with the
// latency (top right), which opens the connection-health pop-up. Texts from
// the phone (its codec) are shown as text only.
//
// The texts, the rating and the pill's geometry are plain functions; the
// drawing functions below them paint with the frame's draw list.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "engine/snapshot.hpp"
#include "panels/panel_states.hpp"
#include "panels/stats_ring.hpp"
#include "theme/palette.hpp"

namespace quorvel::media {
class Recorder;
}

namespace quorvel::app {

enum class HealthRating { NotMeasured, Good, Fair, Poor };

// Under 30 ms good, 30 to 80 ms fair, above 80 ms poor.
HealthRating latency_rating(std::optional<double> rtt_ms);
std::string_view rating_word(HealthRating rating);
// The bars lit, counted from the shortest: 3, 2, 1, 0.
int lit_bars(HealthRating rating);
Rgba rating_colour(HealthRating rating);

// "24 ms", or "— ms" before the first measurement.
std::string latency_text(std::optional<double> rtt_ms);
// "Connection stats: latency 24 ms, good".
std::string health_pill_description(std::optional<double> rtt_ms);

// "1920×1080 · 30 fps · H.264 · 12 Mbps".
std::string info_line_text(const link::State& state);

struct StatusBadge {
    std::string text;
    Rgba dot;
};
// "LIVE" (red dot) while the virtual camera is ready, else "PREVIEW ONLY"
// (grey); while recording " · REC mm:ss" is added and the dot is red.
StatusBadge status_badge(const engine::VirtualCameraStatus& camera,
                         std::optional<std::chrono::steady_clock::time_point> recording_since,
                         std::chrono::steady_clock::time_point now);

// The pill's size for a latency text `text_width` wide (semibold 13).
ImVec2 health_pill_size(float text_width);
// The i-th signal bar (0 shortest) of a pill.
ImRect signal_bar_rect(const ImRect& pill, int i);

// Where the overlays go. Each has its corner, 12 in from the video's edges:
// the status badge top left, the health pill top right, the fit button
// bottom right, the info line bottom left. A video rectangle too narrow for
// two of them side by side (a short window, banners above it) stacks them
// instead: the health pill under the badge, the info line over the fit
// button. What then still finds no room inside the 12-point margins, at
// least overlay_gap from everything placed before it, is left out, in this
// order of giving way: the info line, the fit button, the health pill. The
// status badge always stays.
struct OverlaySizes {
    ImVec2 status_badge;
    ImVec2 health_pill;
    ImVec2 fit_button;
    std::optional<ImVec2> info_line;  // only in the live state
};
struct OverlayPlaces {
    ImRect status_badge;
    std::optional<ImRect> health_pill;
    std::optional<ImRect> fit_button;
    std::optional<ImRect> info_line;
};
inline constexpr float overlay_margin = 12;
inline constexpr float overlay_gap = 6;
OverlayPlaces place_overlays(const ImRect& video, const OverlaySizes& sizes);

// The status badge of this frame, from the camera status and the recorder.
StatusBadge current_status_badge(const engine::EngineSnapshot& snapshot, media::Recorder* recorder);

// Each overlay drawn at its place (the rectangle place_overlays gave it).
void draw_info_line(ImDrawList* painter, const ImRect& place, const link::State& state);
void draw_status_badge(ImDrawList* painter, const ImRect& place, const StatusBadge& badge);
void health_pill(const HealthRing& health, const engine::EngineSnapshot& snapshot, ImDrawList* painter,
                 const ImRect& place);

// Measures, places and draws the overlays over a picture in `video`: the
// info line, the status badge, the fit button and the health pill, in that
// order. The fit button's menu sets the preview's fit; the health pill's
// pop-up reads the statistics ring.
void draw_preview_overlays(PreviewState& preview, const HealthRing& health, media::Recorder* recorder,
                           const engine::EngineSnapshot& snapshot, ImDrawList* painter, const ImRect& video);

}  // namespace quorvel::app
