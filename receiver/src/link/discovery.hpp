#pragma once
// Discovery: the receiver's table of phones announced on the local network.
//
// The mDNS browser's events (platform/mdns_browser.hpp) are folded into
// `phones`, one entry per announced instance (its latest announcement), keyed
// by the full instance name. `held` keeps phones out of the listing until an
// instant (the engine holds back phones it could not reach); a hold ends when
// its instance announces itself again or goes away. Entries are not aged: a
// phone that vanishes without a removal stays until browsing restarts with a
// new Discovery. Owned by one thread; nothing here is locked.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "link/connection.hpp"
#include "link/socket_address.hpp"
#include "platform/mdns_browser.hpp"

namespace quorvel::link {

class PairedStore;

struct DiscoveredPhone {
    std::string name;
    std::optional<std::string> id;
    std::optional<std::string> pair_tag;
    // An IPv6 link-local address carries the interface it was seen on as its
    // scope; every other address has scope 0.
    SocketAddress address;
    std::uint32_t protocol = 1;
    std::optional<Fingerprint> fingerprint;

    friend bool operator==(const DiscoveredPhone&, const DiscoveredPhone&) = default;
};

using SteadyTime = std::chrono::steady_clock::time_point;
using PhoneTable = std::map<std::string, DiscoveredPhone>;
using HoldTable = std::map<std::string, SteadyTime>;

struct Discovery {
    std::string service_type;
    std::shared_ptr<platform::MdnsEventChannel> events;
    PhoneTable phones;
    HoldTable held;
    // The browser behind `events`, asked to verify phones that could not be
    // reached; not owned, none where nobody verifies.
    platform::MdnsBrowser* browser = nullptr;
};

inline constexpr std::chrono::milliseconds discovery_window{200};

// Handles the events of about one `window`: waits until the window's end for
// events and keeps taking events that are already waiting after it. Fails
// with "phone discovery stopped: {}" once the event stream has ended.
Result<void> handle_discovery(Discovery& discovery, std::chrono::milliseconds window = discovery_window);

// Steps through `phones` from `position`: a copy of the next entry not held
// past `now`, or none at the end.
std::optional<DiscoveredPhone> collect_phones_step(PhoneTable::const_iterator& position, const PhoneTable& phones,
                                                   const HoldTable& held, SteadyTime now);

// Steps through `list` from `position`: a copy of the next phone that speaks
// protocol 2, announces a fingerprint and is paired, or none at the end.
std::optional<DiscoveredPhone> mark_paired_phones(std::vector<DiscoveredPhone>::const_iterator& position,
                                                  const std::vector<DiscoveredPhone>& list, PairedStore& store);

// Every step of the two walks above, collected.
std::vector<DiscoveredPhone> collect_phones(const Discovery& discovery, SteadyTime now);
std::vector<DiscoveredPhone> paired_phones(const std::vector<DiscoveredPhone>& list, PairedStore& store);

}  // namespace quorvel::link
