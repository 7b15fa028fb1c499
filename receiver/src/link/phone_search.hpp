#pragma once
// One look around the local network: an mDNS browse of a few seconds whose
// findings come back as a list, one entry per phone name, sorted by name in
// byte order. The console program searches this way before every connection
// attempt; the browser is started for the search and stopped after it, so no
// browsing goes on between searches.

#include <chrono>
#include <vector>

#include "core/error.hpp"
#include "link/discovery.hpp"

namespace quorvel::link {

inline constexpr std::chrono::seconds phone_search_window{3};

// Errors: those of starting the browser, and "phone discovery stopped: {}"
// when it stops before the window is over.
Result<std::vector<DiscoveredPhone>> discover_phones(std::chrono::milliseconds window = phone_search_window);

// Keeps the first entry of each name and sorts by name (a prefix sorts first).
std::vector<DiscoveredPhone> one_per_name(std::vector<DiscoveredPhone> phones);

}  // namespace quorvel::link
