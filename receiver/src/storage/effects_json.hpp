#pragma once
// The JSON forms of Effects, Look, Background and CaptureFormat.
//
// The writer never writes a value its reader would refuse: a non-finite
// adjustment is written as the value the reader would make of it (NaN as 0,
// the infinities as -1 and 1) and the background as BackgroundConfig makes it.

#include "storage/effects.hpp"
#include "storage/json_writer.hpp"

namespace quorvel {

// Writes `effects` as the next value: look, brightness, contrast, saturation,
// temperature, background (an object whose first key is "mode").
void write_effects(JsonWriter& writer, const Effects& effects);

}  // namespace quorvel
