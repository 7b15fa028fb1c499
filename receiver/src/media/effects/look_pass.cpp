// The per-frame look pass of looks.hpp on each of its paths.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "media/effects/look_lines.hpp"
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

// Finding a table's lines costs about as much as looking up each byte of a
// small frame (the look thumbnails), so small frames are looked up a byte at
// a time.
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

// Each row of a frame in steps of `Pixels` pixels, `step(yuy2, y, uv)` for
// each (uv none on the rows without chroma), then the rest of the row looked
// up a byte at a time and split. Inlined into each path's loop, so that the
// step, compiled for that path's instructions, keeps its vectors in
// registers.
template <std::size_t Pixels, typename Step>
[[gnu::always_inline]] inline void walk_rows(const LookTables& tables, const FrameRows& frame, const Step& step) {
    for (std::size_t r = 0; r < frame.rows; ++r) {
        std::uint8_t* row = frame.row(r);
        std::uint8_t* y = frame.y(r);
        std::uint8_t* uv = frame.uv(r);
        std::size_t x = 0;
        for (; x + Pixels <= frame.width; x += Pixels) step(row + 2 * x, y + x, uv != nullptr ? uv + x : nullptr);
        look_plain(tables, row + 2 * x, 2 * (frame.width - x));
        split_rest(row, x, frame.width, y, uv);
    }
}

#ifdef QUORVEL_WIDE_LOOK_PASS
// Each table's run of entries off its line, its first and last entries as
// group words of signed bytes: flipping the top bit orders them as unsigned
// ones are. Zero without runs.
struct RunWords {
    int first = 0, last = 0;
};

RunWords run_words(const LookLines& lines) {
    if (!lines.runs) return {};
    const auto& runs = *lines.runs;
    auto flip = [](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0x80); };
    return {static_cast<int>(group_word(flip(runs[0].first), flip(runs[1].first), flip(runs[2].first))),
            static_cast<int>(group_word(flip(runs[0].second), flip(runs[1].second), flip(runs[2].second)))};
}

// The plain path's lines: 16 bytes at a time in SSE2, which every x86-64
// processor has. The 256-bit path's steps on each byte's word: the bytes
// widened (each to the top of a word), put on their table's line, floored
// by a multiply (the tables' shifts may differ, which one word shift cannot
// do), packed back in place and clamped; SSE2 has no byte shuffle, so the
// entries off the lines are found by comparing each byte with them, one
// entry of each table a vector, or with each table's run. The 128-bit path
// takes the same steps and, where more entries are off the lines, finds
// them in the 256-bit path's layers of buckets with SSSE3's byte shuffle.
//
// What its loops do with the entries off the lines: none, compare them
// with each table's run, compare each byte with 1 to 8 vectors of them, or
// (the 128-bit path) look each byte up in 1 to 3 layers. More compares cost
// more than the pairs. (Its forms are its own: the 256-bit path numbers its
// forms otherwise.)
constexpr int sse2_on_lines = 0, sse2_in_runs = -1;
constexpr std::size_t sse2_most_compares = 8;
// The 128-bit path's layer forms: in_layers plus the count of layers.
constexpr int in_layers = 10;

struct LinesSse2 {
    // Each 64-bit lane as four 16-bit words, in the order of a group's bytes.
    static __m128i words(int y, int u, int v) {
        return _mm_setr_epi16(static_cast<short>(y), static_cast<short>(u), static_cast<short>(y),
                              static_cast<short>(v), static_cast<short>(y), static_cast<short>(u),
                              static_cast<short>(y), static_cast<short>(v));
    }

    // The form the plain path (or, with `shuffles`, the 128-bit path) takes
    // for `lines`, the one of fewest operations a 16 bytes: n compares take
    // 2n + 1, the runs 6, L layers 4L + 2; none when so many entries are off
    // them that the pairs cost less.
    static std::optional<int> form_of(const LookLines& lines, bool shuffles) {
        const std::size_t n = lines.corrections;
        if (!lines.corrected) return sse2_on_lines;
        if (n <= 2) return static_cast<int>(n);
        if (lines.runs) return sse2_in_runs;
        if (shuffles && lines.layers && (n > sse2_most_compares || n > 2 * lines.layers->count))
            return in_layers + static_cast<int>(lines.layers->count);
        if (n <= sse2_most_compares) return static_cast<int>(n);
        return std::nullopt;
    }

