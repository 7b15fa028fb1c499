#pragma once
// The row of camera controls under the video: a segmented choice of the
// phone's cameras (lenses) and, at the row's right end, icon toggles for the
// phone's light, mirroring and microphone. Like the camera tab, every
// control shows the phone's reported State and a change sends one Control
// record; a toggle flips only when a later State reports the new value.
//
// The row exists only while the phone's current camera is among its listed
// cameras; the preview panel places it and leaves its room empty otherwise.

#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "engine/snapshot.hpp"
#include "theme/fonts.hpp"

namespace quorvel::engine {
class EngineApi;
}

namespace quorvel::app {

class WindowControl;

struct LensRow {
    std::vector<std::string> labels;  // every camera's name, in the phone's order
    std::size_t selected = 0;         // the current camera
    bool torch_available = false;     // the current camera has the feature "torch"
    // The phone can send sound and this system has a microphone output for
    // other programs (the snapshot has no microphone error).
    bool mic_available = false;
};

// The row's inputs, or none when the row is not drawn (no session, no State,
// no cameras, or the current camera not among them).
std::optional<LensRow> lens_row_for(const engine::EngineSnapshot& snapshot);

// Whether the toggles show their labels in a row `width` wide:
// width >= n x 112 + 8 + sum(label + 28) + 24, n the toggles shown.
bool lens_row_fits(float width, const LensRow& row, const TextMeasurer& measurer);

// The width the lens control and the toggles take with the toggles' icons
// alone: 8 + sum(label + 28) + n x 48.
float lens_row_least_width(const LensRow& row, const TextMeasurer& measurer);

inline constexpr const char* mic_blocked_hover =
    "Blocked on the phone. Allow the microphone for Quorvel in the phone's Settings.";
inline constexpr const char* mic_use_hover = "Use the phone's microphone as \"Quorvel Microphone\" in other apps";

// The lens choice, then the toggles from the row's right end, in the current
// area (the preview's lens row region). `window` repaints the level meter.
void lens_selector(const LensRow& row, const link::Capabilities& capabilities, const link::State& state,
                   engine::EngineApi& engine, const WindowControl& window, bool room_for_labels);
// "Light" (with a torch), "Mirror" and "Mic" (when available), drawn in that
// order from the right end leftwards.
void preview_toggles(const LensRow& row, bool room_for_labels, const link::State& state, engine::EngineApi& engine,
                     const WindowControl& window);

// The whole row in the region min..max: nothing when lens_row_for gives none.
// A region narrower than the row's least width (a small video) widens about
// its middle as far as `left`..`right` allow, so that the toggles never lie
// over the lens control.
void show_lens_row(engine::EngineApi& engine, const WindowControl& window, const engine::EngineSnapshot& snapshot,
                   ImVec2 min, ImVec2 max, float left, float right);

}  // namespace quorvel::app
