#include "media/effects/look_lines.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <vector>

namespace quorvel::media {

std::uint32_t group_word(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    return std::uint32_t{y} | std::uint32_t{u} << 8 | std::uint32_t{y} << 16 | std::uint32_t{v} << 24;
}

namespace {

using Table = std::array<std::uint8_t, 256>;

int on_line(const Line& line, int x) {
    const int product = (x * line.k) >> 8;  // the top half of (x << 8) k
    const int sum = std::clamp(product + line.b, -32768, 32767);
    return std::clamp(sum >> line.shift, int{line.low}, int{line.high});
}

// An offset for the line of slope k that puts every entry on it (slack 0),
// or at most one above it (slack 1: the line below the entries), or at most
// one below it (slack -1: the line above them); none when no offset does.
std::optional<int> offset_for(const Table& table, const Line& line, int k, int slack) {
    const int one = 1 << line.shift;
    int b_low = -32768, b_high = 32767;
    for (int x = 0; x < 256 && b_low <= b_high; ++x) {
        const int product = (x * k) >> 8;
        const int least = table[x] - std::max(slack, 0), most = table[x] + std::max(-slack, 0);
        // The clamps make up for a line below the low one or above the high one.
        if (least > line.low) {
            if (least * one > 32767) return std::nullopt;  // past what the sum holds
            b_low = std::max(b_low, least * one - product);
        }
        if (most < line.high) b_high = std::min(b_high, most * one + one - 1 - product);
    }
    if (b_low > b_high) return std::nullopt;
    // The line nearest the entries, which leaves the fewest off it.
    return slack < 0 ? b_low : b_high;
}

// How many entries of a table are off its line.
int off_line(const Table& table, const Line& line) {
    int off = 0;
    for (int x = 0; x < 256; ++x) off += table[x] != on_line(line, x);
    return off;
}

// The line with `shift` of a nondecreasing table within `slack`;
// none for a table of another shape or too steep for the shift. Slopes are
// tried nearest the least-squares one of the entries between the clamps
// first.
std::optional<Line> line_of(const Table& table, int shift, int slack) {
    if (!std::is_sorted(table.begin(), table.end())) return std::nullopt;
    Line line;
    line.shift = shift;
    line.low = table.front();
    line.high = table.back();
    if (line.low == line.high) return line;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int x = 0; x < 256; ++x) {
        if (table[x] == line.low || table[x] == line.high) continue;
        n += 1;
        sx += x;
        sy += table[x];
        sxx += double(x) * x;
        sxy += double(x) * table[x];
    }
    const double spread = n * sxx - sx * sx;
    const double slope = spread > 0 ? (n * sxy - sx * sy) / spread : double(line.high - line.low) / 2;
    const int unit = 1 << (8 + shift);
    const int centre = std::clamp(static_cast<int>(std::lround(slope * unit)), 0, 32767);
    // A line within one of every entry is found next to the fitted slope;
    // an exact one may need the slope's rounding width, searched only so far
    // that a change of the effects is prepared within a few milliseconds.
    const int reach = slack != 0 ? 256 : std::min(512, unit / std::max(1, static_cast<int>(n)) + 64);
    // Of lines within one, the first that leaves few entries off it is
    // taken; steps far apart (a nearly flat table) may need a slope further
    // off, and the one that leaves fewest is taken.
    std::optional<Line> best;
    int fewest = 0;
    for (int step = 0; step <= 2 * reach; ++step) {
        const int k = centre + (step % 2 == 0 ? step / 2 : -(step + 1) / 2);
        if (k < 0 || k > 32767) continue;
        if (const std::optional<int> b = offset_for(table, line, k, slack)) {
            line.k = k;
            line.b = *b;
            if (slack == 0) return line;
            const int off = off_line(table, line);
            if (!best || off < fewest) {
                best = line;
                fewest = off;
            }
            if (fewest <= 16) break;
        }
    }
    return best;
}

// Lines for tables that share one shift (U and V share a vector): exact
// ones where they exist, else within one, the longest shift first. With
// `both_ways` a table's line may lie above its entries as well as below
// them, whichever leaves fewer off it.
bool fit_lines(std::span<const Table* const> tables, std::span<Line* const> lines, bool both_ways) {
    for (int slack = 0; slack <= 1; ++slack)
        for (int shift = 8; shift >= 6; --shift) {
            bool all = true;
            for (std::size_t i = 0; i < tables.size() && all; ++i) {
                std::optional<Line> line = line_of(*tables[i], shift, 0);
                if (!line && slack != 0) {
                    line = line_of(*tables[i], shift, 1);
                    if (both_ways)
                        if (const std::optional<Line> above = line_of(*tables[i], shift, -1))
                            if (!line || off_line(*tables[i], *above) < off_line(*tables[i], *line)) line = above;
                }
                if (line) *lines[i] = *line;
                all = line.has_value();
            }
            if (all) return true;
        }
    return false;
}

using Entry = std::pair<std::size_t, std::uint8_t>;  // channel, byte value
using Perts = std::array<std::uint8_t, 3>;           // Y, U, V

// Only the perts' differences matter, so luma's is 0.
std::vector<Perts> every_perts() {
    std::vector<Perts> all;
    for (std::uint8_t u = 1; u < 16; ++u)
        for (std::uint8_t v = 1; v < 16; ++v)
            if (u != v) all.push_back({0, u, v});
    return all;
}

int bucket_of(const Entry& entry, const Perts& pert) { return (entry.second & 15) ^ pert[entry.first]; }

// How many of `entries` one layer with `pert` holds.
int held_by(std::span<const Entry> entries, const Perts& pert) {
    std::uint32_t used = 0;
    for (const Entry& entry : entries) used |= 1u << bucket_of(entry, pert);
    return std::popcount(used);
}

// Whether two layers with these perts hold every entry: each entry has one
// bucket in each, and the entries can be spread over them exactly when no
// group of entries joined by shared buckets has more entries than buckets.
bool two_hold(std::span<const Entry> entries, const Perts& first, const Perts& second) {
    std::array<int, 32> parent, edges{}, nodes;
    for (int i = 0; i < 32; ++i) parent[i] = i, nodes[i] = 1;
    auto root = [&](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (const Entry& entry : entries) {
        int a = root(bucket_of(entry, first)), b = root(16 + bucket_of(entry, second));
        if (a != b) {
            parent[b] = a;
            nodes[a] += nodes[b];
            edges[a] += edges[b];
        }
        if (++edges[a] > nodes[a]) return false;
    }
    return true;
}

// Puts each entry in a bucket of one of the layers (whose perts are set),
// moving others along as needed; false when some entry finds no room.
bool place(std::span<const Entry> entries, CorrectionLayers& layers) {
    const std::size_t slots = 16 * layers.count;
    std::vector<int> holder(slots, -1);
    auto slot_of = [&](std::size_t e, std::size_t j) { return static_cast<int>(16 * j) + bucket_of(entries[e], layers.pert[j]); };
    std::vector<bool> seen;
    auto find = [&](auto& self, std::size_t e) -> bool {
        for (std::size_t j = 0; j < layers.count; ++j) {
            const int slot = slot_of(e, j);
            if (seen[slot]) continue;
            seen[slot] = true;
            if (holder[slot] < 0 || self(self, static_cast<std::size_t>(holder[slot]))) {
                holder[slot] = static_cast<int>(e);
                return true;
            }
        }
        return false;
    };
    for (std::size_t e = 0; e < entries.size(); ++e) {
        seen.assign(slots, false);
        if (!find(find, e)) return false;
    }
    for (std::size_t j = 0; j < layers.count; ++j)
        for (int bucket = 0; bucket < 16; ++bucket) {
            const int e = holder[16 * j + bucket];
            if (e >= 0) {
                layers.buckets[j][bucket] = entries[e].second;
                continue;
            }
            // No byte that looks in this bucket has these low four bits.
            const Perts& pert = layers.pert[j];
            std::uint8_t empty = 0;
            while (empty == (bucket ^ pert[0]) || empty == (bucket ^ pert[1]) || empty == (bucket ^ pert[2])) ++empty;
            layers.buckets[j][bucket] = empty;
        }
    return true;
}

// Perts for two layers that hold `entries`, if the fullest pairs (tried
// first, up to `tries` of them) find them.
std::optional<std::pair<Perts, Perts>> two_layers(std::span<const Entry> entries, std::span<const Perts> all,
                                                  int tries) {
    // Two layers hold no more than the buckets each fills.
    std::vector<std::pair<int, Perts>> filled;
    for (const Perts& pert : all) filled.emplace_back(held_by(entries, pert), pert);
    std::sort(filled.begin(), filled.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const int needed = static_cast<int>(entries.size());
    for (std::size_t a = 0; a < filled.size() && 2 * filled[a].first >= needed; ++a)
        for (std::size_t b = a; b < filled.size() && filled[a].first + filled[b].first >= needed; ++b) {
            if (--tries < 0) return std::nullopt;
            if (two_hold(entries, filled[a].second, filled[b].second))
                return std::pair{filled[a].second, filled[b].second};
        }
    return std::nullopt;
}

// The fewest layers (up to three) that hold the entries (channel, value)
// of three tables: one or two found by trying every perts, a third added
// before them with perts that hold the most, taking first the entries that
// share their low four bits with the most others of their channel (which
// need a layer each); none when more are needed, where the bit sets cost
// less. The tries are bounded so that a change of the effects is still
// prepared within a few milliseconds.
std::optional<CorrectionLayers> layers_for(const std::vector<Entry>& entries) {
    static const std::vector<Perts> all = every_perts();
    std::array<int, 48> crowd{};
    for (const Entry& entry : entries) ++crowd[16 * entry.first + (entry.second & 15)];
    const int most = *std::max_element(crowd.begin(), crowd.end());
    if (most > 3 || entries.size() > 48) return std::nullopt;
    CorrectionLayers layers;
    if (entries.size() <= 16) {
        for (const Perts& pert : all)
            if (held_by(entries, pert) == static_cast<int>(entries.size())) {
                layers.pert[layers.count++] = pert;
                if (place(entries, layers)) return layers;
                return std::nullopt;
            }
    }
    if (entries.size() <= 32 && most <= 2) {
        if (const auto two = two_layers(entries, all, 4000)) {
            layers.pert[layers.count++] = two->first;
            layers.pert[layers.count++] = two->second;
            if (place(entries, layers)) return layers;
        }
        return std::nullopt;
    }
    std::vector<Entry> crowded = entries;
    std::stable_sort(crowded.begin(), crowded.end(), [&](const Entry& a, const Entry& b) {
        return crowd[16 * a.first + (a.second & 15)] > crowd[16 * b.first + (b.second & 15)];
    });
    std::vector<std::pair<int, Perts>> filled;
    for (const Perts& pert : all) filled.emplace_back(held_by(entries, pert), pert);
    std::stable_sort(filled.begin(), filled.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t f = 0; f < 4 && f < filled.size(); ++f) {
        const Perts& first = filled[f].second;
        // What the first layer leaves for the other two.
        std::vector<Entry> rest;
        std::array<int, 48> left{};
        std::uint32_t used = 0;
        bool fits = true;
        for (const Entry& entry : crowded) {
            const std::uint32_t bit = 1u << bucket_of(entry, first);
            if ((used & bit) != 0) {
                rest.push_back(entry);
                fits = fits && ++left[16 * entry.first + (entry.second & 15)] <= 2;
            }
            used |= bit;
        }
        if (!fits || rest.size() > 32) continue;
        if (const auto two = two_layers(rest, all, 1000)) {
            layers.pert = {first, two->first, two->second};
            layers.count = 3;
            if (place(entries, layers)) return layers;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The lines of the three tables and their corrections. Lines may lie above
// the entries they miss when the layers or runs then hold those entries;
// the bit sets take lines below them.
std::optional<LookLines> find_lines(const LookTables& tables, bool both_ways) {
    LookLines found;
    const std::array<const Table*, 3> all{&tables.y_table, &tables.u_table, &tables.v_table};
    const std::array<Line*, 3> lines{&found.y, &found.u, &found.v};
    if (!fit_lines(std::span(all).first(1), std::span(lines).first(1), both_ways) ||
        !fit_lines(std::span(all).last(2), std::span(lines).last(2), both_ways))
        return std::nullopt;
    std::vector<Entry> entries;
    std::array<std::pair<std::uint8_t, std::uint8_t>, 3> runs;
    bool one_run = true;
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t count = 0;
        runs[i] = {1, 0};
        for (int x = 0; x < 256; ++x) {
            const int off = (*all[i])[x] - on_line(*lines[i], x);
            if (off == 0) continue;
            if (count == 0) runs[i].first = static_cast<std::uint8_t>(x);
            one_run = one_run && (count == 0 || runs[i].second == x - 1);
            runs[i].second = static_cast<std::uint8_t>(x);
            if (off != 1 && off != -1) return std::nullopt;
            if (count++ == 0) found.above_entries[i] = off < 0;
            if (found.above_entries[i] != (off < 0)) return std::nullopt;
            entries.emplace_back(i, static_cast<std::uint8_t>(x));
            found.off[i].push_back(static_cast<std::uint8_t>(x));
            auto& half = x < 128 ? found.below[i] : found.above[i];
            half[x & 15] = static_cast<std::uint8_t>(half[x & 15] | 1 << ((x >> 4) & 7));
        }
        found.corrections = std::max(found.corrections, count);
    }
    found.corrected = found.corrections != 0;
    if (found.corrected) found.layers = layers_for(entries);
    if (found.corrected && one_run) found.runs = runs;
    const bool any_above = found.above_entries[0] || found.above_entries[1] || found.above_entries[2];
    if (found.corrected && !found.layers && !found.runs && any_above) return find_lines(tables, false);
    return found;
}

}  // namespace

std::optional<LookLines> find_lines(const LookTables& tables) { return find_lines(tables, true); }

}  // namespace quorvel::media
