// The per-frame look pass of looks.hpp on each of its paths.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "media/effects/looks.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUORVEL_WIDE_LOOK_PASS 1
#endif

namespace quorvel::media {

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

// Finding a table's lines costs about as much as the plain pass over a small
// frame (the look thumbnails), so small frames take the plain path.
constexpr std::size_t vector_pass_from = 64 * 1024;

// Small frames and the ends of rows: one lookup per byte.
void look_plain(const LookTables& tables, std::uint8_t* p, std::size_t size) { apply_look_scalar(tables, {p, size}); }

// The split of pixels [from, width) of one looked row into its NV12 rows.
void split_rest(const std::uint8_t* row, std::size_t from, std::size_t width, std::uint8_t* y, std::uint8_t* uv) {
    if (from >= width) return;
    yuy2_to_nv12({row + 2 * from, 2 * (width - from), width - from, 1},
                 {y + from, 0, uv != nullptr ? uv + from : nullptr, 0});
}

struct FrameRows {
    std::uint8_t* data;
    std::size_t width;  // even
    std::size_t rows;
    const Nv12Target& nv12;

    std::uint8_t* row(std::size_t r) const { return data + r * width * 2; }
    std::uint8_t* y(std::size_t r) const { return nv12.y + r * nv12.y_stride; }
    std::uint8_t* uv(std::size_t r) const { return r % 2 == 0 ? nv12.uv + (r / 2) * nv12.uv_stride : nullptr; }
};

void look_rows_plain(const LookTables& tables, const FrameRows& frame) {
    for (std::size_t r = 0; r < frame.rows; ++r) {
        look_plain(tables, frame.row(r), frame.width * 2);
        split_rest(frame.row(r), 0, frame.width, frame.y(r), frame.uv(r));
    }
}

#ifdef QUORVEL_WIDE_LOOK_PASS
// A table as a clamped line in 16.16 fixed point:
// table[x] = clamp((x k + b) >> 16, low, high) for every x (floor shift).
struct Line {
    std::int32_t k = 0, b = 0;
    std::uint8_t low = 0, high = 255;
};

std::uint8_t on_line(const Line& line, int x) {
    return static_cast<std::uint8_t>(std::clamp((x * line.k + line.b) >> 16, int{line.low}, int{line.high}));
}

// The clamps of a nondecreasing table, and the entries strictly between
// them, which fix the line (the clamped ones only bound it).
struct Span {
    std::uint8_t low, high;
    int first, last;
};

std::optional<Span> span_of(const std::array<std::uint8_t, 256>& table) {
    if (!std::is_sorted(table.begin(), table.end())) return std::nullopt;
    Span span{table.front(), table.back(), 0, 255};
    while (span.first < 255 && table[span.first] == span.low) ++span.first;
    while (span.last > 0 && table[span.last] == span.high) --span.last;
    return span;
}

// The offsets every entry allows a line of slope k, as [b_low, b_high]; an
// empty range when no offset fits them all.
std::pair<std::int64_t, std::int64_t> offsets_for(const std::array<std::uint8_t, 256>& table, const Span& span,
                                                  std::int32_t k) {
    std::int64_t b_low = INT32_MIN, b_high = INT32_MAX;
    for (int x = 0; x < 256; ++x) {
        const std::int64_t at = std::int64_t{x} * k;
        const std::int64_t v = table[x];
        if (v > span.low) b_low = std::max(b_low, (v << 16) - at);
        if (v < span.high) b_high = std::min(b_high, (v << 16) + 65535 - at);
    }
    return {b_low, b_high};
}

// The slopes worth trying, nearest the one the end points give first.
template <typename Try>
void for_slopes(const Span& span, const std::array<std::uint8_t, 256>& table, Try&& try_slope) {
    const double slope = span.first < span.last ? double(table[span.last] - table[span.first]) / (span.last - span.first)
                                                : 1.0;
    const int reach = span.first < span.last ? 65536 / (span.last - span.first) + 2 : 65536;
    const auto centre = static_cast<std::int32_t>(std::lround(slope * 65536));
    for (int step = 0; step <= 2 * reach; ++step) {
        const std::int32_t k = centre + (step % 2 == 0 ? step / 2 : -(step + 1) / 2);
        if (k < 0 || k > 4 * 65536) continue;
        if (!try_slope(k)) return;
    }
}

// The line through every entry of a nondecreasing table; none for a table of
// another shape.
std::optional<Line> exact_line(const std::array<std::uint8_t, 256>& table, const Span& span) {
    Line line;
    line.low = span.low;
    line.high = span.high;
    if (span.low == span.high) {
        line.b = span.low << 16;
        return line;
    }
    std::optional<Line> found;
    for_slopes(span, table, [&](std::int32_t k) {
        const auto [b_low, b_high] = offsets_for(table, span, k);
        if (b_low > b_high || b_low < -(1 << 26) || b_low > (1 << 26)) return true;
        line.k = k;
        line.b = static_cast<std::int32_t>(b_low);
        for (int x = 0; x < 256; ++x)
            if (on_line(line, x) != table[x]) return true;
        found = line;
        return false;
    });
    return found;
}

// The line that misses the fewest entries of a nondecreasing table: for
// slopes near the least-squares one of the entries between the clamps, the
// offset inside the most entries' ranges (a sweep over their ends).
Line nearest_line(const std::array<std::uint8_t, 256>& table, const Span& span) {
    Line best;
    best.low = span.low;
    best.high = span.high;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = span.last - span.first + 1;
    for (int x = span.first; x <= span.last; ++x) {
        sx += x;
        sy += table[x];
        sxx += double(x) * x;
        sxy += double(x) * table[x];
    }
    const double spread = n * sxx - sx * sx;
    const auto centre = static_cast<std::int32_t>(std::lround(spread > 0 ? (n * sxy - sx * sy) / spread * 65536 : 65536));
    // Rounding moves the fitted slope by far less than this.
    constexpr std::int32_t window = 96;
    int best_hits = -1;
    std::vector<std::pair<std::int64_t, int>> ends;
    ends.reserve(512);
    for (std::int32_t k = std::max(0, centre - window); k <= centre + window && best_hits < 256; ++k) {
        ends.clear();
        for (int x = 0; x < 256; ++x) {
            const std::int64_t at = std::int64_t{x} * k;
            const std::int64_t v = table[x];
            const std::int64_t low = v > span.low ? (v << 16) - at : -(std::int64_t{1} << 40);
            const std::int64_t high = v < span.high ? (v << 16) + 65535 - at : std::int64_t{1} << 40;
            ends.emplace_back(low, 1);
            ends.emplace_back(high + 1, -1);
        }
        std::sort(ends.begin(), ends.end());
        int inside = 0;
        for (const auto& [b, change] : ends) {
            inside += change;
            if (inside > best_hits && b > -(std::int64_t{1} << 26) && b < (std::int64_t{1} << 26)) {
                best_hits = inside;
                best.k = k;
                best.b = static_cast<std::int32_t>(b);
            }
        }
    }
    return best;
}

// The entries a line misses, and what to add to the line's value there.
struct Corrections {
    std::vector<std::uint8_t> at, add;
};

Corrections corrections_of(const std::array<std::uint8_t, 256>& table, const Line& line) {
    Corrections fixes;
    for (int x = 0; x < 256; ++x)
        if (on_line(line, x) != table[x]) {
            fixes.at.push_back(static_cast<std::uint8_t>(x));
            fixes.add.push_back(static_cast<std::uint8_t>(table[x] - on_line(line, x)));
        }
    return fixes;
}

// Entries each table can have corrected. Each costs three byte operations
// for every 32 bytes (about a quarter of a memcpy of the frame), so beyond
// four the plain path is as fast. With whole-percent sliders, 99.8% of the
// luma tables and 99.97% of the chroma tables need at most four.
constexpr std::size_t max_corrections = 4;

// Four bytes Y, U, Y, V as one little-endian word.
std::uint32_t places(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    return std::uint32_t{y} | std::uint32_t{u} << 8 | std::uint32_t{y} << 16 | std::uint32_t{v} << 24;
}

// The three tables as lines, with the entries each misses: correction i
// adds add[i] at the places whose byte is at[i] (Y, U, Y, V words; a table
// with fewer misses adds 0).
struct LookLines {
    Line y, u, v;
    std::size_t corrections = 0;
    std::array<std::uint32_t, max_corrections> at{}, add{};
};

std::optional<LookLines> find_lines(const LookTables& tables) {
    std::array<Line, 3> lines;
    std::array<Corrections, 3> fixes;
    const std::array<const std::array<std::uint8_t, 256>*, 3> all{&tables.y_table, &tables.u_table, &tables.v_table};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<Span> span = span_of(*all[i]);
        if (!span) return std::nullopt;
        if (std::optional<Line> exact = exact_line(*all[i], *span)) {
            lines[i] = *exact;
            continue;
        }
        lines[i] = nearest_line(*all[i], *span);
        fixes[i] = corrections_of(*all[i], lines[i]);
        if (fixes[i].at.size() > max_corrections) return std::nullopt;
    }
    LookLines found{lines[0], lines[1], lines[2]};
    for (const Corrections& table : fixes) found.corrections = std::max(found.corrections, table.at.size());
    for (std::size_t c = 0; c < found.corrections; ++c) {
        auto nth = [&](const Corrections& table, const std::vector<std::uint8_t>& of) {
            return c < table.at.size() ? of[c] : std::uint8_t{0};
        };
        found.at[c] = places(nth(fixes[0], fixes[0].at), nth(fixes[1], fixes[1].at), nth(fixes[2], fixes[2].at));
        found.add[c] = places(nth(fixes[0], fixes[0].add), nth(fixes[1], fixes[1].add), nth(fixes[2], fixes[2].add));
    }
    return found;
}

