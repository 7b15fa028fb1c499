#pragma once
// The first-run guide: three steps (get the app, pair the phone, pick the
// virtual camera in a video program) in a modal dialog. It opens at start-up
// until the user has been through it once, and the top bar's "Guide" button
// opens it again at its first step.
//
// Step 2 makes a QR offer of its own while no pairing is under way and the
// engine is not connecting to a phone (a phone that has just paired is
// connected to at once), and the offer lives only while that step shows with
// no phone connected: leaving the step, closing the guide or a phone
// connecting withdraws it, but never an offer or code pairing the guide did
// not make. Closing the guide in any
// way marks the user onboarded, changing only that one setting in the
// engine's own copy, so that nothing else applied in the same frame is undone.
//
// The host runs one guide frame as: begin_guide_frame, the modal with
// guide_window inside (an outside click or Escape sets `close`), then
// end_guide_frame. The guide's state is its own GuideState.

#include <cstddef>
#include <optional>

#include "engine/engine_api.hpp"
#include "engine/snapshot.hpp"
#include "screens/screen_states.hpp"

namespace quorvel::app {

inline constexpr std::size_t guide_steps = 3;
// The get-the-app address: in full for the QR code, short for reading.
inline constexpr const char* get_app_address = "https://quorvel.app/get";
inline constexpr const char* get_app_address_short = "quorvel.app/get";

struct GuideFrame {
    std::size_t step = 0;                 // the step shown, at most 2
    bool close = false;                   // set by "Skip guide", "Done", Escape or an outside click
    std::optional<std::size_t> new_step;  // set by "Back" and "Next"
    bool show_install_script = false;     // set by step 3's install help
};

// Before the dialog: the step to show, and the guide's own offer withdrawn
// when the step shown is not the pairing step.
GuideFrame begin_guide_frame(GuideState& guide, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot);
// After the dialog: the new step, or the close with its onboarding.
void end_guide_frame(GuideState& guide, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot,
                     const GuideFrame& frame);

// What step 2 shows this frame; asking for it makes or withdraws the guide's
// own offer as the step's rules say.
enum class GuidePairingBlock { Connected, Offer, CodePairing, WaitingForOffer };
GuidePairingBlock guide_pairing_block(GuideState& guide, engine::EngineApi& engine,
                                      const engine::EngineSnapshot& snapshot);

// Step 3's block for the virtual camera's state.
enum class GuideCameraBlock { Ready, Stopped, Starting, NotSetUp, InUse };
GuideCameraBlock guide_camera_block(const engine::VirtualCameraStatus& status);

// The dialog's content at `frame.step`, 500 points wide; what the user asks
// for goes into `frame`. `closes_to_tray`: closing the window leaves the
// program running in the tray (a tray exists and the setting asks for it);
// step 3 says so only then.
void guide_window(GuideFrame& frame, GuideState& guide, engine::EngineApi& engine,
                  const engine::EngineSnapshot& snapshot, bool closes_to_tray);

}  // namespace quorvel::app
