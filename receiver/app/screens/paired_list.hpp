#pragma once
// The "Paired phones" section of the Settings window: every phone paired
// with this computer, each with "Forget", and "Pair a phone" below them.
// Forgetting acts at once (no Apply, no confirmation): the engine removes the
// phone from the paired phones and ends a session that still trusts it.
// The list is the frame's snapshot, sorted by name; nothing is kept.

#include <vector>

#include "engine/engine_api.hpp"
#include "link/paired_store.hpp"

namespace quorvel::app {

// By name in byte order ("Beta" before "alpha"); equal names keep their order.
std::vector<link::PairedPhone> sorted_paired_phones(std::vector<link::PairedPhone> phones);

// The list, then "Pair a phone", which closes the Settings window (through
// `settings_open`) and makes a new QR offer.
void paired_phones_list(engine::EngineApi& engine, const std::vector<link::PairedPhone>& paired, bool& settings_open);

}  // namespace quorvel::app
