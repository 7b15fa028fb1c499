#pragma once
// The console's connect loop: find the phone (the `--host` address, or a
// search of the local network), connect or pair, run the session on this
// thread until it ends, say why, pause 2 s, and start over. It ends only by
// ending the program (a failed pairing, an unpaired `--host` phone, an
// expired QR offer) or by returning an error to main.
//
// Pairing is tried only while it is still due: a code pairing until an
// attempt has reached the pairing exchange (a refused connection does not
// use it up); a QR offer until a phone has proved its secret or the offer has
// expired. A phone that fails the QR proof never showed it knew the secret,
// so it is skipped and the loop waits for the right one; once a phone has
// paired by QR it is looked for by its fingerprint. Each phone name gets at
// most one warning per run. The selection and warning rules are pure
// functions of the found phones and the loop's state.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/options.hpp"
#include "console/terminal_pairing.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "link/connect.hpp"
#include "link/discovery.hpp"
#include "link/identity.hpp"
#include "link/paired_store.hpp"
#include "link/session.hpp"
#include "link/socket_address.hpp"
#include "media/video/output_sink.hpp"

namespace quorvel::console {

inline constexpr std::chrono::seconds retry_pause{2};

// An IP address with a port, or a bare IPv4 or IPv6 address (port 7310).
// Host names are not looked up. Error: "not an IP address or IP:port: {}".
Result<link::SocketAddress> parse_host_address(std::string_view text);

// The phone's lower-cased name contains the lower-cased filter; no filter matches all.
bool name_matches(const std::optional<std::string>& filter, std::string_view name);

struct LoopState {
    std::optional<std::string> phone_filter;
    bool pair_code = false;             // a code pairing is still due
    std::optional<QrOffer> offer;       // a QR offer still waiting for its phone
    bool qr = false;                    // the run pairs by QR (fixed)
    std::optional<link::Fingerprint> qr_paired;  // the phone that paired by QR
    std::set<std::string> warned;       // names already considered for a warning
    std::set<std::string> skipped;      // phones that failed the QR proof
    // Discovered phones whose attempt ended "not paired": another phone that
    // fits is tried first, so one announcing a paired phone's fingerprint
    // (which anyone on the network can copy) cannot keep that phone out.
    std::set<std::string> refused;
    bool announce = true;
};

// A QR run whose offer is gone or past its expiry before any phone paired.
bool qr_offer_expired(const LoopState& state, Clock::SteadyTime now);

// The key by which a phone that failed the QR proof is skipped, or one that
// ended "not paired" is tried last.
std::string skip_key(const link::DiscoveredPhone& phone);

// The first phone, in list order, that the rule in force accepts; without a
// QR offer, one not refused before wins over one that was.
std::optional<link::DiscoveredPhone> select_phone(const std::vector<link::DiscoveredPhone>& phones,
                                                  const LoopState& state, link::PairedStore& store);

// The warnings for phones not chosen, at most one per name per run.
std::vector<std::string> warning_pass(const std::vector<link::DiscoveredPhone>& phones, LoopState& state,
                                      link::PairedStore& store);

struct LoopContext {
    Args args;
    std::shared_ptr<const link::Identity> identity;
    std::shared_ptr<media::OutputSink> output;
    std::shared_ptr<link::SessionSlot> slot;
    std::optional<QrOffer> offer;
    std::function<void(int)> exit_program;  // never returns
    Clock* clock = &system_clock();
};

// Runs until the program ends; returns only an error for main to report.
Error run_connect_loop(LoopContext& context);

}  // namespace quorvel::console