    explicit LinesSse2(const LookLines& lines) {
        k = words(lines.y.k, lines.u.k, lines.v.k);
        b = words(lines.y.b, lines.u.b, lines.v.b);
        // The top half of v 2^(16 - shift) is v >> shift, floored.
        floor = words(1 << (16 - lines.y.shift), 1 << (16 - lines.u.shift), 1 << (16 - lines.v.shift));
        low = _mm_set1_epi32(static_cast<int>(group_word(lines.y.low, lines.u.low, lines.v.low)));
        high = _mm_set1_epi32(static_cast<int>(group_word(lines.y.high, lines.u.high, lines.v.high)));
        // Ones to add where the line is below the entries, minus ones where
        // above, none for a table with no entries off its line.
        const auto& off = lines.off;
        std::array<std::uint8_t, 3> step{};
        for (std::size_t t = 0; t < 3; ++t)
            if (!off[t].empty()) step[t] = lines.above_entries[t] ? 0x01 : 0xFF;
        direction = _mm_set1_epi32(static_cast<int>(group_word(step[0], step[1], step[2])));
        const RunWords runs = run_words(lines);
        run_first = _mm_set1_epi32(runs.first);
        run_last = _mm_set1_epi32(runs.last);
        // Vector i holds entry i of each table; a table with fewer repeats
        // its last, and one with none matches bytes its direction leaves.
        for (std::size_t i = 0; i < sse2_most_compares; ++i) {
            auto entry = [&](std::size_t t) -> std::uint8_t {
                return off[t].empty() ? 0 : off[t][std::min(i, off[t].size() - 1)];
            };
            entries[i] = _mm_set1_epi32(static_cast<int>(group_word(entry(0), entry(1), entry(2))));
        }
        if (lines.layers)
            for (std::size_t j = 0; j < lines.layers->count; ++j) {
                const auto& pert = lines.layers->pert[j];
                buckets[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines.layers->buckets[j].data()));
                perts[j] = _mm_set1_epi32(static_cast<int>(group_word(pert[0], pert[1], pert[2])));
            }
    }

    // Eight bytes widened to the top of their words, on their lines.
    __m128i on_lines(__m128i wide) const {
        return _mm_mulhi_epi16(_mm_adds_epi16(_mm_mulhi_epu16(wide, k), b), floor);
    }

    // Sixteen bytes on their lines, packed back in place and clamped.
    __m128i clamped(__m128i x) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i out = _mm_packus_epi16(on_lines(_mm_unpacklo_epi8(zero, x)), on_lines(_mm_unpackhi_epi8(zero, x)));
        return _mm_min_epu8(_mm_max_epu8(out, low), high);
    }

    template <int Form>
    __m128i at(const std::uint8_t* p) const {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i out = clamped(x);
        if constexpr (Form == sse2_in_runs) {
            const __m128i flipped = _mm_xor_si128(x, _mm_set1_epi8(static_cast<char>(0x80)));
            const __m128i outside = _mm_or_si128(_mm_cmpgt_epi8(run_first, flipped), _mm_cmpgt_epi8(flipped, run_last));
            out = _mm_sub_epi8(out, _mm_andnot_si128(outside, direction));
        } else if constexpr (Form > 0) {
            // A match is all ones; with the direction's byte it is minus one
            // where the line is below the entries and one where above.
            __m128i match = _mm_cmpeq_epi8(x, entries[0]);
#pragma GCC unroll 8
            for (int i = 1; i < Form; ++i) match = _mm_or_si128(match, _mm_cmpeq_epi8(x, entries[i]));
            out = _mm_sub_epi8(out, _mm_and_si128(match, direction));
        }
        return out;
    }

    // The 128-bit path's step: a byte x of a table looks in bucket
    // (x & 15) ^ pert of each layer and is corrected where it finds itself.
    template <int Layers>
    __attribute__((target("ssse3"))) __m128i in_buckets(const std::uint8_t* p) const {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i bucket = _mm_and_si128(x, _mm_set1_epi8(15));
        __m128i match = _mm_cmpeq_epi8(_mm_shuffle_epi8(buckets[0], _mm_xor_si128(bucket, perts[0])), x);
#pragma GCC unroll 3
        for (int j = 1; j < Layers; ++j)
            match = _mm_or_si128(match, _mm_cmpeq_epi8(_mm_shuffle_epi8(buckets[j], _mm_xor_si128(bucket, perts[j])), x));
        return _mm_sub_epi8(clamped(x), _mm_and_si128(match, direction));
    }

    __m128i k, b, floor, low, high;
    __m128i run_first, run_last;
    __m128i direction;
    __m128i entries[sse2_most_compares];
    __m128i buckets[CorrectionLayers::most]{}, perts[CorrectionLayers::most]{};  // none without layers
};

