#pragma once
// Scene: a saved preset of the camera controls asked of the phone and the
// picture effects applied here. Settings hold exactly four slots, each a
// scene or empty, after every load.
//
// Reading the slots never fails a settings file: a list that cannot be used
// as a whole gives the default slots, and the rest of the file still counts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/effects.hpp"
#include "storage/json_reader.hpp"
#include "storage/json_writer.hpp"

namespace quorvel {

struct Scene {
    std::string name = "Scene";
    std::string position = "back";
    std::string lens = "wide";
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint32_t fps = 30;
    std::string codec = "h264";
    std::uint64_t bitrate = 8000000;
    double zoom = 1.0;
    bool mirror = false;
    bool torch = false;
    bool stabilization = true;
    Effects effects;

    friend bool operator==(const Scene&, const Scene&) = default;
};

using SceneSlots = std::vector<std::optional<Scene>>;

inline constexpr std::size_t scene_slot_count = 4;

// "Meeting", "Streaming", "Low light" and an empty slot.
SceneSlots default_scenes();

// The "scenes" member: four slots, or the default slots when the value is not
// a usable list. Each scene's effects come out normalised.
SceneSlots scene_slots_or_default(const JsonValue& value);

// Writes the slots as the next value: an array of scene objects and nulls.
void write_scene_slots(JsonWriter& writer, const SceneSlots& slots);

}  // namespace quorvel
