#pragma once
// The JSON forms of Effects, Look, Background and CaptureFormat.
//
// The readers are lenient where a bad value must not spoil the rest of the
// file: an unknown look name is "none", a background that cannot be read is
// Off, and only a look or adjustment of the wrong kind fails an Effects value.
// Inside these values a repeated key keeps its last value.
//
// The writer never writes a value its reader would refuse: a non-finite
// adjustment is written as the value the reader would make of it (NaN as 0,
// the infinities as -1 and 1) and the background as BackgroundConfig makes it.

#include "storage/effects.hpp"
#include "storage/json_reader.hpp"
#include "storage/json_writer.hpp"

namespace quorvel {

// Writes `effects` as the next value: look, brightness, contrast, saturation,
// temperature, background (an object whose first key is "mode").
void write_effects(JsonWriter& writer, const Effects& effects);

// A look name, or an object of one key whose value is null; an unknown name
// gives Look::None. Empty for any other form.
std::optional<Look> read_look(const JsonValue& value);

// The object form {"mode": ...} or the array form [mode, fields...]; anything
// it cannot read gives Off. The result has passed BackgroundConfig::from_effects.
Background read_background(const JsonValue& value);

// The object form or an array of up to six fields; adjustments are not
// clamped here. Empty when the value is not usable effects.
std::optional<Effects> read_effects(const JsonValue& value);

// Adjustments clamped to [-1, 1] (NaN becomes 0) and the background checked.
Effects normalise_effects(Effects effects);

// The root "effects" member: the effects it holds, normalised, or the
// defaults when it does not hold usable effects.
Effects effects_or_default(const JsonValue& value);

// "mp4" or "mkv", or an object of one such key whose value is null.
std::optional<CaptureFormat> read_capture_format(const JsonValue& value);

}  // namespace quorvel