// 32 bytes at a time: each byte widened to 32 bits, put on its place's line
// (Y, U, Y, V), narrowed back and clamped, then corrected where the line
// misses.
struct LinesAvx2 {
    __attribute__((target("avx2"))) explicit LinesAvx2(const LookLines& lines)
        : k(_mm256_setr_epi32(lines.y.k, lines.u.k, lines.y.k, lines.v.k, lines.y.k, lines.u.k, lines.y.k, lines.v.k)),
          b(_mm256_setr_epi32(lines.y.b, lines.u.b, lines.y.b, lines.v.b, lines.y.b, lines.u.b, lines.y.b, lines.v.b)),
          low(_mm256_set1_epi32(static_cast<int>(places(lines.y.low, lines.u.low, lines.v.low)))),
          high(_mm256_set1_epi32(static_cast<int>(places(lines.y.high, lines.u.high, lines.v.high)))),
          // The packs leave the 4-byte groups in the order 0 2 4 6 1 3 5 7.
          order(_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)),
          corrections(lines.corrections) {
        for (std::size_t c = 0; c < corrections; ++c) {
            at[c] = _mm256_set1_epi32(static_cast<int>(lines.at[c]));
            add[c] = _mm256_set1_epi32(static_cast<int>(lines.add[c]));
        }
    }

    // Corrections is how many corrections the lines have, known when compiled
    // so that their vectors stay in registers.
    template <std::size_t Corrections>
    __attribute__((target("avx2"))) __m256i at_step(const std::uint8_t* p) const {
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
        if constexpr (Corrections != 0) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
#pragma GCC unroll 4
            for (std::size_t c = 0; c < Corrections; ++c)
                out = _mm256_add_epi8(out, _mm256_and_si256(_mm256_cmpeq_epi8(x, at[c]), add[c]));
        }
        return out;
    }

    __m256i k, b, low, high, order;
    std::size_t corrections;
    __m256i at[max_corrections], add[max_corrections];
};

