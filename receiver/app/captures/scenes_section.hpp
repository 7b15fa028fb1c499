#pragma once
// The Scenes section's row of equal slots: a chip for each saved scene (a
// click applies it, its context menu updates, renames or deletes it) and a
// "Save current" slot for each empty one, with the inline rename editor.
// Every change to the list goes through the engine, which saves it.

#include <cstddef>
#include <optional>

#include "engine/snapshot.hpp"
#include "captures/scene_key.hpp"
#include "captures/strip.hpp"

namespace quorvel::app {

class ReceiverApp;

void show_scenes_section(ReceiverApp& app, const engine::EngineSnapshot& snapshot, const SceneSlots& slots,
                         float chip_width, float spacing, const std::optional<SceneKey>& key,
                         const std::optional<LiveCamera>& live);

// Sends the scene fitted to the phone, applies its effects (dropping an
// effects edit still waiting, so it cannot be committed over them) and
// marks the slot applied, its baseline to be taken once the phone settled.
void apply_scene(ReceiverApp& app, const Scene& scene, std::size_t slot, const LiveCamera& live);

// Saves the live settings as "Scene {slot + 1}" into an empty slot, marks it
// applied with the live key as its baseline, and opens its rename editor.
void save_scene_to_slot(ReceiverApp& app, std::size_t slot, const LiveCamera& live, const SceneKey& key);

// The chip menu's three edits.
void update_scene(ReceiverApp& app, std::size_t slot, const std::string& name, const LiveCamera& live,
                  const std::optional<SceneKey>& key);
void delete_scene(ReceiverApp& app, std::size_t slot);
// Stores `name` as slot `slot`'s name; a slot emptied meanwhile stays empty.
void rename_scene(ReceiverApp& app, std::size_t slot, const std::string& name);

}  // namespace quorvel::app
