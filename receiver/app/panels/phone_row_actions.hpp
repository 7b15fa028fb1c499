#pragma once
// The one action at the right end of a phones-menu row. What it shows follows
// the row's state each frame (first match wins): the connected phone offers
// "Disconnect", the phone being connected to a spinner, a paired phone
// "Connect", an unpaired one "Pair", and a phone whose app speaks another
// protocol only the notice "Update the app". A click only sets the engine's
// connect target (and, for "Connect", the remembered phone); reaching and
// pairing the phone is the connection thread's work.
//
// The row draws it inside an area laid out from its right edge; the name is
// the phone's announced name and is shown nowhere here, nor used as an id.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_api.hpp"
#include "link/discovery.hpp"
#include "link/fingerprint.hpp"
#include "link/paired_store.hpp"

namespace quorvel::app {

// How the row's phone stands with this computer.
enum class PhoneRowKind : std::uint8_t {
    Paired = 0,    // protocol 2 and its fingerprint is in the paired list
    Unpaired = 1,  // protocol 2, not paired (or announces no fingerprint)
    TooOld = 2,    // any other protocol version
};

// The kind of a discovered phone against the frame's paired list.
PhoneRowKind phone_row_kind(const std::vector<link::PairedPhone>& paired, const link::DiscoveredPhone& phone);

enum class PhoneRowAction : std::uint8_t { Disconnect, Spinner, Connect, Pair, UpdateApp };

// Which widget the row shows.
PhoneRowAction phone_row_action(bool connected, bool connecting, PhoneRowKind kind);

// Draws the row's action and carries out a click on it. `name` is the row's
// phone name and `fingerprint` the one its phone announced, if any: the
// target carries both, so a look-alike of the same name is never picked.
// "Connect" remembers the name with the id of the first phone of that name
// (and that fingerprint, when one was given) in `listed`, the frame's list;
// none when no listed phone matches.
void phone_row_buttons(bool connected, engine::EngineApi& engine, const std::vector<link::DiscoveredPhone>& listed,
                       bool connecting, PhoneRowKind kind, const std::string& name,
                       const std::optional<link::Fingerprint>& fingerprint = std::nullopt);

}  // namespace quorvel::app
