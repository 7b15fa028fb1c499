#pragma once
// The code comparison dialog of a pairing by 6-digit code: the computer's
// code, what to do next, and the user's answer. It has no state of its own:
// every frame it is drawn from the snapshot's copy of the code pairing, and
// its buttons answer through the engine, which hands the answer to the
// session waiting for it.

#include <optional>
#include <string>

#include "engine/engine_api.hpp"
#include "link/code_pairing.hpp"

namespace quorvel::app {

// A code of exactly six bytes as "ddd ddd" (leading zeros kept); any other
// text as it is; no code as empty text.
std::string grouped_code(const std::optional<std::string>& code);

// The user said the codes match but the phone has not accepted yet.
bool waiting_for_phone(const link::CodePairing::Snapshot& state);

enum class CodeStateLine { TapPairOnPhone, PhoneSaidYes, Instructions };
CodeStateLine code_state_line(const link::CodePairing::Snapshot& state);

// The dialog's content, 440 points wide.
void confirm_codes_dialog(engine::EngineApi& engine, const std::string& phone_name,
                          const link::CodePairing::Snapshot& state);

}  // namespace quorvel::app
