#include "media/effects/looks.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "media/effects/conversions.hpp"

namespace quorvel::media {
namespace {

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
    tables.background = BackgroundConfig::from_effects(effects);

    const LookOffsets look = offsets_of(effects.look);
    float gain = 1.0f;
    b += look.brightness;
    c += look.contrast;
    if (look.grey) {
        s = 0.0f;
        t = 0.0f;
        gain = 0.0f;
    } else {
        s += look.saturation;
        t += look.temperature;
    }
    b = std::clamp(b, -1.0f, 1.0f);
    c = std::clamp(c, -1.0f, 1.0f);
    s = std::clamp(s, -1.0f, 1.0f);
    t = std::clamp(t, -1.0f, 1.0f);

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
    for (int i = 0; i < 256; ++i) {
        tables.y_table[i] = clamp_rounded(((static_cast<float>(i) - 125.5f) * k + 125.5f) + offset, 16, 235);
        const float chroma = static_cast<float>(i - 128) * chroma_scale + 128.0f;
        tables.u_table[i] = clamp_rounded(chroma - shift, 16, 240);
        tables.v_table[i] = clamp_rounded(chroma + shift, 16, 240);
    }
    tables.identity = false;
    return tables;
}

void apply_look_scalar(const LookTables& tables, std::span<std::uint8_t> frame) {
    const std::uint8_t* y = tables.y_table.data();
    const std::uint8_t* u = tables.u_table.data();
    const std::uint8_t* v = tables.v_table.data();
    std::uint8_t* p = frame.data();
    const std::size_t groups = frame.size() / 4;
    for (std::size_t i = 0; i < groups; ++i, p += 4) {
        const std::uint8_t y0 = y[p[0]], u0 = u[p[1]], y1 = y[p[2]], v0 = v[p[3]];
        p[0] = y0;
        p[1] = u0;
        p[2] = y1;
        p[3] = v0;
    }
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVEL_WIDE_LOOK_PASS 1

// 64 bytes at a time: each 256-entry table is looked up as two 128-byte
// halves (the index's top bit picks the half), and the three results are
// merged by byte position within the Y0, U, Y1, V groups.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t apply_look_wide(const LookTables& tables,
                                                                                   std::span<std::uint8_t> frame) {
    const __m512i y0 = _mm512_loadu_si512(tables.y_table.data()), y1 = _mm512_loadu_si512(tables.y_table.data() + 64);
    const __m512i y2 = _mm512_loadu_si512(tables.y_table.data() + 128), y3 = _mm512_loadu_si512(tables.y_table.data() + 192);
    const __m512i u0 = _mm512_loadu_si512(tables.u_table.data()), u1 = _mm512_loadu_si512(tables.u_table.data() + 64);
    const __m512i u2 = _mm512_loadu_si512(tables.u_table.data() + 128), u3 = _mm512_loadu_si512(tables.u_table.data() + 192);
    const __m512i v0 = _mm512_loadu_si512(tables.v_table.data()), v1 = _mm512_loadu_si512(tables.v_table.data() + 64);
    const __m512i v2 = _mm512_loadu_si512(tables.v_table.data() + 128), v3 = _mm512_loadu_si512(tables.v_table.data() + 192);
    const __mmask64 u_bytes = 0x2222222222222222ull;  // byte 1 of every group
    const __mmask64 v_bytes = 0x8888888888888888ull;  // byte 3 of every group

    std::uint8_t* p = frame.data();
    const std::size_t blocks = frame.size() / 64;
    for (std::size_t i = 0; i < blocks; ++i, p += 64) {
        const __m512i x = _mm512_loadu_si512(p);
        const __mmask64 high = _mm512_movepi8_mask(x);
        const __m512i y = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(y0, x, y1),
                                                 _mm512_permutex2var_epi8(y2, x, y3));
        const __m512i u = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(u0, x, u1),
                                                 _mm512_permutex2var_epi8(u2, x, u3));
        const __m512i v = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(v0, x, v1),
                                                 _mm512_permutex2var_epi8(v2, x, v3));
        __m512i out = _mm512_mask_blend_epi8(u_bytes, y, u);
        out = _mm512_mask_blend_epi8(v_bytes, out, v);
        _mm512_storeu_si512(p, out);
    }
    return blocks * 64;
}

bool supports(LookPassPath path) {
    switch (path) {
        case LookPassPath::Plain: return true;
        case LookPassPath::Avx2: return false;
        case LookPassPath::Avx512Vbmi:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vbmi");
        case LookPassPath::Widest: return true;
    }
    return false;
}

LookPassPath widest_path() {
    for (LookPassPath path : {LookPassPath::Avx512Vbmi, LookPassPath::Avx2})
        if (supports(path)) return path;
    return LookPassPath::Plain;
}
#else
bool supports(LookPassPath path) { return path == LookPassPath::Plain || path == LookPassPath::Widest; }
LookPassPath widest_path() { return LookPassPath::Plain; }
#endif

// Chosen once from the processor's flags; tests and benchmarks may pick another.
std::atomic<LookPassPath> selected_path{widest_path()};

}  // namespace

bool select_look_pass(LookPassPath path) {
    if (!supports(path)) return false;
    selected_path = path == LookPassPath::Widest ? widest_path() : path;
    return true;
}

void apply_look(const LookTables& tables, std::span<std::uint8_t> frame) {
    if (tables.identity) return;
#ifdef QUORVEL_WIDE_LOOK_PASS
    switch (selected_path.load(std::memory_order_relaxed)) {
        case LookPassPath::Avx512Vbmi: frame = frame.subspan(apply_look_wide(tables, frame)); break;
        default: break;
    }
#endif
    apply_look_scalar(tables, frame);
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
    auto tables = std::make_shared<const LookTables>(build_look_tables(clean));
    return {std::move(clean), std::move(tables)};
}

EffectsState::EffectsState(const Effects& effects) : contents_(build(effects)) {}

void EffectsState::set(const Effects& effects) {
    Contents fresh = build(effects);
    {
        auto contents = contents_.lock_ignore_poison();
        std::swap(*contents, fresh);
    }
    // The old contents are released here, outside the lock.
}

Effects EffectsState::effects() { return contents_.lock_ignore_poison()->effects; }

std::shared_ptr<const LookTables> EffectsState::tables() { return contents_.lock_ignore_poison()->tables; }

}  // namespace quorvel::media
