#pragma once
// The connection thread: keeps the output alive, plans whom to connect to,
// runs the whole session with that phone on itself, writes the outcome into
// the state, waits a fixed time and starts over, for the life of the process.
//
// One pass is a function of its own, returning how long to wait before the
// next: 2 s after an output failure or without an identity, 200 ms when there
// is nobody to connect to, 800 ms after every attempt. An attempt that failed
// with nothing changed meanwhile marks its address unreachable, so discovery
// holds that phone back for a while. A QR attempt that did not pair keeps the
// user's offer and holds its address back too: anyone on the network can
// copy an offer's tag, and such an impostor must not be able to withdraw it.

#include <chrono>
#include <functional>
#include <memory>

#include "core/error.hpp"
#include "engine/connect_plan.hpp"
#include "engine/engine.hpp"

namespace quorvel::engine {

inline constexpr std::chrono::milliseconds wait_after_failure{2000};
inline constexpr std::chrono::milliseconds wait_for_someone{200};
inline constexpr std::chrono::milliseconds wait_after_attempt{800};

// What the thread keeps from one pass to the next.
struct ConnectionThreadState {
    std::shared_ptr<media::OutputSink> output;
    bool has_output = false;
};

std::chrono::milliseconds connection_pass(const Engine& engine, ConnectionThreadState& thread);

// Passes and their waits while `keep_going` says so; the thread's body asks
// for ever, tests stop it between passes.
void run_connection_passes(const Engine& engine, const std::function<bool()>& keep_going);

// Writes the end of an attempt into the locked state and logs its warning.
// `paired`: a pairing succeeded during the attempt.
void record_outcome(EngineState& state, const PassView& pass, const ConnectPlan& plan, const Error& error,
                    bool paired);

// The state's target is still the pass's (same kind, phone name or address)
// and no output rebuild was asked for.
bool nothing_changed(const EngineState& state, const PassView& pass);

// Removes the listed phones at `address` and marks it unreachable.
void hold_back(EngineState& state, const link::SocketAddress& address);

// "Couldn't reach {}. Make sure Quorvel is open on the phone and both are on the same Wi-Fi."
std::string unreachable_text(const std::string& name);
// "{} isn't paired with this computer any more. Pick it in the phone list to pair it again."
std::string not_paired_text(const std::string& name);

// The message of the first error of `kind` in the chain.
std::string kind_message(const Error& error, ErrorKind kind);

}  // namespace quorvel::engine