// Sixteen bytes at a time, `at(p)` the looked bytes at p; the bytes done.
// Inlined into each loop (the 128-bit path's is compiled for SSSE3).
template <typename At>
[[gnu::always_inline]] inline std::size_t look_blocks(std::uint8_t* p, std::size_t size, const At& at) {
    const std::size_t blocks = size / 16;
    for (std::size_t i = 0; i < blocks; ++i, p += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), at(p));
    return blocks * 16;
}

// 16 pixels a step: looked, stored, and split from the same registers.
template <typename At>
[[gnu::always_inline]] inline void look_rows_blocks(const LookTables& tables, const FrameRows& frame, const At& at) {
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    walk_rows<16>(tables, frame, [&](std::uint8_t* p, std::uint8_t* y, std::uint8_t* uv) __attribute__((always_inline)) {
        const __m128i a = at(p), b = at(p + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), b);
        const __m128i luma = _mm_packus_epi16(_mm_and_si128(a, low_bytes), _mm_and_si128(b, low_bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y), luma);
        if (uv != nullptr)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(uv), _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    });
}

// The loops take their own copy of the step, as the 256-bit ones do.
template <int Form>
std::size_t look_sse2_with(const LinesSse2 step, std::uint8_t* p, std::size_t size) {
    return look_blocks(p, size, [&](const std::uint8_t* q) { return step.at<Form>(q); });
}

template <int Form>
void look_rows_sse2_with(const LinesSse2 step, const LookTables& tables, const FrameRows& frame) {
    look_rows_blocks(tables, frame, [&](const std::uint8_t* q) { return step.at<Form>(q); });
}

template <int Layers>
__attribute__((target("ssse3"))) std::size_t look_ssse3_with(const LinesSse2 step, std::uint8_t* p, std::size_t size) {
    return look_blocks(p, size, [&](const std::uint8_t* q)
                                    __attribute__((target("ssse3"))) { return step.in_buckets<Layers>(q); });
}

template <int Layers>
__attribute__((target("ssse3"))) void look_rows_ssse3_with(const LinesSse2 step, const LookTables& tables,
                                                           const FrameRows& frame) {
    look_rows_blocks(tables, frame, [&](const std::uint8_t* q)
                                        __attribute__((target("ssse3"))) { return step.in_buckets<Layers>(q); });
}

// The loop of each form, with its count of compares or layers known when
// compiled.
template <typename Run>
void with_sse2_form(int form, Run run) {
    switch (form) {
        case sse2_on_lines: run(std::integral_constant<int, sse2_on_lines>{}); break;
        case sse2_in_runs: run(std::integral_constant<int, sse2_in_runs>{}); break;
        case 1: run(std::integral_constant<int, 1>{}); break;
        case 2: run(std::integral_constant<int, 2>{}); break;
        case 3: run(std::integral_constant<int, 3>{}); break;
        case 4: run(std::integral_constant<int, 4>{}); break;
        case 5: run(std::integral_constant<int, 5>{}); break;
        case 6: run(std::integral_constant<int, 6>{}); break;
        case 7: run(std::integral_constant<int, 7>{}); break;
        case 8: run(std::integral_constant<int, 8>{}); break;
        case in_layers + 1: run(std::integral_constant<int, in_layers + 1>{}); break;
        case in_layers + 2: run(std::integral_constant<int, in_layers + 2>{}); break;
        case in_layers + 3: run(std::integral_constant<int, in_layers + 3>{}); break;
        default: std::abort();  // form_of makes no other
    }
}
static_assert(sse2_most_compares == 8 && CorrectionLayers::most == 3, "with_sse2_form has a case for each count");

