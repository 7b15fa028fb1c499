/*
 * Trims the typed text, then tries it as a full socket address and after that as a bare IP
 * address, which gets the default port. If neither parses, the error carries the trimmed text.
 */
#include "panels/address_parser.hpp"

#include <fmt/format.h>

namespace quorvel::app {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Only narrows the view, so the result still points into the caller's text.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::expected<link::SocketAddress, std::string> parse_typed_address(std::string_view typed) {
    const std::string_view text = trimmed(typed);
    if (auto address = link::SocketAddress::parse(text)) return *address;
    // A bare address: the whole text, IPv4 first, then IPv6 (no zone outside brackets).
    if (auto ip = link::IpAddress::parse(text)) return link::SocketAddress(*ip, default_phone_port);
    return std::unexpected(fmt::format("not an IP address or IP:port: {}", text));
}

}  // namespace quorvel::app
