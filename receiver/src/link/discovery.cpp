/*
 * Folds mDNS events into the table of phones and picks from it the ones to list and the ones
 * already paired. handle_discovery turns a resolved announcement into a DiscoveredPhone through
 * phone_from_announcement, which takes the address, the name and the TXT values from it.
 * collect_phones copies out the entries that are not on hold, and paired_phones narrows such a
 * list by asking the PairedStore. Both loop around a step function that advances the caller's
 * iterator, so the container must not lose the entry under that iterator between steps.
 */
#include "link/discovery.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "link/fingerprint.hpp"
#include "link/paired_store.hpp"
#include "storage/text.hpp"

namespace quorvel::link {
namespace {

bool same_key(std::string_view a, std::string_view b) {
    // Passing both ends makes keys of different length unequal, and the unsigned char parameters
    // keep bytes above 0x7F valid for std::tolower.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// A TXT value by key, any letter case; absent when missing, without a value,
// not UTF-8, or blank. Trimmed of white space.
std::optional<std::string> txt_value(const std::vector<platform::TxtProperty>& txt, std::string_view key) {
    for (const auto& property : txt) {
        // The first property with this key decides: if its value is unusable the result is absent,
        // even when a later duplicate has a good one.
        if (!same_key(property.key, key)) continue;
        if (!property.value || !is_valid_utf8(*property.value)) return std::nullopt;
        const auto trimmed = trim_unicode_whitespace(*property.value);
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    return std::nullopt;
}

// Decimal digits with one optional leading "+", within 32 bits.
std::optional<std::uint32_t> parse_protocol(std::string_view text) {
    // from_chars accepts no "+", so one is dropped here; "+2" gives 2, while "++2" and "-2" fail
    // the digit check.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 4294967296 passes the digit check but is out of range for 32 bits, which from_chars reports
    // through ec.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// With the service type "_x._tcp.local.", the name "My\032Phone._x._tcp.local." loses the suffix,
// then the dot left at its end, and is shown as "My Phone". Only the escape for a space is
// translated; other characters are copied as they stand.
std::string display_name(std::string_view full_name, std::string_view service_type) {
    std::string_view name = full_name;
    if (name.ends_with(service_type)) {
        name.remove_suffix(service_type.size());
        while (name.ends_with('.')) name.remove_suffix(1);
    }
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        if (name.substr(i).starts_with("\\032")) {
            shown += ' ';
            i += 4;
        } else {
            shown += name[i++];
        }
    }
    return shown;
}

std::optional<DiscoveredPhone> phone_from_announcement(const platform::MdnsResolved& resolved,
                                                       std::string_view service_type) {
    if (resolved.addresses.empty()) return std::nullopt;
    // The first IPv4 address wins wherever it stands in the list; without one, the first address
    // is taken, which exists because an empty list was refused above.
    const auto ipv4 = std::find_if(resolved.addresses.begin(), resolved.addresses.end(),
                                   [](const platform::MdnsAddress& a) { return !a.ip.is_v6; });
    const platform::MdnsAddress& chosen = ipv4 != resolved.addresses.end() ? *ipv4 : resolved.addresses.front();
    // A link-local address is only reachable through the interface it was seen on.
    const std::uint32_t scope = chosen.ip.is_ipv6_link_local() ? chosen.interface_index : 0;

    DiscoveredPhone phone;
    phone.name = display_name(resolved.full_name, service_type);
    phone.address = SocketAddress(chosen.ip, resolved.port, scope);
    phone.id = txt_value(resolved.txt, "id");
    // Without a "v" value the default of 1 stays, and text that is no number also counts as 1, so
    // such a phone is not picked by mark_paired_phones.
    if (const auto v = txt_value(resolved.txt, "v")) phone.protocol = parse_protocol(*v).value_or(1);
    if (const auto fp = txt_value(resolved.txt, "fp")) {
        // A malformed fingerprint leaves the field empty instead of dropping the phone: it can
        // still be listed, but not matched as paired.
        if (auto parsed = parse_fingerprint(*fp)) phone.fingerprint = *parsed;
    }
    phone.pair_tag = txt_value(resolved.txt, "pair");
    return phone;
}

}  // namespace

Result<void> handle_discovery(Discovery& discovery, std::chrono::milliseconds window) {
    const auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
        auto received = discovery.events->receive_until(deadline);
        if (received.status == platform::MdnsEventChannel::Status::TimedOut) return {};
        if (received.status == platform::MdnsEventChannel::Status::Closed)
            return fail("phone discovery stopped: channel is empty and closed");
        // The event is dereferenced only after the timed-out and closed results have returned.
        if (auto* resolved = std::get_if<platform::MdnsResolved>(&*received.event)) {
            auto phone = phone_from_announcement(*resolved, discovery.service_type);
            // An announcement without addresses changes nothing: an earlier entry and its hold
            // both stay.
            if (!phone) continue;
            discovery.held.erase(resolved->full_name);
            discovery.phones.insert_or_assign(resolved->full_name, std::move(*phone));
        } else if (auto* removed = std::get_if<platform::MdnsRemoved>(&*received.event)) {
            discovery.phones.erase(removed->full_name);
            discovery.held.erase(removed->full_name);
        }
    }
}

std::optional<DiscoveredPhone> collect_phones_step(PhoneTable::const_iterator& position, const PhoneTable& phones,
                                                   const HoldTable& held, SteadyTime now) {
    for (; position != phones.end(); ++position) {
        const auto hold = held.find(position->first);
        // A hold that ends exactly at `now` no longer hides the phone. Expired holds are just
        // passed over, since this walk cannot change the table.
        if (hold != held.end() && hold->second > now) continue;
        // The iterator moves past the entry before the copy is returned, so the next call does not
        // yield the same phone again.
        return (position++)->second;
    }
    return std::nullopt;
}

std::optional<DiscoveredPhone> mark_paired_phones(std::vector<DiscoveredPhone>::const_iterator& position,
                                                  const std::vector<DiscoveredPhone>& list, PairedStore& store) {
    for (; position != list.end(); ++position) {
        // The fingerprint's presence is tested before it is dereferenced, and the store is asked
        // last, only about phones that pass the other two tests.
        if (position->protocol != 2 || !position->fingerprint || !store.is_paired(*position->fingerprint)) continue;
        return *position++;
    }
    return std::nullopt;
}

// The list comes out in the order of the full instance names, because PhoneTable is a sorted map.
std::vector<DiscoveredPhone> collect_phones(const Discovery& discovery, SteadyTime now) {
    std::vector<DiscoveredPhone> listed;
    auto position = discovery.phones.cbegin();
    while (auto phone = collect_phones_step(position, discovery.phones, discovery.held, now))
        listed.push_back(std::move(*phone));
    return listed;
}

std::vector<DiscoveredPhone> paired_phones(const std::vector<DiscoveredPhone>& list, PairedStore& store) {
    std::vector<DiscoveredPhone> paired;
    auto position = list.cbegin();
    while (auto phone = mark_paired_phones(position, list, store)) paired.push_back(std::move(*phone));
    return paired;
}

}  // namespace quorvel::link
