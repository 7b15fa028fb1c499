#pragma once
// Choosing whom to connect to, once per pass of the connection thread.
//
// A phone answering the live QR offer comes first, whatever the target; then
// the user's target: nobody, a phone picked by name (paired first when it is
// not), a typed address (always ready for a code pairing, since nothing tells
// in advance whether the phone behind it is paired), or the paired phone used
// last. Planning runs under one hold of the state lock and may change the
// pairing, the error text and the target on the way. An announced
// fingerprint is only a hint here: the phone link checks the certificate the
// phone presents.

#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.hpp"
#include "link/connect.hpp"
#include "link/discovery.hpp"
#include "link/paired_store.hpp"
#include "storage/settings.hpp"

namespace quorvel::engine {

// What the connection thread copies at the start of a pass.
struct PassView {
    bool output_stale = false;
    Settings settings;
    ConnectTarget target = connect_target::Disconnect{};
    std::vector<link::DiscoveredPhone> phones;
    bool camera_stopped = false;
};

struct ConnectPlan {
    std::string name;
    std::optional<std::string> id;
    link::SocketAddress address;
    link::PairingMode mode;
};

// Called with the state lock held (`state` is the locked state).
std::optional<ConnectPlan> plan_connection(const PassView& pass, EngineState& state, link::PairedStore& store,
                                           SteadyTime now);

// "{} has an older Quorvel app that can't connect to this computer. Update the app on the phone."
std::string older_app_text(const std::string& name);

}  // namespace quorvel::engine
