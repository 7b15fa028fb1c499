#pragma once
// EngineState: the record behind the engine's lock, everything the engine's
// threads and the user interface exchange.
//
// Every field is read and written only under that lock, which is held only
// to copy values in or out: never while a file is saved, a thread started, a
// pipeline built, a session run or a thread asleep. The lock orders are:
// the state lock before the effects lock, the output slot and the paired
// store; the session slot before a connection's write lock (tried, never
// waited for) and before the session's record lock. Nothing takes the state
// lock or the session slot while holding another lock.

#include <optional>
#include <string>
#include <vector>

#include "engine/engine_types.hpp"
#include "link/discovery.hpp"
#include "link/socket_address.hpp"
#include "storage/settings.hpp"

namespace quorvel::engine {

struct EngineState {
    std::optional<VirtualCameraStatus> camera;  // absent until the first output set-up
    Settings settings;                          // the engine's working copy, the one saved
    std::vector<link::DiscoveredPhone> phones;  // announced phones, by name
    std::vector<link::SocketAddress> unreachable;  // failed attempts, for discovery to hold back
    std::optional<std::string> connecting_to;
    std::optional<std::string> error;  // the last error meant for the user
    std::optional<std::string> discovery_error;  // why phones cannot be looked for, while a browse fails
    PairingState pairing = pairing_state::None{};
    std::optional<ConnectTarget> target;  // absent counts as Disconnect
    bool output_dirty = false;
    bool camera_stopped = false;

    // The first listed phone answering the live QR offer: protocol 2 and a
    // pairing tag equal to the offer's tag; none without a live offer (one
    // whose expiry is at or before `now` is not live).
    std::optional<link::DiscoveredPhone> offer_phone(SteadyTime now) const;
};

// The state of a new engine: `target` follows `auto_connect`.
EngineState initial_state(Settings settings);

}  // namespace quorvel::engine