template <std::size_t Corrections>
__attribute__((target("avx2"))) std::size_t look_avx2_with(const LinesAvx2& step, std::uint8_t* p, std::size_t size) {
    const std::size_t blocks = size / 32;
    for (std::size_t i = 0; i < blocks; ++i, p += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), step.at_step<Corrections>(p));
    return blocks * 32;
}

// 32 pixels a step: looked, stored, and split from the same registers (the
// split is yuy2_to_nv12's).
template <std::size_t Corrections>
__attribute__((target("avx2"))) void look_rows_avx2_with(const LinesAvx2& step, const LookTables& tables,
                                                         const FrameRows& frame) {
    const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
    for (std::size_t r = 0; r < frame.rows; ++r) {
        std::uint8_t* row = frame.row(r);
        std::uint8_t* y = frame.y(r);
        std::uint8_t* uv = frame.uv(r);
        std::size_t x = 0;
        for (; x + 32 <= frame.width; x += 32) {
            const __m256i a = step.at_step<Corrections>(row + 2 * x), b = step.at_step<Corrections>(row + 2 * x + 32);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 2 * x), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 2 * x + 32), b);
            // packus works within 128-bit lanes; the permute puts the quarters back in order.
            const __m256i luma = _mm256_packus_epi16(_mm256_and_si256(a, low_bytes), _mm256_and_si256(b, low_bytes));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), _mm256_permute4x64_epi64(luma, 0xD8));
            if (uv != nullptr) {
                const __m256i chroma = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x), _mm256_permute4x64_epi64(chroma, 0xD8));
            }
        }
        look_plain(tables, row + 2 * x, 2 * (frame.width - x));
        split_rest(row, x, frame.width, y, uv);
    }
}

