/*
 * Browses mDNS for a limited time and returns the phones found. discover_phones feeds browser
 * events into a Discovery in short steps, collects the phones when the time is up and passes them
 * through one_per_name.
 */
#include "link/phone_search.hpp"

#include <algorithm>

#include "link/protocol_constants.hpp"
#include "platform/mdns_browser.hpp"

namespace quorvel::link {

std::vector<DiscoveredPhone> one_per_name(std::vector<DiscoveredPhone> phones) {
    // std::unique drops only neighbours, so equal names must be brought together first. The stable
    // sort keeps their arrival order: B1, A1, B2 becomes A1, B1, B2 and then A1, B1.
    std::stable_sort(phones.begin(), phones.end(),
                     [](const DiscoveredPhone& a, const DiscoveredPhone& b) { return a.name < b.name; });
    auto same_name = [](const DiscoveredPhone& a, const DiscoveredPhone& b) { return a.name == b.name; };
    phones.erase(std::unique(phones.begin(), phones.end(), same_name), phones.end());
    return phones;
}

Result<std::vector<DiscoveredPhone>> discover_phones(std::chrono::milliseconds window) {
    auto browser = platform::start_mdns_browser(std::string(service_type));
    if (!browser) return fail(browser.error());
    Discovery discovery{std::string(service_type), (*browser)->events(), {}, {}};
    const auto deadline = std::chrono::steady_clock::now() + window;
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Each step is capped by the time left, so the last one doesn't run past the deadline.
        if (auto handled = handle_discovery(discovery, std::min(left, discovery_window)); !handled)
            return fail(handled.error());
    }
    auto phones = collect_phones(discovery, std::chrono::steady_clock::now());
    browser->reset();
    return one_per_name(std::move(phones));
}

}  // namespace quorvel::link
