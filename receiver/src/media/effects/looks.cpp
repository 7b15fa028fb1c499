#include "media/effects/looks.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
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

// A table as a clamped line in 16.16 fixed point:
// table[x] = clamp((x k + b) >> 16, low, high) for every x (floor shift).
struct Line {
    std::int32_t k = 0, b = 0;
    std::uint8_t low = 0, high = 255;
};

std::uint8_t on_line(const Line& line, int x) {
    return static_cast<std::uint8_t>(std::clamp((x * line.k + line.b) >> 16, int{line.low}, int{line.high}));
}

// The line through a nondecreasing table, found by trying the slopes near the
// one its end points give, each with the offsets every entry allows; none
// for a table of another shape.
std::optional<Line> fit_line(const std::array<std::uint8_t, 256>& table) {
    Line line;
    line.low = *std::min_element(table.begin(), table.end());
    line.high = *std::max_element(table.begin(), table.end());
    if (!std::is_sorted(table.begin(), table.end())) return std::nullopt;
    if (line.low == line.high) {
        line.b = line.low << 16;
        return line;
    }
    // Entries strictly between the clamps fix the line; the clamped ones only bound it.
    int first = 0, last = 255;
    while (table[first] == line.low) ++first;
    while (table[last] == line.high) --last;
    const double slope = first < last ? double(table[last] - table[first]) / (last - first) : 1.0;
    const int reach = first < last ? 65536 / (last - first) + 2 : 65536;
    const auto centre = static_cast<std::int32_t>(std::lround(slope * 65536));
    for (int step = 0; step <= 2 * reach; ++step) {
        // Nearest slopes first: centre, centre + 1, centre - 1, ...
        const std::int32_t k = centre + (step % 2 == 0 ? step / 2 : -(step + 1) / 2);
        if (k < 0 || k > 4 * 65536) continue;
        std::int64_t b_low = INT32_MIN, b_high = INT32_MAX;
        for (int x = 0; x < 256; ++x) {
            const std::int64_t at = std::int64_t{x} * k;
            const std::int64_t v = table[x];
            if (v > line.low) b_low = std::max(b_low, (v << 16) - at);
            if (v < line.high) b_high = std::min(b_high, (v << 16) + 65535 - at);
        }
        if (b_low > b_high || b_low < -(1 << 26) || b_low > (1 << 26)) continue;
        line.k = k;
        line.b = static_cast<std::int32_t>(b_low);
        bool exact = true;
        for (int x = 0; x < 256 && exact; ++x) exact = on_line(line, x) == table[x];
        if (exact) return line;
    }
    return std::nullopt;
}

struct Lines {
    Line y, u, v;
};

// The lines of the tables last seen on this thread, found again only when the tables change.
std::optional<Lines> lines_of(const LookTables& tables) {
    thread_local std::array<std::uint8_t, 768> key{};
    thread_local std::optional<Lines> lines;
    thread_local bool known = false;
    std::array<std::uint8_t, 768> now;
    std::copy(tables.y_table.begin(), tables.y_table.end(), now.begin());
    std::copy(tables.u_table.begin(), tables.u_table.end(), now.begin() + 256);
    std::copy(tables.v_table.begin(), tables.v_table.end(), now.begin() + 512);
    if (!known || now != key) {
        key = now;
        known = true;
        lines.reset();
        auto y = fit_line(tables.y_table), u = fit_line(tables.u_table), v = fit_line(tables.v_table);
        if (y && u && v) lines = Lines{*y, *u, *v};
    }
    return lines;
}

// Four bytes Y, U, Y, V as one little-endian word.
std::int32_t places(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    return static_cast<std::int32_t>(std::uint32_t{y} | std::uint32_t{u} << 8 | std::uint32_t{y} << 16 |
                                     std::uint32_t{v} << 24);
}

// 32 bytes at a time: each byte widened to 32 bits, put on its place's line
// (Y, U, Y, V), narrowed back and clamped.
__attribute__((target("avx2"))) std::size_t apply_look_lines(const Lines& lines, std::span<std::uint8_t> frame) {
    const __m256i k = _mm256_setr_epi32(lines.y.k, lines.u.k, lines.y.k, lines.v.k, lines.y.k, lines.u.k, lines.y.k,
                                        lines.v.k);
    const __m256i b = _mm256_setr_epi32(lines.y.b, lines.u.b, lines.y.b, lines.v.b, lines.y.b, lines.u.b, lines.y.b,
                                        lines.v.b);
    const __m256i low = _mm256_set1_epi32(places(lines.y.low, lines.u.low, lines.v.low));
    const __m256i high = _mm256_set1_epi32(places(lines.y.high, lines.u.high, lines.v.high));
    // The packs leave the 4-byte groups in the order 0 2 4 6 1 3 5 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::uint8_t* p = frame.data();
    const std::size_t blocks = frame.size() / 32;
    for (std::size_t i = 0; i < blocks; ++i, p += 32) {
        __m256i r[4];
        // Unrolled so that the four parts stay in registers (not spilled through the stack).
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const __m256i x = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * j)));
            r[j] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(x, k), b), 16);
        }
        __m256i out = _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3]));
        out = _mm256_permutevar8x32_epi32(out, order);
        out = _mm256_min_epu8(_mm256_max_epu8(out, low), high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), out);
    }
    return blocks * 32;
}

bool has_lines(const LookTables& tables) { return lines_of(tables).has_value(); }

bool supports(LookPassPath path) {
    switch (path) {
        case LookPassPath::Plain: return true;
        case LookPassPath::Avx2: return __builtin_cpu_supports("avx2");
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
bool has_lines(const LookTables&) { return false; }
LookPassPath widest_path() { return LookPassPath::Plain; }
#endif

// Chosen once from the processor's flags; tests and benchmarks may pick another.
std::atomic<LookPassPath> selected_path{widest_path()};

}  // namespace

bool look_tables_are_lines(const LookTables& tables) { return has_lines(tables); }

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
        case LookPassPath::Avx2:
            if (const auto lines = lines_of(tables)) frame = frame.subspan(apply_look_lines(*lines, frame));
            break;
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
