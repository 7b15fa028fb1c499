#pragma once
// Reads the address a user typed into the phones menu: numeric addresses
// only, never host names, so nothing typed makes the program look anything
// up. A socket address (IPv4 with ":port", or bracketed IPv6, optionally with
// a numeric zone, with ":port") is taken as it is; a bare IPv4 or IPv6
// address gets the phones' port 7310. Surrounding white space is ignored.

#include <expected>
#include <string>
#include <string_view>

#include "link/socket_address.hpp"

namespace quorvel::app {

inline constexpr std::uint16_t default_phone_port = 7310;

// The address, or the message "not an IP address or IP:port: {text}" with
// the trimmed text.
std::expected<link::SocketAddress, std::string> parse_typed_address(std::string_view typed);

}  // namespace quorvel::app
