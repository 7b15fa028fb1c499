#pragma once
// The read-only strip along the bottom of the main window: the session's
// figures (round trip, battery, skipped frames), warnings about the phone
// (heat, a paused camera) and about this computer (decoding cannot keep up),
// and at the right end the virtual camera's state. It changes nothing.
// Texts from the phone (its thermal level) are shown as text only.
//
// The items are made from the snapshot by a plain function; drawing lays
// them out left to right and the camera's item from the right edge.

#include <optional>
#include <string>
#include <vector>

#include "engine/snapshot.hpp"
#include "theme/palette.hpp"

namespace quorvel::app {

struct StatusItem {
    std::string text;
    Rgba colour;
    std::optional<std::string> tooltip;
    friend bool operator==(const StatusItem&, const StatusItem&) = default;
};

inline constexpr float status_bar_gap = 18;

// The items left of the camera's, in order: the figures joined by " · "
// (only when there is one), the heat label, the paused label, the overload
// warning.
std::vector<StatusItem> status_bar_items(const engine::EngineSnapshot& snapshot);

// The virtual camera's dot and text, e.g. "Virtual camera ready · 1920 × 1080"
// in `good` with the applied output size.
StatusItem virtual_camera_item(const engine::EngineSnapshot& snapshot);

}  // namespace quorvel::app
