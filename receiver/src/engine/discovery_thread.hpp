#pragma once
// The discovery thread: one mDNS browse for phones at a time, its events
// folded in cycles of about 200 ms into the state's phone list, which is
// rewritten only when it changed. Phones at an address the connection thread
// could not reach are held back for 3 s, and the browser is asked to verify
// them: one that does not answer is reported removed and stays away. A browse
// that fails or ends is started again 2 s later, with the list empty and the
// unreachable addresses dropped meanwhile (a new browse holds nothing);
// the failure's text stays in the state for the user until a browse works
// again.
//
// While a live QR offer is answered by a listed phone and a session with
// another phone runs, that session is left alone until the answering phone
// has paired (see qr_pairing.hpp): the offer's tag is public, so an
// announcement alone must not be able to end the user's session.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "link/discovery.hpp"

namespace quorvel::engine {

inline constexpr const char* phone_service_type = "_quorvel._tcp.local.";
inline constexpr std::chrono::seconds unreachable_hold{3};
inline constexpr std::chrono::seconds unreachable_verify_timeout{3};
inline constexpr std::chrono::seconds browse_restart_pause{2};

// Steps 5 to 11 of one cycle, after the browser's events were handled.
void discovery_cycle(const Engine& engine, link::Discovery& discovery);

// Browses and cycles while `keep_going` says so; the thread's body asks for
// ever, tests stop it between cycles.
void run_discovery(const Engine& engine, const std::function<bool()>& keep_going);

// By name, byte by byte; equal names keep their order.
void sort_by_name(std::vector<link::DiscoveredPhone>& phones);

}  // namespace quorvel::engine
