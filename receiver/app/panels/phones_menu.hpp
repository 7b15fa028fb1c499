#pragma once
// The phones menu, the content of the top bar's phone picker: the phones the
// engine knows of, each with its state and the one action that fits it, the
// "Pair a phone" button, and a form to connect by typed address where
// discovery cannot see the phone. Only the typed text and the last address
// error outlive a frame (in PhonesMenuState). While the engine cannot look for
// phones at all, the menu says so and why, in place of the search's spinner,
// and points at the address form.
//
// Names come from the network: they are drawn as text only, elided to the
// row with the whole name in the tooltip, and never used as widget ids. Two
// phones may announce the same name, so a row keeps the fingerprint its
// phone announced and a connect from that row asks the engine for exactly
// that phone.

#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "engine/engine_api.hpp"
#include "engine/snapshot.hpp"
#include "link/fingerprint.hpp"
#include "panels/panel_states.hpp"
#include "panels/phone_row_actions.hpp"
#include "theme/fonts.hpp"

namespace quorvel::app {

struct PhoneRow {
    std::string name;
    PhoneRowKind kind = PhoneRowKind::Paired;
    std::optional<link::Fingerprint> fingerprint;  // as the phone announced it
    std::optional<std::string> id;                 // as the phone announced it
    bool connected = false;
    bool connecting = false;
    friend bool operator==(const PhoneRow&, const PhoneRow&) = default;
};

// One row per listed phone in the engine's order, then the connected phone
// when no listed phone has its name. Empty when there is neither.
std::vector<PhoneRow> phone_rows(const engine::EngineSnapshot& snapshot);

// The connect target of a row's Connect or Pair button.
engine::ConnectTarget row_target(const PhoneRow& row);

// "Disconnected" shows when phones are listed, none is connected and the
// engine is set to connect to nobody.
bool shows_disconnected(const engine::EngineSnapshot& snapshot);

// `text` cut to fit `width` in the measurer's body font, ending in "…" when
// cut; whole UTF-8 characters only.
std::string elide_to_width(std::string_view text, float width, const TextMeasurer& measure);

// The Connect button of the address form: reads `menu.address_text`, and
// either asks the engine for that address (clearing the error) or sets the
// error.
void connect_by_address(PhonesMenuState& menu, engine::EngineApi& engine);

}  // namespace quorvel::app
