/*
 * Turns the settings record into JSON text and back. Parsing first builds a JSON tree from the
 * text, then starts from a default record and overwrites the fields the tree supplies. Object keys
 * and array positions both lead to the same field index, which one switch maps to a member and a
 * kind check. Ranges are checked once at the end, after either form. Writing names the fields
 * directly and shares no table with reading, so the two sides must be kept in step by hand.
 */
#include "storage/settings.hpp"

#include <cmath>

#include "storage/effects_json.hpp"
#include "storage/json_writer.hpp"

namespace quorvel {
namespace {

// The position of a name here is its index in read_field and its place in the array form. A new
// field needs its name, its case and its line in serialize_settings; moving a name without its
// case would load values into the wrong member.
constexpr std::string_view settings_keys[] = {
    "width",     "height",       "fps",      "hw_decode",     "device",         "auto_connect",
    "last_phone", "last_phone_id", "close_to_tray", "onboarded", "effects",     "captures_dir",
    "capture_format", "scenes",   "mic_auto", "mic_gain_db",
};
constexpr std::size_t settings_field_count = std::size(settings_keys);

std::string_view kind_name(const JsonValue& value) {
    switch (value.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return "a boolean";
    case JsonValue::Kind::Unsigned: return "an integer";
    case JsonValue::Kind::Negative: return "a negative integer";
    case JsonValue::Kind::Float: return "a floating point number";
    case JsonValue::Kind::String: return "a string";
    case JsonValue::Kind::Array: return "a sequence";
    case JsonValue::Kind::Object: return "a map";
    }
    return "a value";
}

Result<void> wrong(const JsonValue& value, std::string_view expected) {
    return fail("invalid type: {}, expected {}", kind_name(value), expected);
}

// Takes the result of a conversion already tried: an empty `read` means the value was refused, and
// `value` then serves to name the kind that was found. `out` is untouched on failure.
template <typename T>
Result<void> take(std::optional<T> read, T& out, const JsonValue& value, std::string_view expected) {
    if (!read) return wrong(value, expected);
    out = std::move(*read);
    return {};
}

// null is a legal value here and clears the field. An empty string is kept as a present value, not
// turned into an absent one.
Result<void> read_optional_text(const JsonValue& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (!value.is_string()) return wrong(value, "a string");
    out = value.text;
    return {};
}

// Reads field `index` of the declaration order into `settings`.
Result<void> read_field(std::size_t index, const JsonValue& value, Settings& s) {
    switch (index) {
    case 0: return take(value.as_u32(), s.width, value, "u32");
    case 1: return take(value.as_u32(), s.height, value, "u32");
    case 2: return take(value.as_u32(), s.fps, value, "u32");
    case 3: return take(value.as_bool(), s.hw_decode, value, "a boolean");
    case 4: return take(value.is_string() ? std::optional(value.text) : std::nullopt, s.device, value, "a string");
    case 5: return take(value.as_bool(), s.auto_connect, value, "a boolean");
    case 6: return read_optional_text(value, s.last_phone);
    case 7: return read_optional_text(value, s.last_phone_id);
    case 8: return take(value.as_bool(), s.close_to_tray, value, "a boolean");
    case 9: return take(value.as_bool(), s.onboarded, value, "a boolean");
    case 10: s.effects = effects_or_default(value); return {};
    case 11: return read_optional_text(value, s.captures_dir);
    case 12: return take(read_capture_format(value), s.capture_format, value, "`mp4` or `mkv`");
    case 13: s.scenes = scene_slots_or_default(value); return {};
    case 14: return take(value.as_bool(), s.mic_auto, value, "a boolean");
    case 15: return take(value.as_f32(), s.mic_gain_db, value, "f32");
    }
    return {};
}

// A hand-edited size or rate feeds the output's arithmetic and allocations.
void bound_output(Settings& s) {
    // Each value is judged on its own: width 1 with height 720 loads as 1920 x 720. The limits
    // themselves are accepted, so a side of 2 or 7680 stays.
    const Settings defaults;
    if (s.width < min_output_side || s.width > max_output_side) s.width = defaults.width;
    if (s.height < min_output_side || s.height > max_output_side) s.height = defaults.height;
    if (s.fps < min_output_fps || s.fps > max_output_fps) s.fps = defaults.fps;
}

}  // namespace

Result<Settings> Settings::deserialize(const JsonValue& value) {
    Settings settings;
    if (value.is_object()) {
        bool seen[settings_field_count] = {};
        for (const auto& [key, member] : value.members) {
            std::size_t index = 0;
            while (index < settings_field_count && settings_keys[index] != key) ++index;
            if (index == settings_field_count) continue;  // unknown keys are skipped whatever they hold
            // With "fps":30 followed by "fps":60 the second one fails the record, even if both
            // values are good. A repeated unknown key never gets this far.
            if (seen[index]) return fail("duplicate field `{}`", key);
            seen[index] = true;
            if (auto read = read_field(index, member, settings); !read) return fail(read.error());
        }
    } else if (value.is_array()) {
        // A shorter array is fine: [1280, 720] sets width and height and leaves the other fields
        // at their defaults. With 16 fields, a 17th element is refused before any element is read.
        if (value.items.size() > settings_field_count)
            return fail("invalid length {}, expected fewer elements in array", value.items.size());
        for (std::size_t i = 0; i < value.items.size(); ++i)
            if (auto read = read_field(i, value.items[i], settings); !read) return fail(read.error());
    } else {
        return fail("invalid type: {}, expected struct Settings", kind_name(value));
    }
    bound_output(settings);
    return settings;
}

Result<Settings> parse_settings(std::string_view text) {
    auto document = parse_json_document(text);
    if (!document) return fail(document.error());
    return Settings::deserialize(*document);
}

// Key names must match settings_keys letter for letter; the reader would skip a misspelt one as
// unknown, and the value would be lost on the next load. The order is free, since the reader looks
// object members up by name.
std::string serialize_settings(const Settings& s) {
    JsonWriter w;
    w.begin_object();
    write_unsigned_field(w, "width", s.width);
    write_unsigned_field(w, "height", s.height);
    write_unsigned_field(w, "fps", s.fps);
    write_bool_field(w, "hw_decode", s.hw_decode);
    write_str_field(w, "device", s.device);
    write_bool_field(w, "auto_connect", s.auto_connect);
    write_opt_str_field(w, "last_phone", s.last_phone);
    write_opt_str_field(w, "last_phone_id", s.last_phone_id);
    write_bool_field(w, "close_to_tray", s.close_to_tray);
    write_bool_field(w, "onboarded", s.onboarded);
    w.key("effects");
    write_effects(w, s.effects);
    write_opt_str_field(w, "captures_dir", s.captures_dir);
    write_str_field(w, "capture_format", capture_format_name(s.capture_format));
    w.key("scenes");
    write_scene_slots(w, s.scenes);
    write_bool_field(w, "mic_auto", s.mic_auto);
    w.key("mic_gain_db");
    // null would make the reader refuse the whole file; a gain that is not finite is stored as none.
    w.f32_value(std::isfinite(s.mic_gain_db) ? s.mic_gain_db : 0.0f);
    w.end_object();
    return w.take();
}

}  // namespace quorvel
