/*
 * Converts effects and capture formats between JsonValue trees and typed values. Reading has two
 * stages: read_effects turns either accepted form into one table of field pointers and converts
 * from that, then normalise_effects brings the result into range, and effects_or_default chains
 * the two. Backgrounds go through BackgroundConfig::from_effects both when read and when written,
 * so the rules for a valid background stay in that one place. Failure is graded: an empty optional
 * from a helper either fails the whole Effects value or is replaced by a default, depending on the
 * caller.
 */
#include "storage/effects_json.hpp"

#include <algorithm>
#include <cmath>

#include "storage/background_config.hpp"

namespace quorvel {
namespace {

// Replaces only what JSON cannot hold. The writer would put null for a non-finite number, and
// read_effects refuses a null adjustment, losing the whole object. A finite 1.5 is kept as it is;
// clamping belongs to normalise_effects.
float storable_adjustment(float value) {
    if (std::isnan(value)) return 0.0f;
    if (std::isinf(value)) return value < 0 ? -1.0f : 1.0f;
    return value;
}

void write_background(JsonWriter& writer, const Background& chosen) {
    const BackgroundConfig config = BackgroundConfig::from_effects(chosen);
    writer.begin_object();
    write_str_field(writer, "mode", background_mode_name(config.background()));
    // When config holds neither a blur nor an image, the object ends with "mode" as its only
    // member.
    if (const auto* blur = config.blur()) {
        writer.key("strength");
        writer.f32_value(blur->strength);
    } else if (const auto* image = config.image()) {
        write_str_field(writer, "path", image->path);
    }
    writer.end_object();
}

// The name of a one-key object whose value is null, the form some writers use for a choice.
std::optional<std::string_view> unit_choice_name(const JsonValue& value) {
    // Counts distinct keys, not members, so {"a": 1, "a": null} passes and its last value decides.
    // An empty object has a count of 0 and leaves here, before back() could be called on an empty
    // list. The returned view points into value and must not outlive it.
    if (!value.is_object() || value.distinct_keys() != 1) return std::nullopt;
    const auto& [name, inner] = value.members.back();
    if (!inner.is_null()) return std::nullopt;
    return name;
}

// Brings both forms down to a mode and at most one field. fields_given counts array elements after
// the mode and stays 0 for an object, so extra object members are ignored while extra array
// elements are refused: ["blur", 0.5] is read, ["blur", 0.5, 1] is not.
std::optional<Background> read_background_choice(const JsonValue& value) {
    const JsonValue* mode = nullptr;
    const JsonValue* field = nullptr;
    std::size_t fields_given = 0;
    if (value.is_object()) {
        mode = value.last_member("mode");
    } else if (value.is_array() && !value.items.empty()) {
        mode = &value.items[0];
        fields_given = value.items.size() - 1;
        if (fields_given > 0) field = &value.items[1];
    } else {
        return std::nullopt;
    }
    if (mode == nullptr || !mode->is_string()) return std::nullopt;
    // In the array form the key is ignored, as position alone identifies the field; the result is
    // null when the array holds just the mode.
    const auto field_named = [&](std::string_view key) { return value.is_object() ? value.last_member(key) : field; };

    if (mode->text == "off") {
        if (fields_given > 0) return std::nullopt;
        return Background::Off{};
    }
    if (mode->text == "blur") {
        if (fields_given > 1) return std::nullopt;
        const JsonValue* strength = field_named("strength");
        if (strength == nullptr) return std::nullopt;
        auto number = strength->as_f32();
        if (!number) return std::nullopt;
        return Background::Blur{*number};
    }
    if (mode->text == "image") {
        if (fields_given > 1) return std::nullopt;
        const JsonValue* path = field_named("path");
        if (path == nullptr || !path->is_string()) return std::nullopt;
        return Background::Image{path->text};
    }
    return std::nullopt;
}

// NaN has to be caught first: its comparisons are all false, so clamp would hand it back
// unchanged. Infinities need no special case and end at -1 or 1.
float normalised_adjustment(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f); }

}  // namespace

