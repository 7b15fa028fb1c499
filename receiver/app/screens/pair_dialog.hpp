#pragma once
// The "Pair a phone" dialog: the QR code of the engine's current offer with
// its countdown, and, for a phone that cannot scan, the unpaired phones on
// the network that can pair by 6-digit code instead. It keeps nothing of the
// pairing: every frame it is drawn from the snapshot's offer, and it goes as
// soon as the engine holds no QR offer (or the guide, which shows the same
// block in its own step, is open). Its own state is only its layout.
//
// The link holds the offer's secret. The dialog gets the frame's copy and
// keeps none: it is painted as a QR code (whose cache keeps only a digest of
// it) and is never shown as text, logged, put in a tooltip, an identity or a
// screen-reader label.

#include <chrono>
#include <string>
#include <vector>

#include "engine/engine_api.hpp"
#include "engine/snapshot.hpp"
#include "screens/screen_states.hpp"

namespace quorvel::app {

inline constexpr float pairing_qr_size = 196.0f;

// The names of the discovered phones that can pair by code: protocol 2 and
// not paired (a phone that announces no fingerprint counts as not paired), in
// the snapshot's order.
std::vector<std::string> code_pairing_candidates(const engine::EngineSnapshot& snapshot);

// Any of the offer's time left, to the nanosecond.
bool has_time_left(std::chrono::nanoseconds time_left);
// The whole minutes and seconds left as "{}:{:02}"; fractions are dropped, so
// 299.98 s show as "4:59" and 0.4 s as "0:00".
std::string countdown_text(std::chrono::nanoseconds time_left);

// The QR row (code or expired box, then the steps) and the code-pairing
// section; the guide's step 2 shows it too, with a layout of its own.
void pair_view(PairViewLayout& layout, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot,
               const std::string& link, std::chrono::nanoseconds time_left);

// The whole dialog's content, 500 points wide.
void pair_dialog(PairDialogState& state, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot,
                 const std::string& link, std::chrono::nanoseconds time_left);

}  // namespace quorvel::app
