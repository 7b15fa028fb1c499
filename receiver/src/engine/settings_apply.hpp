#pragma once
// How edited settings meet the engine's own. The Settings window edits a copy
// that may be stale by the time it is applied (effects, scenes and the last
// phone change meanwhile elsewhere), so only the fields that window edits are
// taken from it.

#include "storage/settings.hpp"

namespace quorvel::engine {

// `current` with the Settings window's fields taken from `edited`, and
// `onboarded` once either is onboarded.
Settings settings_window_fields(const Settings& current, const Settings& edited);

// A change of any of these rebuilds the output: size, rate, decoder, device.
bool output_differs(const Settings& a, const Settings& b);

}  // namespace quorvel::engine
