/*
 * Turns a look preset and four adjustments into per-byte luma and chroma tables, and publishes
 * them to other threads. Each change is sanitised, the preset's offsets are added, the tables are
 * filled and prepared for the look pass, and the result is swapped in under the lock.
 */
#include "media/effects/looks.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "media/effects/conversions.hpp"

namespace quorvel::media {
namespace {

// NaN is tested first because it compares false with both bounds, so std::clamp would return it
// unchanged.
float clamp_adjustment(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f); }

struct LookOffsets {
    float brightness, contrast, saturation, temperature;
    bool grey;  // saturation and temperature set to 0, chroma gain 0
};

LookOffsets offsets_of(Look look) {
    switch (look) {
        case Look::Warm: return {0.0f, 0.0f, 0.05f, 0.35f, false};
        case Look::Cool: return {0.0f, 0.0f, 0.0f, -0.35f, false};
        case Look::BlackWhite: return {0.0f, 0.10f, 0.0f, 0.0f, true};
        case Look::Vivid: return {0.0f, 0.15f, 0.40f, 0.0f, false};
        case Look::Studio: return {0.04f, 0.12f, 0.08f, 0.0f, false};
        case Look::Fade: return {0.06f, -0.25f, -0.30f, 0.0f, false};
        case Look::None: break;
    }
    return {0.0f, 0.0f, 0.0f, 0.0f, false};
}

// Clamps before narrowing: full brightness and contrast take luma 255 to 425, which becomes 235
// instead of wrapping to 169.
std::uint8_t clamp_rounded(float value, int low, int high) {
    return static_cast<std::uint8_t>(std::clamp(round_half_away(value), low, high));
}

}  // namespace

LookTables build_look_tables(const Effects& effects) {
    float b = clamp_adjustment(effects.brightness);
    float c = clamp_adjustment(effects.contrast);
    float s = clamp_adjustment(effects.saturation);
    float t = clamp_adjustment(effects.temperature);

    LookTables tables;
    // Set before the early return, so identity tables carry the background too.
    tables.background = BackgroundConfig::from_effects(effects);

    const LookOffsets look = offsets_of(effects.look);
    float gain = 1.0f;
    b += look.brightness;
    c += look.contrast;
    // Temperature must go as well as saturation: its shift is added after the gain and would tint
    // the grey.
    if (look.grey) {
        s = 0.0f;
        t = 0.0f;
        gain = 0.0f;
    } else {
        s += look.saturation;
        t += look.temperature;
    }
    // A sum can leave the range again: saturation 0.8 with Vivid gives 1.2, cut to 1. This keeps
    // both scales below within 0 to 2.
    b = std::clamp(b, -1.0f, 1.0f);
    c = std::clamp(c, -1.0f, 1.0f);
    s = std::clamp(s, -1.0f, 1.0f);
    t = std::clamp(t, -1.0f, 1.0f);

    // The gain needs its own test: BlackWhite with contrast -0.10 leaves all four sums at zero.
    // The general loop can't serve here, as its limits would turn luma 255 into 235.
    if (b == 0.0f && c == 0.0f && s == 0.0f && t == 0.0f && gain == 1.0f) {
        for (int i = 0; i < 256; ++i)
            tables.y_table[i] = tables.u_table[i] = tables.v_table[i] = static_cast<std::uint8_t>(i);
        tables.identity = true;
        return tables;
    }

    const float offset = 40.0f * b;
    const float k = 1.0f + c;
    const float chroma_scale = gain * (1.0f + s);
    const float shift = 14.0f * t;
    // Contrast pivots on 125.5, the middle of 16 to 235. Warm alone has scale 1.05 and shift 4.9,
    // so neutral chroma 128 becomes U 123 and V 133.
    for (int i = 0; i < 256; ++i) {
        tables.y_table[i] = clamp_rounded(((static_cast<float>(i) - 125.5f) * k + 125.5f) + offset, 16, 235);
        const float chroma = static_cast<float>(i - 128) * chroma_scale + 128.0f;
        tables.u_table[i] = clamp_rounded(chroma - shift, 16, 240);
        tables.v_table[i] = clamp_rounded(chroma + shift, 16, 240);
    }
    tables.identity = false;
    return tables;
}

Effects sanitise_effects(const Effects& effects) {
    Effects clean;
    clean.look = effects.look;
    clean.brightness = clamp_adjustment(effects.brightness);
    clean.contrast = clamp_adjustment(effects.contrast);
    clean.saturation = clamp_adjustment(effects.saturation);
    clean.temperature = clamp_adjustment(effects.temperature);
    clean.background = BackgroundConfig::from_effects(effects).background();
    return clean;
}

EffectsState::Contents EffectsState::build(const Effects& effects) {
    Effects clean = sanitise_effects(effects);
    LookTables tables = build_look_tables(clean);
    // Must come before the move below, after which the tables are const.
    prepare_look_pass(tables);
    return {std::move(clean), std::make_shared<const LookTables>(std::move(tables))};
}

EffectsState::EffectsState(const Effects& effects) : contents_(build(effects)) {}

void EffectsState::set(const Effects& effects) {
    // Built before locking, so readers wait only for the swap.
    Contents fresh = build(effects);
    {
        auto contents = contents_.lock_ignore_poison();
        std::swap(*contents, fresh);
    }
    // The old contents are released here, outside the lock.
}

// The copy is made while the lock is held. A set() may fall between this call and tables(), so the
// two results need not match.
Effects EffectsState::effects() { return contents_.lock_ignore_poison()->effects; }

std::shared_ptr<const LookTables> EffectsState::tables() { return contents_.lock_ignore_poison()->tables; }

}  // namespace quorvel::media
