#pragma once
// Where the phone's picture goes in the preview: the fit that applies this
// frame, the room kept for the lens row and the bottom strip, the video
// rectangle, and the part of the preview texture that holds the phone's
// picture. The output pipeline letterboxes the phone's picture into the
// output's shape, so fitting the height of a portrait picture means cutting
// those borders off again when the texture is drawn.
//
// Everything here is arithmetic on the frame's snapshot, apart from the fit
// button and its menu at the end, so tests check it without a window.

#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "engine/snapshot.hpp"
#include "panels/panel_states.hpp"

namespace quorvel::app {

enum class FitAxis { Width, Height };

// The phone's picture as it will be seen: height / width when the stream is
// turned a quarter (rotation mod 180 is 90), else width / height; none before
// the phone has described its stream.
std::optional<float> video_aspect(const std::optional<link::StreamFormat>& format);

FitAxis effective_fit(PreviewFit choice, const engine::EngineSnapshot& snapshot);

// "Fit width" / "Fit height", prefixed with "Auto · " while the choice is Auto.
std::string fit_label(PreviewFit choice, FitAxis axis);

// The height the bottom strip will take at a panel width, so the video
// leaves it room (the strip's own tile arithmetic, in single floats).
float strip_reserve(float panel_width);

inline constexpr float lens_row_reserve = 60;
inline constexpr float video_min_height = 120;
inline constexpr float video_gap = 12;
inline constexpr float video_radius = 14;

// The video rectangle inside `panel`: the whole box when `whole_box` (a
// session has frames and the fit is height), otherwise the output's aspect
// fitted into the box; centred horizontally, at the panel's top.
ImRect video_rect(const ImRect& panel, float lens_reserve, float strip_reserve, float output_aspect, bool whole_box);

// Output width / height, a height of 0 counting as 1.
float output_aspect(const Settings& settings);

struct PictureCrop {
    ImRect image;  // where the texture is drawn
    ImVec2 uv0{0, 0}, uv1{1, 1};
    float rounding = video_radius;
};

// The picture inside the video rectangle: for fit width the whole texture
// fills it; for fit height the phone's picture (`source_aspect`) is fitted
// into it and the output's borders are cut off the texture.
PictureCrop picture_crop(const ImRect& video, FitAxis fit, float source_aspect, float output_aspect);

// The fit button's size for its label (13 points, plus 38).
ImVec2 fit_button_size(PreviewFit choice, const engine::EngineSnapshot& snapshot);
// The fit button at `place` (over the picture's bottom right, see
// place_overlays) and the menu it opens; a pick changes the application's
// choice from the next frame on.
void fit_button(PreviewFit& choice, const engine::EngineSnapshot& snapshot, ImDrawList* painter, const ImRect& place);

}  // namespace quorvel::app