static_assert(max_corrections == 4, "look_avx2 and look_rows_avx2 dispatch on every count");

__attribute__((target("avx2"))) std::size_t look_avx2(const LookLines& lines, std::uint8_t* p, std::size_t size) {
    const LinesAvx2 step(lines);
    switch (lines.corrections) {
        case 0: return look_avx2_with<0>(step, p, size);
        case 1: return look_avx2_with<1>(step, p, size);
        case 2: return look_avx2_with<2>(step, p, size);
        case 3: return look_avx2_with<3>(step, p, size);
        default: return look_avx2_with<4>(step, p, size);
    }
}

__attribute__((target("avx2"))) void look_rows_avx2(const LookLines& lines, const LookTables& tables,
                                                    const FrameRows& frame) {
    const LinesAvx2 step(lines);
    switch (lines.corrections) {
        case 0: return look_rows_avx2_with<0>(step, tables, frame);
        case 1: return look_rows_avx2_with<1>(step, tables, frame);
        case 2: return look_rows_avx2_with<2>(step, tables, frame);
        case 3: return look_rows_avx2_with<3>(step, tables, frame);
        default: return look_rows_avx2_with<4>(step, tables, frame);
    }
}

// 64 bytes at a time: each 256-entry table is looked up as two 128-byte
// halves (the index's top bit picks the half), and the three results are
// merged by byte position within the Y0, U, Y1, V groups.
struct PermuteAvx512 {
    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) explicit PermuteAvx512(const LookTables& tables) {
        for (int q = 0; q < 4; ++q) {
            y[q] = _mm512_loadu_si512(tables.y_table.data() + 64 * q);
            u[q] = _mm512_loadu_si512(tables.u_table.data() + 64 * q);
            v[q] = _mm512_loadu_si512(tables.v_table.data() + 64 * q);
        }
    }

    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) __m512i operator()(__m512i x) const {
        const __mmask64 u_bytes = 0x2222222222222222ull;  // byte 1 of every group
        const __mmask64 v_bytes = 0x8888888888888888ull;  // byte 3 of every group
        const __mmask64 top = _mm512_movepi8_mask(x);
        const __m512i ly = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(y[0], x, y[1]),
                                                  _mm512_permutex2var_epi8(y[2], x, y[3]));
        const __m512i lu = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(u[0], x, u[1]),
                                                  _mm512_permutex2var_epi8(u[2], x, u[3]));
        const __m512i lv = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(v[0], x, v[1]),
                                                  _mm512_permutex2var_epi8(v[2], x, v[3]));
        return _mm512_mask_blend_epi8(v_bytes, _mm512_mask_blend_epi8(u_bytes, ly, lu), lv);
    }

    __m512i y[4], u[4], v[4];
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t look_avx512(const LookTables& tables,
                                                                               std::uint8_t* p, std::size_t size) {
    const PermuteAvx512 step(tables);
    const std::size_t blocks = size / 64;
    for (std::size_t i = 0; i < blocks; ++i, p += 64) _mm512_storeu_si512(p, step(_mm512_loadu_si512(p)));
    return blocks * 64;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void look_rows_avx512(const LookTables& tables,
                                                                             const FrameRows& frame) {
    const PermuteAvx512 step(tables);
    // Luma bytes to the low half, chroma bytes to the high half, in order.
    alignas(64) std::uint8_t split[64];
    for (int i = 0; i < 32; ++i) {
        split[i] = static_cast<std::uint8_t>(2 * i);
        split[32 + i] = static_cast<std::uint8_t>(2 * i + 1);
    }
    const __m512i halves = _mm512_load_si512(split);
    for (std::size_t r = 0; r < frame.rows; ++r) {
        std::uint8_t* row = frame.row(r);
        std::uint8_t* y = frame.y(r);
        std::uint8_t* uv = frame.uv(r);
        std::size_t x = 0;
        for (; x + 32 <= frame.width; x += 32) {
            const __m512i out = step(_mm512_loadu_si512(row + 2 * x));
            _mm512_storeu_si512(row + 2 * x, out);
            // The zero-masked forms: the plain ones start from an undefined
            // register, which the compiler takes for an uninitialised read.
            const __m512i planes = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, halves, out);
            _mm512_mask_storeu_epi8(y + x, 0xFFFFFFFFull, planes);
            if (uv != nullptr)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x), _mm512_maskz_extracti64x4_epi64(0xF, planes, 1));
        }
        look_plain(tables, row + 2 * x, 2 * (frame.width - x));
        split_rest(row, x, frame.width, y, uv);
    }
}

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
LookPassPath widest_path() { return LookPassPath::Plain; }
#endif

