/*
 * An outer loop starts a browse and an inner loop folds its events into a table, then runs
 * discovery_cycle on it. A cycle takes the addresses that hold_back left in the state, holds the
 * matching phones, publishes the sorted list for the connection thread and checks whether a listed
 * phone answers the QR offer. Holds live in the browse's own table, so they end with it. The state
 * lock and the session slot's lock are taken one after the other, not nested.
 */
#include "engine/discovery_thread.hpp"

#include <algorithm>

#include "engine/engine_shared.hpp"
#include "engine/qr_pairing.hpp"
#include "storage/logging.hpp"

namespace quorvel::engine {
namespace {

constexpr std::string_view engine_target = "quorvel_receiver::engine";

bool name_before(const link::DiscoveredPhone& a, const link::DiscoveredPhone& b) {
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char x, char y) {
                                            // Compared as unsigned, because where char is signed
                                            // the UTF-8 bytes from 0x80 up would be negative and
                                            // sort before ASCII letters.
                                            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                        });
}

// Kept for the user until a browse works again: the log alone says nothing
// to someone looking at an empty phone list.
void report_discovery_error(const Engine& engine, std::optional<std::string> error) {
    auto state = engine.state().lock();
    if (state->discovery_error != error) state->discovery_error = std::move(error);
}

// While no browse runs nothing takes the unreachable addresses, and they
// would match nothing in the next browse's empty table.
void clear_phones(const Engine& engine) {
    auto state = engine.state().lock();
    if (!state->phones.empty()) state->phones.clear();
    state->unreachable.clear();
}

}  // namespace

// A repeatable order matters because discovery_cycle compares whole lists: the same phones in
// another order would count as a change.
void sort_by_name(std::vector<link::DiscoveredPhone>& phones) {
    std::stable_sort(phones.begin(), phones.end(), name_before);
}

void discovery_cycle(const Engine& engine, link::Discovery& discovery) {
    std::vector<link::SocketAddress> unreachable;
    // Swapped out in one statement under the lock, so each address is handled once and the
    // connection thread can add new ones while this cycle works.
    std::swap(unreachable, engine.state().lock()->unreachable);

    for (const auto& address : unreachable) {
        const SteadyTime until = engine.clock().now() + unreachable_hold;
        for (const auto& [full_name, phone] : discovery.phones) {
            if (phone.address != address) continue;
            // A phone reported at 10 s is held until 13 s, and a new failure at 12 s moves that to
            // 15 s. Every service name at the address is held; an address that matches none is
            // dropped.
            discovery.held.insert_or_assign(full_name, until);
            if (discovery.browser != nullptr) discovery.browser->verify(full_name, unreachable_verify_timeout);
        }
    }

    // Collected after the holds are set, so they already count in this cycle's list.
    std::vector<link::DiscoveredPhone> listed = link::collect_phones(discovery, engine.clock().now());
    sort_by_name(listed);

    std::optional<link::DiscoveredPhone> answering;
    link::PairingSecret secret{};
    {
        auto state = engine.state().lock();
        if (listed != state->phones) state->phones = std::move(listed);
        answering = state->offer_phone(engine.clock().now());
        // offer_phone returns a phone only while the pairing is a Qr, and the lock is still held,
        // so std::get cannot throw here.
        if (answering) secret = std::get<pairing_state::Qr>(state->pairing).offer.secret;
    }
    if (!answering) return;

    std::optional<link::SocketAddress> peer;
    {
        auto slot = engine.session_slot().lock();
        if (!*slot) return;  // the connection thread plans the QR attempt itself
        peer = (*slot)->peer;
    }
    // When the running session is already with the answering phone, no second link is opened to
    // it.
    if (peer != answering->address) start_side_qr_pairing(engine, *answering, secret);
}

void run_discovery_thread(Engine engine) {
    run_discovery(engine, [] { return true; });
}

void run_discovery(const Engine& engine, const std::function<bool()>& keep_going) {
    auto log = [] { return log_target(engine_target); };
    while (keep_going()) {
        auto browser = engine.seams().start_browser(phone_service_type);
        if (!browser) {
            log()->warn("phone discovery failed: {}", browser.error().full());
            report_discovery_error(engine, browser.error().full());
        } else {
            // Each browse begins with an empty table. The raw browser pointer in it is valid only
            // until the reset below.
            link::Discovery discovery{phone_service_type, (*browser)->events(), {}, {}, browser->get()};
            while (keep_going()) {
                if (auto handled = link::handle_discovery(discovery); !handled) {
                    log()->warn("{}; starting it again", handled.error().full());
                    report_discovery_error(engine, handled.error().full());
                    break;
                }
                // Reached only after events were handled, so a browser that starts and then fails
                // at once does not clear the error.
                report_discovery_error(engine, std::nullopt);
                discovery_cycle(engine, discovery);
            }
            browser->reset();
        }
        clear_phones(engine);
        // Asked again before the pause, so a stop does not have to wait out the two seconds.
        if (!keep_going()) return;
        engine.clock().sleep_for(browse_restart_pause);
    }
}

}  // namespace quorvel::engine
