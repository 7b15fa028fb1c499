#pragma once
// Fitting a saved scene to what the connected phone offers: its camera by
// position and lens (else the camera in use), the nearest picture size and
// frame rate that camera lists, a codec it knows, and bitrate and zoom held
// inside its ranges. The result is the one control message a chip click
// sends; nothing here talks to the phone.

#include "link/messages.hpp"
#include "storage/scene.hpp"

namespace quorvel::app {

// `current` is the camera the phone uses now (the one its State names).
// Distances between sizes are summed in 64 bits, so sizes near the top of
// the 32-bit range cannot wrap round and make a far format look near. A
// range whose ends are reversed (or, for zoom, not numbers) is not used:
// the bitrate then goes as the scene has it and no zoom is sent.
link::Control fit_scene(const Scene& scene, const link::Capabilities& capabilities, const link::State& state,
                        const link::Camera& current);

}  // namespace quorvel::app