using TablesKey = std::array<std::uint8_t, 768>;

TablesKey key_of(const LookTables& tables) {
    TablesKey key;
    std::copy(tables.y_table.begin(), tables.y_table.end(), key.begin());
    std::copy(tables.u_table.begin(), tables.u_table.end(), key.begin() + 256);
    std::copy(tables.v_table.begin(), tables.v_table.end(), key.begin() + 512);
    return key;
}

}  // namespace

// What the paths compute the tables with, made once per change of the
// tables: the tables they were made from, the plain path's tables of byte
// pairs (Y0 U and Y1 V, one lookup for two bytes), and the 256-bit path's
// lines when the tables are lines but for a few entries.
struct LookPass {
    TablesKey made_from;
    std::vector<std::uint16_t> y_u, y_v;  // index: Y | chroma << 8
#ifdef QUORVEL_WIDE_LOOK_PASS
    std::optional<LookLines> lines;
#endif
};

namespace {

std::shared_ptr<const LookPass> make_pass(const LookTables& tables) {
    auto pass = std::make_shared<LookPass>();
    pass->made_from = key_of(tables);
    pass->y_u.resize(65536);
    pass->y_v.resize(65536);
    for (std::size_t i = 0; i < 65536; ++i) {
        const std::uint16_t y = tables.y_table[i & 0xFF];
        pass->y_u[i] = static_cast<std::uint16_t>(y | tables.u_table[i >> 8] << 8);
        pass->y_v[i] = static_cast<std::uint16_t>(y | tables.v_table[i >> 8] << 8);
    }
#ifdef QUORVEL_WIDE_LOOK_PASS
    if (supports(LookPassPath::Avx2)) pass->lines = find_lines(tables);
#endif
    return pass;
}

// The pass made with the tables when they still match it; else the one this
// thread made last, made again when the tables change.
const LookPass& pass_of(const LookTables& tables) {
    const TablesKey key = key_of(tables);
    if (tables.pass && tables.pass->made_from == key) return *tables.pass;
    thread_local std::shared_ptr<const LookPass> made;
    if (!made || made->made_from != key) made = make_pass(tables);
    return *made;
}

// The plain path over a large frame: a lookup per pair of bytes. Its speed
// is bound by loads and stores, and pairs halve them.
void look_pairs(const LookPass& pass, const LookTables& tables, std::uint8_t* p, std::size_t size) {
    if constexpr (std::endian::native != std::endian::little) {
        apply_look_scalar(tables, {p, size});
        return;
    }
    const std::uint16_t* y_u = pass.y_u.data();
    const std::uint16_t* y_v = pass.y_v.data();
    const std::size_t groups = size / 4;
#pragma GCC unroll 4
    for (std::size_t i = 0; i < groups; ++i, p += 4) {
        std::uint16_t first, second;
        std::memcpy(&first, p, 2);
        std::memcpy(&second, p + 2, 2);
        first = y_u[first];
        second = y_v[second];
        std::memcpy(p, &first, 2);
        std::memcpy(p + 2, &second, 2);
    }
}

void look_rows_pairs(const LookPass& pass, const LookTables& tables, const FrameRows& frame) {
    for (std::size_t r = 0; r < frame.rows; ++r) {
        // One row at a time, so that the split reads it from the cache.
        look_pairs(pass, tables, frame.row(r), frame.width * 2);
        split_rest(frame.row(r), 0, frame.width, frame.y(r), frame.uv(r));
    }
}

// The path the environment names, when this processor has it.
LookPassPath starting_path() {
    const char* named = std::getenv("QUORVEL_LOOK_PASS");
    if (named == nullptr) return widest_path();
    const std::string_view name(named);
    const LookPassPath path = name == "plain"     ? LookPassPath::Plain
                              : name == "256-bit" ? LookPassPath::Avx2
                              : name == "512-bit" ? LookPassPath::Avx512Vbmi
                                                  : LookPassPath::Widest;
    return path != LookPassPath::Widest && supports(path) ? path : widest_path();
}

std::atomic<LookPassPath> selected_path{starting_path()};

}  // namespace