std::optional<Look> read_look(const JsonValue& value) {
    std::string_view name;
    if (value.is_string()) {
        name = value.text;
    } else if (auto unit = unit_choice_name(value)) {
        name = *unit;
    } else {
        return std::nullopt;
    }
    return look_from_name(name).value_or(Look::None);
}

Background read_background(const JsonValue& value) {
    return BackgroundConfig::from_effects(read_background_choice(value).value_or(Background::Off{})).background();
}

std::optional<Effects> read_effects(const JsonValue& value) {
    // The order is part of the array format and is relied on by index below: 0 is the look, 1 to 4
    // the adjustments, 5 the background.
    static constexpr std::string_view keys[] = {"look", "brightness", "contrast", "saturation", "temperature",
                                                "background"};
    const JsonValue* fields[6] = {};
    if (value.is_object()) {
        for (std::size_t i = 0; i < 6; ++i) fields[i] = value.last_member(keys[i]);
    } else if (value.is_array()) {
        // A longer array would run past the end of fields. A shorter one leaves null pointers,
        // which count as absent.
        if (value.items.size() > 6) return std::nullopt;
        for (std::size_t i = 0; i < value.items.size(); ++i) fields[i] = &value.items[i];
    } else {
        return std::nullopt;
    }

    // An absent field keeps the default from Effects, but a present null is not absent: it fails
    // the read for a look or an adjustment and gives Off for the background.
    Effects effects;
    if (fields[0] != nullptr) {
        auto look = read_look(*fields[0]);
        if (!look) return std::nullopt;
        effects.look = *look;
    }
    // Same order as keys 1 to 4, so adjustment i comes from fields[i + 1].
    float* adjustments[] = {&effects.brightness, &effects.contrast, &effects.saturation, &effects.temperature};
    for (std::size_t i = 0; i < 4; ++i) {
        if (fields[i + 1] == nullptr) continue;
        auto number = fields[i + 1]->as_f32();
        if (!number) return std::nullopt;
        *adjustments[i] = *number;
    }
    if (fields[5] != nullptr) effects.background = read_background(*fields[5]);
    return effects;
}

Effects normalise_effects(Effects effects) {
    for (float* adjustment : {&effects.brightness, &effects.contrast, &effects.saturation, &effects.temperature})
        *adjustment = normalised_adjustment(*adjustment);
    effects.background = BackgroundConfig::from_effects(effects.background).background();
    return effects;
}

Effects effects_or_default(const JsonValue& value) { return normalise_effects(read_effects(value).value_or(Effects{})); }

std::optional<CaptureFormat> read_capture_format(const JsonValue& value) {
    std::string_view name;
    if (value.is_string()) {
        // Counts members rather than distinct keys, so {"mp4": null, "mp4": null} is refused here
        // although unit_choice_name would take such a repeat.
        name = value.text;
    } else if (value.is_object() && value.members.size() == 1 && value.members[0].value.is_null()) {
        name = value.members[0].key;
    } else {
        return std::nullopt;
    }
    if (name == "mp4") return CaptureFormat::Mp4;
    if (name == "mkv") return CaptureFormat::Mkv;
    return std::nullopt;
}

void write_effects(JsonWriter& writer, const Effects& effects) {
    writer.begin_object();
    write_str_field(writer, "look", look_name(effects.look));
    const std::pair<const char*, float> adjustments[] = {
        {"brightness", effects.brightness},
        {"contrast", effects.contrast},
        {"saturation", effects.saturation},
        {"temperature", effects.temperature},
    };
    for (const auto& [key, value] : adjustments) {
        writer.key(key);
        writer.f32_value(storable_adjustment(value));
    }
    writer.key("background");
    write_background(writer, effects.background);
    writer.end_object();
}

}  // namespace quorvel