// The plain or 128-bit path's lines over as much of a frame as they take;
// the bytes done (none when the tables take the pairs).
std::size_t look_sse2(const LookLines& lines, bool shuffles, std::uint8_t* p, std::size_t size) {
    const std::optional<int> form = LinesSse2::form_of(lines, shuffles);
    if (!form) return 0;
    const LinesSse2 step(lines);
    std::size_t done = 0;
    with_sse2_form(*form, [&](auto f) {
        constexpr int form = decltype(f)::value;
        if constexpr (form > in_layers)
            done = look_ssse3_with<form - in_layers>(step, p, size);
        else
            done = look_sse2_with<form>(step, p, size);
    });
    return done;
}

bool look_rows_sse2(const LookLines& lines, bool shuffles, const LookTables& tables, const FrameRows& frame) {
    const std::optional<int> form = LinesSse2::form_of(lines, shuffles);
    if (!form) return false;
    const LinesSse2 step(lines);
    with_sse2_form(*form, [&](auto f) {
        constexpr int form = decltype(f)::value;
        if constexpr (form > in_layers)
            look_rows_ssse3_with<form - in_layers>(step, tables, frame);
        else
            look_rows_sse2_with<form>(step, tables, frame);
    });
    return true;
}

// 32 bytes at a time in 16-bit lanes: luma in one vector, chroma (U and V
// words in turn) in another, each put on its line and clamped; where
// corrected, each byte is looked up in the layers of buckets, or its bit in
// the bit sets by byte shuffles, and added.
//
// What the loops do with the entries off the lines: none, look them up in
// 1 to 3 layers of buckets, compare them with each table's run, or look
// them up in the bit sets.
constexpr int on_lines = 0, in_runs = 4, from_bit_sets = -1;

