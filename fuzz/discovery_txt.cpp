// An announcement with hostile names and TXT items, through the same event
// stream the mDNS browser feeds: discovery lists it or ignores it, and never
// lists a phone without an address.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "link/discovery.hpp"

namespace {

// Input layout: the instance name up to the first NUL, then TXT items
// separated by NUL bytes, each "key=value" or a bare key.
quorvel::platform::MdnsResolved announcement(std::string_view input) {
    quorvel::platform::MdnsResolved resolved;
    auto cut = input.find('\0');
    std::string_view name = input.substr(0, cut);
    resolved.full_name = std::string(name) + "._quorvel._tcp.local.";
    resolved.port = 7310;
    resolved.addresses.push_back({quorvel::link::IpAddress::v4({192, 0, 2, 7}), 1});
    std::string_view rest = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    while (!rest.empty()) {
        auto end = rest.find('\0');
        std::string_view item = rest.substr(0, end);
        auto equals = item.find('=');
        if (equals == std::string_view::npos)
            resolved.txt.push_back({std::string(item), std::nullopt});
        else
            resolved.txt.push_back({std::string(item.substr(0, equals)), std::string(item.substr(equals + 1))});
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return resolved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    link::Discovery discovery{"_quorvel._tcp.local.", std::make_shared<platform::MdnsEventChannel>(), {}, {}};
    discovery.events->send(announcement(input));
    (void)link::handle_discovery(discovery, std::chrono::milliseconds(0));
    auto phones = link::collect_phones(discovery, std::chrono::steady_clock::now());
    if (phones.size() > 1) std::abort();
    for (const auto& phone : phones)
        if (phone.address.port() != 7310) std::abort();
    return 0;
}
