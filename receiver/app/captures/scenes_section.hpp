#pragma once
// The Scenes section's row of equal slots: a chip for each saved scene (a
// click applies it, its context menu updates, renames or deletes it) and a
// "Save current" slot for each empty one, with the inline rename editor.
// Every change to the list goes through the engine, which saves it.

#include <cstddef>
#include <optional>

#include "captures/scene_key.hpp"
#include "captures/strip.hpp"
#include "engine/engine_api.hpp"
#include "engine/snapshot.hpp"

namespace quorvel::app {

// What the slots act on: the strip's block, the Effects tab's edit still
// waiting to be saved, and the engine, which saves every change to the list.
struct SceneTarget {
    StripState& strip;
    std::optional<Effects>& pending_effects;
    engine::EngineApi& engine;
};

void show_scenes_section(const SceneTarget& target, const SceneSlots& slots, float chip_width, float spacing,
                         const std::optional<SceneKey>& key, const std::optional<LiveCamera>& live);

// Sends the scene fitted to the phone, applies its effects (dropping an
// effects edit still waiting, so it cannot be committed over them) and
// marks the slot applied, its baseline to be taken once the phone settled.
void apply_scene(const SceneTarget& target, const Scene& scene, std::size_t slot, const LiveCamera& live);

// Saves the live settings as "Scene {slot + 1}" into an empty slot, marks it
// applied with the live key as its baseline, and opens its rename editor.
void save_scene_to_slot(const SceneTarget& target, std::size_t slot, const LiveCamera& live, const SceneKey& key);

// The chip menu's three edits.
void update_scene(const SceneTarget& target, std::size_t slot, const std::string& name, const LiveCamera& live,
                  const std::optional<SceneKey>& key);
void delete_scene(const SceneTarget& target, std::size_t slot);
// Stores `name` as slot `slot`'s name; a slot emptied meanwhile stays empty.
void rename_scene(engine::EngineApi& engine, std::size_t slot, const std::string& name);

}  // namespace quorvel::app
