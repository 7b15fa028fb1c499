#pragma once
// Pairing by QR code while a session with another phone runs. The phone that
// answers the offer is paired over a connection of its own, which is closed
// as soon as the pairing is done; only then is the running session closed,
// and the connection thread connects to the newly paired phone. A pairing
// that fails keeps the offer and holds the phone's address back, as for an
// unreachable phone. One such pairing runs at a time.

#include "engine/engine.hpp"
#include "link/discovery.hpp"
#include "link/pairing.hpp"

namespace quorvel::engine {

// Starts the pairing on a thread of its own unless one runs already.
void start_side_qr_pairing(const Engine& engine, const link::DiscoveredPhone& phone,
                           const link::PairingSecret& secret);

// The pairing itself, on the calling thread.
void run_side_qr_pairing(const Engine& engine, const link::DiscoveredPhone& phone,
                         const link::PairingSecret& secret);

}  // namespace quorvel::engine