void prepare_look_pass(LookTables& tables) {
    if (!tables.identity) tables.pass = make_pass(tables);
}

std::optional<std::size_t> look_pass_corrections(const LookTables& tables) {
#ifdef QUORVEL_WIDE_LOOK_PASS
    if (const auto& lines = pass_of(tables).lines) return lines->corrections;
#else
    (void)tables;
#endif
    return std::nullopt;
}

bool select_look_pass(LookPassPath path) {
    if (!supports(path)) return false;
    selected_path = path == LookPassPath::Widest ? widest_path() : path;
    return true;
}

LookPassPath selected_look_pass() { return selected_path.load(); }

void apply_look(const LookTables& tables, std::span<std::uint8_t> frame) {
    if (tables.identity) return;
    if (frame.size() < vector_pass_from) {
        look_plain(tables, frame.data(), frame.size());
        return;
    }
#ifdef QUORVEL_WIDE_LOOK_PASS
    if (selected_path.load(std::memory_order_relaxed) == LookPassPath::Avx512Vbmi) {
        const std::size_t done = look_avx512(tables, frame.data(), frame.size());
        look_plain(tables, frame.data() + done, frame.size() - done);
        return;
    }
#endif
    const LookPass& pass = pass_of(tables);
    std::size_t done = 0;
#ifdef QUORVEL_WIDE_LOOK_PASS
    if (selected_path.load(std::memory_order_relaxed) == LookPassPath::Avx2 && pass.lines)
        done = look_avx2(*pass.lines, frame.data(), frame.size());
#endif
    look_pairs(pass, tables, frame.data() + done, frame.size() - done);
}

void apply_look_with_nv12(const LookTables& tables, std::span<std::uint8_t> frame, std::size_t width,
                          std::size_t height, const Nv12Target& nv12) {
    width &= ~std::size_t{1};
    const std::size_t rows = std::min(height, frame.size() / std::max<std::size_t>(width * 2, 1));
    if (tables.identity) {
        yuy2_to_nv12({frame.data(), width * 2, width, rows}, nv12);
        return;
    }
    const FrameRows all{frame.data(), width, rows, nv12};
    if (frame.size() < vector_pass_from) {
        look_rows_plain(tables, all);
        return;
    }
#ifdef QUORVEL_WIDE_LOOK_PASS
    if (selected_path.load(std::memory_order_relaxed) == LookPassPath::Avx512Vbmi) {
        look_rows_avx512(tables, all);
        return;
    }
#endif
    const LookPass& pass = pass_of(tables);
#ifdef QUORVEL_WIDE_LOOK_PASS
    if (selected_path.load(std::memory_order_relaxed) == LookPassPath::Avx2 && pass.lines) {
        look_rows_avx2(*pass.lines, tables, all);
        return;
    }
#endif
    look_rows_pairs(pass, tables, all);
}

}  // namespace quorvel::media
