#include "storage/effects_json.hpp"

#include <cmath>

#include "storage/background_config.hpp"

namespace quorvel {
namespace {

float storable_adjustment(float value) {
    if (std::isnan(value)) return 0.0f;
    if (std::isinf(value)) return value < 0 ? -1.0f : 1.0f;
    return value;
}

void write_background(JsonWriter& writer, const Background& chosen) {
    const BackgroundConfig config = BackgroundConfig::from_effects(chosen);
    writer.begin_object();
    write_str_field(writer, "mode", background_mode_name(config.background()));
    if (const auto* blur = config.blur()) {
        writer.key("strength");
        writer.f32_value(blur->strength);
    } else if (const auto* image = config.image()) {
        write_str_field(writer, "path", image->path);
    }
    writer.end_object();
}

}  // namespace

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