struct LinesAvx2 {
    // Each 32-bit lane as two 16-bit words: the first (Y0, or U) and the second (Y1, or V).
    __attribute__((target("avx2"))) static __m256i words(int first, int second) {
        return _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(first & 0xFFFF) |
                                                  static_cast<std::uint32_t>(second & 0xFFFF) << 16));
    }

    // The bytes of table t's bit set for each byte x (flipped: x ^ 0x80).
    __attribute__((target("avx2"))) __m256i bits(std::size_t t, __m256i x, __m256i flipped) const {
        return _mm256_or_si256(_mm256_shuffle_epi8(below[t], x), _mm256_shuffle_epi8(above[t], flipped));
    }

    __attribute__((target("avx2"))) explicit LinesAvx2(const LookLines& lines) {
        k_y = words(lines.y.k, lines.y.k);
        k_c = words(lines.u.k, lines.v.k);
        b_y = words(lines.y.b, lines.y.b);
        b_c = words(lines.u.b, lines.v.b);
        shift_y = _mm_cvtsi32_si128(lines.y.shift);
        shift_c = _mm_cvtsi32_si128(lines.u.shift);
        low = _mm256_set1_epi32(static_cast<int>(group_word(lines.y.low, lines.u.low, lines.v.low)));
        high = _mm256_set1_epi32(static_cast<int>(group_word(lines.y.high, lines.u.high, lines.v.high)));
        for (std::size_t t = 0; t < 3; ++t) {
            below[t] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lines.below[t].data())));
            above[t] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lines.above[t].data())));
        }
        // Ones to add where the line is below the entries, minus ones where above.
        auto step_of = [&](std::size_t t) -> std::uint8_t { return lines.above_entries[t] ? 0x01 : 0xFF; };
        direction = _mm256_set1_epi32(static_cast<int>(group_word(step_of(0), step_of(1), step_of(2))));
        const RunWords runs = run_words(lines);
        run_first = _mm256_set1_epi32(runs.first);
        run_last = _mm256_set1_epi32(runs.last);
        if (lines.layers)
            for (std::size_t j = 0; j < lines.layers->count; ++j) {
                const auto& pert = lines.layers->pert[j];
                buckets[j] = _mm256_broadcastsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines.layers->buckets[j].data())));
                perts[j] = _mm256_set1_epi32(static_cast<int>(group_word(pert[0], pert[1], pert[2])));
            }
    }

    // The form of correction `lines` take.
    static int form_of(const LookLines& lines) {
        if (!lines.corrected) return on_lines;
        return lines.layers ? static_cast<int>(lines.layers->count) : lines.runs ? in_runs : from_bit_sets;
    }

    template <int Form>
    __attribute__((target("avx2"))) __m256i at(const std::uint8_t* p) const {
        const __m256i chroma_bytes = _mm256_set1_epi16(static_cast<short>(0xFF00));
        // The packs leave each lane's luma words' bytes before its chroma's.
        const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2,
                                                    10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i y = _mm256_mulhi_epu16(_mm256_slli_epi16(x, 8), k_y);
        const __m256i c = _mm256_mulhi_epu16(_mm256_and_si256(x, chroma_bytes), k_c);
        const __m256i packed = _mm256_packus_epi16(_mm256_sra_epi16(_mm256_adds_epi16(y, b_y), shift_y),
                                                   _mm256_sra_epi16(_mm256_adds_epi16(c, b_c), shift_c));
        __m256i out = _mm256_shuffle_epi8(packed, interleave);
        out = _mm256_min_epu8(_mm256_max_epu8(out, low), high);
        if constexpr (Form == in_runs) {
            const __m256i flipped = _mm256_xor_si256(x, _mm256_set1_epi8(static_cast<char>(0x80)));
            const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi8(run_first, flipped), _mm256_cmpgt_epi8(flipped, run_last));
            out = _mm256_sub_epi8(out, _mm256_andnot_si256(outside, direction));
        } else if constexpr (Form > 0) {
            // A match is all ones; with the direction's byte it is minus one
            // where the line is below the entries and one where above.
            const __m256i bucket = _mm256_and_si256(x, _mm256_set1_epi8(15));
            __m256i match = _mm256_setzero_si256();
#pragma GCC unroll 3
            for (int j = 0; j < Form; ++j)
                match = _mm256_or_si256(
                    match, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(buckets[j], _mm256_xor_si256(bucket, perts[j])), x));
            out = _mm256_sub_epi8(out, _mm256_and_si256(match, direction));
        } else if constexpr (Form == from_bit_sets) {
            // A byte's entry of `below` is zero from 128 on (the shuffle's top
            // bit), of `above` below 128.
            const __m256i flipped = _mm256_xor_si256(x, _mm256_set1_epi8(static_cast<char>(0x80)));
            // U in the even words, V in the odd ones.
            const __m256i chroma = _mm256_blend_epi16(bits(1, x, flipped), bits(2, x, flipped), 0xAA);
            const __m256i byte_bits = _mm256_blendv_epi8(bits(0, x, flipped), chroma, chroma_bytes);
            const __m256i bit_of = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2,
                                                    4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
            const __m256i bit =
                _mm256_shuffle_epi8(bit_of, _mm256_and_si256(_mm256_srli_epi16(x, 4), _mm256_set1_epi8(7)));
            out = _mm256_add_epi8(out, _mm256_min_epu8(_mm256_and_si256(byte_bits, bit), _mm256_set1_epi8(1)));
        }
        return out;
    }

    __m256i k_y, k_c, b_y, b_c, low, high;
    __m128i shift_y, shift_c;
    __m256i below[3], above[3];
    __m256i buckets[CorrectionLayers::most], perts[CorrectionLayers::most];
    __m256i run_first, run_last;
    __m256i direction;
};

