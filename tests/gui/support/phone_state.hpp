#pragma once
// A phone streaming to the receiver, as the screens see it through the
// engine's snapshot: one fixed, plausible phone that the GUI suites share,
// so that each suite changes only the fields its case is about.
//
// The phone "Pixel" has a back camera "Wide" (id "back": zoom 1 to 10,
// torch and stabilization, 1920 x 1080 at 30 and 60 fps, 1280 x 720 at 24
// and 30, 3840 x 2160 at 30) and a front camera "Front" (1280 x 720 at 30),
// offers H.264 and HEVC and no sound, and reports the back camera at 1920 x
// 1080, 30 fps, H.264, 8 Mbit/s, zoom 1, battery 80 %, with its stream
// described in the same format.

#include <cstdint>

#include "engine/snapshot.hpp"

namespace quorvel::testing {

// The session after `frames` frames (about 33 kB each).
engine::SessionView streaming_phone(std::uint64_t frames = 100);

// A user past the first-run guide, the virtual camera ready, and that session.
engine::EngineSnapshot streaming_snapshot(std::uint64_t frames = 100);

}  // namespace quorvel::testing
