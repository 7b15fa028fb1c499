/*
 * Converts the list of scene slots to and from JSON. Reading runs from the whole list down to
 * single fields, and a breach at any depth travels back up as an empty result, upon which the
 * built-in scenes replace the entire list. Writing produces the object form with the same keys
 * that reading looks up. No state is kept between calls.
 */
#include "storage/scene.hpp"

#include <cmath>

#include "storage/effects_json.hpp"

namespace quorvel {
namespace {

// The position in this table is the case number in read_scene_field and also the place of the
// field in the array form. Inserting a key in the middle therefore shifts both; a key without a
// matching case makes every scene that holds it fail.
constexpr std::string_view scene_keys[] = {"name",    "position", "lens",  "width",  "height",
                                           "fps",     "codec",    "bitrate", "zoom", "mirror",
                                           "torch",   "stabilization", "effects"};
constexpr std::size_t scene_field_count = std::size(scene_keys);

bool read_text(const JsonValue& value, std::string& out) {
    if (!value.is_string()) return false;
    out = value.text;
    return true;
}

// `convert` returns an optional; `out` is assigned only when it holds a value, so a failed
// conversion leaves the field as it was.
template <typename T, typename Convert>
bool read_with(const JsonValue& value, T& out, Convert convert) {
    auto converted = convert(value);
    if (!converted) return false;
    out = *converted;
    return true;
}

// Reads field `index` of the table order into `scene`; false on a breach.
bool read_scene_field(std::size_t index, const JsonValue& value, Scene& scene) {
    switch (index) {
    case 0: return read_text(value, scene.name);
    case 1: return read_text(value, scene.position);
    case 2: return read_text(value, scene.lens);
    case 3: return read_with(value, scene.width, [](const JsonValue& v) { return v.as_u32(); });
    case 4: return read_with(value, scene.height, [](const JsonValue& v) { return v.as_u32(); });
    case 5: return read_with(value, scene.fps, [](const JsonValue& v) { return v.as_u32(); });
    case 6: return read_text(value, scene.codec);
    case 7: return read_with(value, scene.bitrate, [](const JsonValue& v) { return v.as_u64(); });
    case 8: return read_with(value, scene.zoom, [](const JsonValue& v) { return v.as_f64(); });
    case 9: return read_with(value, scene.mirror, [](const JsonValue& v) { return v.as_bool(); });
    case 10: return read_with(value, scene.torch, [](const JsonValue& v) { return v.as_bool(); });
    case 11: return read_with(value, scene.stabilization, [](const JsonValue& v) { return v.as_bool(); });
    case 12: return read_with(value, scene.effects, [](const JsonValue& v) { return read_effects(v); });
    }
    return false;
}

// Fields that are absent keep the defaults of a fresh Scene, and unknown keys of an object are
// ignored. A field that is present but unreadable fails the whole scene.
std::optional<Scene> read_scene(const JsonValue& value) {
    Scene scene;
    if (value.is_object()) {
        for (std::size_t i = 0; i < scene_field_count; ++i)
            if (const JsonValue* field = value.last_member(scene_keys[i]))
                if (!read_scene_field(i, *field, scene)) return std::nullopt;
        return scene;
    }
    if (value.is_array()) {
        // The array form is positional and may be short: two strings set name and position and
        // leave the other eleven fields at their defaults. A fourteenth item has no field and is
        // refused.
        if (value.items.size() > scene_field_count) return std::nullopt;
        for (std::size_t i = 0; i < value.items.size(); ++i)
            if (!read_scene_field(i, value.items[i], scene)) return std::nullopt;
        return scene;
    }
    return std::nullopt;
}

std::optional<SceneSlots> read_slots(const JsonValue& value) {
    if (!value.is_array()) return std::nullopt;
    SceneSlots slots;
    for (const JsonValue& item : value.items) {
        if (item.is_null()) {
            // A null stays in the list as an empty slot, so the scenes after it keep their
            // positions.
            slots.emplace_back();
            continue;
        }
        auto scene = read_scene(item);
        // One bad scene discards the good ones as well; the caller never sees a partial list.
        if (!scene) return std::nullopt;
        slots.push_back(std::move(*scene));
    }
    return slots;
}

// The keys are spelled out here a second time and must match scene_keys: under a different name a
// field would be skipped on reading and silently fall back to its default.
void write_scene(JsonWriter& writer, const Scene& scene) {
    writer.begin_object();
    write_str_field(writer, "name", scene.name);
    write_str_field(writer, "position", scene.position);
    write_str_field(writer, "lens", scene.lens);
    write_unsigned_field(writer, "width", scene.width);
    write_unsigned_field(writer, "height", scene.height);
    write_unsigned_field(writer, "fps", scene.fps);
    write_str_field(writer, "codec", scene.codec);
    write_unsigned_field(writer, "bitrate", scene.bitrate);
    writer.key("zoom");
    // null would make the reader drop every scene; a zoom that is not finite is stored as the default.
    writer.f64_value(std::isfinite(scene.zoom) ? scene.zoom : Scene{}.zoom);
    write_bool_field(writer, "mirror", scene.mirror);
    write_bool_field(writer, "torch", scene.torch);
    write_bool_field(writer, "stabilization", scene.stabilization);
    writer.key("effects");
    write_effects(writer, scene.effects);
    writer.end_object();
}

}  // namespace

// This list is returned without the resizing and effect normalising that a list read from JSON
// gets, so its length and values have to be right as written here.
SceneSlots default_scenes() {
    Scene meeting;
    meeting.name = "Meeting";
    meeting.effects.look = Look::Studio;

    Scene streaming;
    streaming.name = "Streaming";
    streaming.effects.look = Look::Vivid;
    streaming.bitrate = 12000000;
    streaming.fps = 60;

    Scene low_light;
    low_light.name = "Low light";
    low_light.effects.brightness = 0.2f;
    low_light.effects.contrast = -0.05f;
    low_light.stabilization = false;

    return {meeting, streaming, low_light, std::nullopt};
}

// Only an unreadable value brings the defaults back. An empty array is a valid list and gives
// slots that are all empty.
SceneSlots scene_slots_or_default(const JsonValue& value) {
    std::optional<SceneSlots> read = read_slots(value);
    if (!read) return default_scenes();
    SceneSlots slots = std::move(*read);
    // Surplus slots at the end are dropped and missing ones are added empty, so a list read from
    // JSON always has scene_slot_count entries.
    slots.resize(scene_slot_count);
    for (auto& slot : slots)
        if (slot) slot->effects = normalise_effects(slot->effects);
    return slots;
}

void write_scene_slots(JsonWriter& writer, const SceneSlots& slots) {
    writer.begin_array();
    for (const auto& slot : slots) {
        if (slot)
            write_scene(writer, *slot);
        else
            writer.null_value();
    }
    writer.end_array();
}

}  // namespace quorvel
