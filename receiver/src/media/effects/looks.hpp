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
#include <span>

#include "core/mutex.hpp"
#include "storage/background_config.hpp"
#include "storage/effects.hpp"

namespace quorvel::media {

struct LookTables {
    BackgroundConfig background;
    std::array<std::uint8_t, 256> y_table{};
    std::array<std::uint8_t, 256> u_table{};
    std::array<std::uint8_t, 256> v_table{};
    bool identity = true;
};

// Pure; never fails. Adjustments are clamped to [-1, 1] (NaN counts as 0).
LookTables build_look_tables(const Effects& effects);

// The look pass: every whole group Y0, U, Y1, V of a YUY2 frame becomes
// y_table[Y0], u_table[U], y_table[Y1], v_table[V]; a trailing part group is
// left alone.
// Uses the widest vector path the processor has, with the same result as the
// plain pass.
void apply_look(const LookTables& tables, std::span<std::uint8_t> frame);
// The plain one-lookup-per-byte pass: the reference the fast one must equal.
void apply_look_scalar(const LookTables& tables, std::span<std::uint8_t> frame);

// The vector path of `apply_look`: the widest this processor has unless a
// test or benchmark picks one; false (and nothing changes) when it lacks it.
// The 256-bit path computes each table as a clamped line, the shape
// build_look_tables gives most tables (checked against all 256 entries);
// tables that float rounding keeps off any line take the plain pass there,
// which byte shuffles of 16-entry rows did not beat.
enum class LookPassPath { Plain, Avx2, Avx512Vbmi, Widest };
bool select_look_pass(LookPassPath path);
bool look_tables_are_lines(const LookTables& tables);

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
