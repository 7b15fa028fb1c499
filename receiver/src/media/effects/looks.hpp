#pragma once
// Looks and picture adjustments as three 256-entry lookup tables.
//
// LookTables maps each luma byte and each of the two chroma bytes of a YUY2
// frame to its new value, and carries the background choice for the
// background processor. It is built once per change of the effects, never per
// frame, and never modified afterwards, so the frame path uses it without a
// lock. When the tables map every byte to itself `identity` is set and the
// look pass may be skipped.
//
// EffectsState is the one shared holder of the current effects and their
// tables. A change builds a complete new LookTables outside the lock and swaps
// it in as a whole: a frame that took the old tables finishes with them, so
// every frame is processed with one consistent set. The lock is held only to
// swap or to take a reference, and is used even when a thread that failed
// while holding it left it poisoned.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/mutex.hpp"
#include "media/video/yuy2_nv12.hpp"
#include "storage/background_config.hpp"
#include "storage/effects.hpp"

namespace quorvel::media {

struct LookPass;  // what the look pass computes the tables with (look_pass.cpp)

struct LookTables {
    BackgroundConfig background;
    std::array<std::uint8_t, 256> y_table{};
    std::array<std::uint8_t, 256> u_table{};
    std::array<std::uint8_t, 256> v_table{};
    bool identity = true;
    // Made with the tables by prepare_look_pass; the pass makes it itself
    // for tables without it (or that no longer match it).
    std::shared_ptr<const LookPass> pass;
};

// Pure; never fails. Adjustments are clamped to [-1, 1] (NaN counts as 0).
LookTables build_look_tables(const Effects& effects);

// The look pass: every whole group Y0, U, Y1, V of a YUY2 frame becomes
// y_table[Y0], u_table[U], y_table[Y1], v_table[V]; a trailing part group is
// left alone. Uses the selected path (below), with the result of the
// reference pass.
void apply_look(const LookTables& tables, std::span<std::uint8_t> frame);
// The look pass over a frame of `height` rows of width x 2 bytes (width
// even), and the split of the result into NV12 (yuy2_to_nv12), each step's
// bytes split while they are in registers; only the split when the tables
// are the identity.
void apply_look_with_nv12(const LookTables& tables, std::span<std::uint8_t> frame, std::size_t width,
                          std::size_t height, const Nv12Target& nv12);
// One lookup per byte: the reference every path must equal.
void apply_look_scalar(const LookTables& tables, std::span<std::uint8_t> frame);

// The paths of the look pass. Plain takes only what every processor of its
// kind has: on x86-64 it computes the tables as the 256-bit path's lines,
// 16 bytes at a time in SSE2, where the entries off them are at most eight
// of a table or one run, found by comparing each byte with them; other
// tables, and other processors, look up pairs of bytes in tables made from
// the three. The 128-bit path takes the plain path's steps and, where that
// costs less than comparing or more than eight entries of a table are off
// the lines, finds them as the 256-bit path does, in layers of buckets, with
// SSSE3's byte shuffle (tables of the 256-bit path's bit sets, which no
// setting gives, take the pairs): machines without AVX2 take it, nearly all
// having SSSE3. The 256-bit path computes each table as a clamped line (the shape
// build_look_tables gives); where float rounding keeps entries one off the
// line, it corrects them, found in up to three layers of 16 buckets when
// they are few, as one run of each table, or in a bit set of each table, so
// every setting of the effects takes it. Tables of another shape take the
// pairs there. The 512-bit path looks the tables up with byte permutes.
// Frames too small to pay for finding the lines are looked up a byte at a
// time.
//
// The widest path the processor has is taken, unless the environment
// variable QUORVEL_LOOK_PASS names another ("plain", "128-bit", "256-bit",
// "512-bit"), read once at start, or a test or benchmark selects one;
// selecting a path the processor lacks returns false and changes nothing.
enum class LookPassPath { Plain, Ssse3, Avx2, Avx512Vbmi, Widest };
bool select_look_pass(LookPassPath path);
// Makes what the paths compute `tables` with ahead of the frames, which can
// take two milliseconds for tables float rounding keeps off a line: EffectsState
// does it with every change, so the frame path need not.
void prepare_look_pass(LookTables& tables);
// How many entries of a table the 256-bit path corrects for `tables`, the
// most of the three; none when it leaves them to the pairs.
std::optional<std::size_t> look_pass_corrections(const LookTables& tables);
// How the 256-bit path computes `tables`: on their lines alone, with the
// entries off them found in one to three layers of buckets, in one run of
// each table or in bit sets; or not at all (the pairs).
enum class LookPassForm { Plain, Lines, OneLayer, TwoLayers, ThreeLayers, Runs, BitSets };
LookPassForm look_pass_form(const LookTables& tables);
// How the plain path (`path` Plain) or the 128-bit one (Ssse3) computes
// `tables`: on their lines alone, with the entries off them compared with
// each byte, as one run of each table or (the 128-bit path) in layers of
// buckets, or by looking up pairs of bytes.
enum class LookPlainForm { Pairs, Lines, Compares, Runs, Layers };
LookPlainForm look_pass_plain_form(const LookTables& tables, LookPassPath path = LookPassPath::Plain);

// The effects as they are kept: adjustments clamped, the background replaced
// by its validated form.
Effects sanitise_effects(const Effects& effects);

class EffectsState {
public:
    explicit EffectsState(const Effects& effects);
    EffectsState(const EffectsState&) = delete;
    EffectsState& operator=(const EffectsState&) = delete;

    // Replaces the effects and their tables as a whole.
    void set(const Effects& effects);

    // The effects last set, sanitised.
    Effects effects();
    // The current tables; hold the reference for the whole frame.
    std::shared_ptr<const LookTables> tables();

private:
    struct Contents {
        Effects effects;
        std::shared_ptr<const LookTables> tables;
    };
    static Contents build(const Effects& effects);

    Mutex<Contents> contents_;
};

}  // namespace quorvel::media