// The loops take their own copy of the step: the frame's bytes may alias
// the caller's, which would have its vectors loaded again for every store.
template <int Form>
__attribute__((target("avx2"))) std::size_t look_avx2_with(const LinesAvx2 step, std::uint8_t* p, std::size_t size) {
    const std::size_t blocks = size / 32;
    for (std::size_t i = 0; i < blocks; ++i, p += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), step.at<Form>(p));
    return blocks * 32;
}

// 32 pixels a step: looked, stored, and split from the same registers (the
// split is yuy2_to_nv12's).
template <int Form>
__attribute__((target("avx2"))) void look_rows_avx2_with(const LinesAvx2 step, const LookTables& tables,
                                                         const FrameRows& frame) {
    const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
    walk_rows<32>(tables, frame, [&](std::uint8_t* p, std::uint8_t* y, std::uint8_t* uv) __attribute__((target("avx2"))) {
        const __m256i a = step.at<Form>(p), b = step.at<Form>(p + 32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), b);
        // packus works within 128-bit lanes; the permute puts the quarters back in order.
        const __m256i luma = _mm256_packus_epi16(_mm256_and_si256(a, low_bytes), _mm256_and_si256(b, low_bytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), _mm256_permute4x64_epi64(luma, 0xD8));
        if (uv != nullptr) {
            const __m256i chroma = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv), _mm256_permute4x64_epi64(chroma, 0xD8));
        }
    });
}

// The loop of each form, with its form's count known when compiled so that
// the layers' vectors stay in registers.
template <typename Run>
__attribute__((target("avx2"))) void with_form(const LookLines& lines, Run run) {
    switch (LinesAvx2::form_of(lines)) {
        case on_lines: run(std::integral_constant<int, on_lines>{}); break;
        case 1: run(std::integral_constant<int, 1>{}); break;
        case 2: run(std::integral_constant<int, 2>{}); break;
        case 3: run(std::integral_constant<int, 3>{}); break;
        case in_runs: run(std::integral_constant<int, in_runs>{}); break;
        default: run(std::integral_constant<int, from_bit_sets>{}); break;
    }
}

__attribute__((target("avx2"))) std::size_t look_avx2(const LookLines& lines, std::uint8_t* p, std::size_t size) {
    const LinesAvx2 step(lines);
    std::size_t done = 0;
    with_form(lines, [&](auto form) { done = look_avx2_with<decltype(form)::value>(step, p, size); });
    return done;
}

__attribute__((target("avx2"))) void look_rows_avx2(const LookLines& lines, const LookTables& tables,
                                                    const FrameRows& frame) {
    const LinesAvx2 step(lines);
    with_form(lines, [&](auto form) { look_rows_avx2_with<decltype(form)::value>(step, tables, frame); });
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
    walk_rows<32>(tables, frame,
                  [&](std::uint8_t* p, std::uint8_t* y, std::uint8_t* uv)
                      __attribute__((target("avx512f,avx512bw,avx512vbmi"))) {
                          const __m512i out = step(_mm512_loadu_si512(p));
                          _mm512_storeu_si512(p, out);
                          // The zero-masked forms: the plain ones start from an undefined
                          // register, which the compiler takes for an uninitialised read.
                          const __m512i planes = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, halves, out);
                          _mm512_mask_storeu_epi8(y, 0xFFFFFFFFull, planes);
                          if (uv != nullptr)
                              _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv),
                                                  _mm512_maskz_extracti64x4_epi64(0xF, planes, 1));
                      });
}

bool supports(LookPassPath path) {
    switch (path) {
        case LookPassPath::Plain: return true;
        case LookPassPath::Ssse3: return __builtin_cpu_supports("ssse3");
        case LookPassPath::Avx2: return __builtin_cpu_supports("avx2");
        case LookPassPath::Avx512Vbmi:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vbmi");
        case LookPassPath::Widest: return true;
    }
    return false;
}

