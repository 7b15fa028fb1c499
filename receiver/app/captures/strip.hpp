#pragma once
// The bottom strip's frame: the Capture and Scenes sections side by side from
// 1000 points of width on, one above the other when narrower, each with its
// heading row; the live scene key the chips compare against; and the two
// small pieces the sections share, the "See all" link and the snapshot
// button. show_strip itself is declared with the other screens.

#include <optional>

#include "captures/scene_key.hpp"
#include "captures/strip_state.hpp"
#include "engine/engine_api.hpp"
#include "engine/snapshot.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {

// The phone's camera state, the frame's snapshot and the announced camera
// that the state names; exists exactly when the live key does.
struct LiveCamera {
    const link::State& state;
    const link::Capabilities& capabilities;
    const link::Camera& camera;
    const engine::EngineSnapshot& snapshot;
};

// The live camera of a snapshot: a session, a camera state and a camera of
// that id among those the phone announced (the first such).
std::optional<LiveCamera> live_camera(const engine::EngineSnapshot& snapshot);

// Recording is possible once the phone has sent video.
bool can_record(const engine::EngineSnapshot& snapshot);

void capture_section_frame(StripState& strip, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot,
                           float width);
// `pending_effects` is the Effects tab's edit still waiting to be saved, which a scene applied drops.
void scenes_section_frame(StripState& strip, std::optional<Effects>& pending_effects, engine::EngineApi& engine,
                          const engine::EngineSnapshot& snapshot, float width);

// "See all": a click asks for the recordings folder to be created (a failure
// ignored) and opened, which the strip's housekeeping does after the frame.
Response see_all_link();
// The 40 x 40 snapshot icon button, disabled (dimmed, not clickable) unless `enabled`.
Response snapshot_button(bool enabled);

}  // namespace quorvel::app
