#pragma once
// The look tables as clamped lines in the vector paths' 16-bit steps, with
// the entries float rounding keeps one off them and where the paths find
// those entries. Made once per change of the effects (look_pass.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "media/effects/looks.hpp"

namespace quorvel::media {

// A table as a clamped line in the vector paths' 16-bit steps:
// table[x] = clamp(sat(mulhi(x << 8, k) + b) >> shift, low, high), where
// mulhi keeps the top half of the 32-bit product, sat clamps to a signed
// 16-bit value and the shift floors. The slope is k / 2^(8 + shift), below
// 2^(7 - shift); the offset b / 2^shift. Flatter tables take a longer shift,
// whose finer offset puts more of them exactly on a line. (A flat table's
// clamps give its one value whatever the sum.)
struct Line {
    int k = 0;  // 0..32767
    int b = 0;  // -32768..32767
    int shift = 6;  // 6..8
    std::uint8_t low = 0, high = 255;
};

// The four bytes of a group, Y, U, Y, V, as one little-endian word.
std::uint32_t group_word(std::uint8_t y, std::uint8_t u, std::uint8_t v);

// Where the 256-bit path finds the entries off the lines when they are
// few: in up to three layers of 16 buckets, each bucket holding one such
// entry (its byte value). A byte x of channel c looks in bucket
// (x & 15) ^ pert[c] of each layer and is corrected where the bucket holds
// x itself. The perts of one layer differ by channel, so a bucket matches
// only bytes of the channel whose entry it holds; an empty bucket holds a
// value whose low four bits no byte looking there has.
struct CorrectionLayers {
    static constexpr std::size_t most = 3;
    std::size_t count = 0;
    std::array<std::array<std::uint8_t, 16>, most> buckets{};
    std::array<std::array<std::uint8_t, 3>, most> pert{};  // Y, U, V
};

// The three tables as lines. A table no line fits exactly gets one that
// each entry is on or one off, all on one side; the entries off it are
// corrected from layers of buckets when few, else from one run of each
// table, else from a bit set, 256 bits a table: bit j of byte e of `below`
// is entry 16 j + e, of `above` entry 128 + 16 j + e.
struct LookLines {
    Line y, u, v;
    bool corrected = false;
    std::size_t corrections = 0;  // entries off the line, most of any table
    std::array<bool, 3> above_entries{};  // a line one above the entries it misses (not with bit sets)
    std::optional<CorrectionLayers> layers;
    // Where each table's entries off its line are one run, first to last
    // (none: 1 to 0).
    std::optional<std::array<std::pair<std::uint8_t, std::uint8_t>, 3>> runs;
    std::array<std::array<std::uint8_t, 16>, 3> below{}, above{};
    std::array<std::vector<std::uint8_t>, 3> off;  // each table's entries off its line, in order
};

// The lines of the three tables and their corrections; none for tables of
// another shape.
std::optional<LookLines> find_lines(const LookTables& tables);

}  // namespace quorvel::media