LookPassPath widest_path() {
    for (LookPassPath path : {LookPassPath::Avx512Vbmi, LookPassPath::Avx2, LookPassPath::Ssse3})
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
// pairs (Y0 U and Y1 V, one lookup for two bytes), and the vector paths'
// lines when the tables are lines but for entries one off them.
struct LookPass {
    TablesKey made_from;
    std::vector<std::uint16_t> y_u, y_v;  // at pair_index(Y | chroma << 8)
#ifdef QUORVEL_WIDE_LOOK_PASS
    std::optional<LookLines> lines;
#endif
};

namespace {

// The pair tables' rows (one a chroma value) are padded: at a stride of 512
// bytes, the entries of one luma value under every chroma value fall into
// the same few cache sets, and a frame of flat luma and varied chroma evicts
// its own lookups. A stride of 8 1/4 cache lines spreads them over every
// set, and its index is one address computation (Y | C << 8 plus C times 8).
constexpr std::size_t pair_row = 256 + 8;

constexpr std::size_t pair_index(std::uint32_t pair) { return pair + (pair >> 8) * (pair_row - 256); }

std::shared_ptr<const LookPass> make_pass(const LookTables& tables) {
    auto pass = std::make_shared<LookPass>();
    pass->made_from = key_of(tables);
    pass->y_u.resize(256 * pair_row);
    pass->y_v.resize(256 * pair_row);
    for (std::uint32_t i = 0; i < 65536; ++i) {
        const std::uint16_t y = tables.y_table[i & 0xFF];
        pass->y_u[pair_index(i)] = static_cast<std::uint16_t>(y | tables.u_table[i >> 8] << 8);
        pass->y_v[pair_index(i)] = static_cast<std::uint16_t>(y | tables.v_table[i >> 8] << 8);
    }
#ifdef QUORVEL_WIDE_LOOK_PASS
    pass->lines = find_lines(tables);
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
        // The chroma byte read again rather than shifted out of the pair.
        first = y_u[first + std::uint32_t{p[1]} * (pair_row - 256)];
        second = y_v[second + std::uint32_t{p[3]} * (pair_row - 256)];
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
                              : name == "128-bit" ? LookPassPath::Ssse3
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

LookPassForm look_pass_form(const LookTables& tables) {
#ifdef QUORVEL_WIDE_LOOK_PASS
    if (const auto& lines = pass_of(tables).lines) {
        switch (LinesAvx2::form_of(*lines)) {
            case on_lines: return LookPassForm::Lines;
            case 1: return LookPassForm::OneLayer;
            case 2: return LookPassForm::TwoLayers;
            case 3: return LookPassForm::ThreeLayers;
            case in_runs: return LookPassForm::Runs;
            default: return LookPassForm::BitSets;
        }
    }
#else
    (void)tables;
#endif
    return LookPassForm::Plain;
}

LookPlainForm look_pass_plain_form(const LookTables& tables, LookPassPath path) {
#ifdef QUORVEL_WIDE_LOOK_PASS
    if (const auto& lines = pass_of(tables).lines)
        if (const std::optional<int> form = LinesSse2::form_of(*lines, path == LookPassPath::Ssse3))
            return *form == sse2_on_lines  ? LookPlainForm::Lines
                   : *form == sse2_in_runs ? LookPlainForm::Runs
                   : *form > in_layers     ? LookPlainForm::Layers
                                           : LookPlainForm::Compares;
#else
    (void)tables;
    (void)path;
#endif
    return LookPlainForm::Pairs;
}

bool select_look_pass(LookPassPath path) {
    if (!supports(path)) return false;
    selected_path = path == LookPassPath::Widest ? widest_path() : path;
    return true;
}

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
    const LookPassPath path = selected_path.load(std::memory_order_relaxed);
    if (pass.lines)
        done = path == LookPassPath::Avx2
                   ? look_avx2(*pass.lines, frame.data(), frame.size())
                   : look_sse2(*pass.lines, path == LookPassPath::Ssse3, frame.data(), frame.size());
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
    const LookPassPath path = selected_path.load(std::memory_order_relaxed);
    if (pass.lines && path == LookPassPath::Avx2) {
        look_rows_avx2(*pass.lines, tables, all);
        return;
    }
    if (pass.lines && look_rows_sse2(*pass.lines, path == LookPassPath::Ssse3, tables, all)) return;
#endif
    look_rows_pairs(pass, tables, all);
}

}  // namespace quorvel::media
