#pragma once
// IP addresses and socket addresses (address plus TCP port) of phones.
//
// An IPv6 address carries a scope identifier: the interface a link-local
// address (fe80::/10) is reachable through. A link-local address without one
// cannot be connected to, so whoever learns such an address (discovery) must
// also say on which interface it was seen; every other address has scope 0.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::link {

struct IpAddress {
    bool is_v6 = false;
    // IPv4 uses the first four bytes.
    std::array<std::uint8_t, 16> bytes{};

    static IpAddress v4(std::array<std::uint8_t, 4> octets);
    static IpAddress v6(const std::array<std::uint8_t, 16>& octets);
    // Dotted IPv4 or textual IPv6; empty when it is neither.
    static std::optional<IpAddress> parse(std::string_view text);

    bool is_ipv6_link_local() const { return is_v6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80; }
    std::string to_string() const;

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

class SocketAddress {
public:
    SocketAddress() = default;
    SocketAddress(const IpAddress& ip, std::uint16_t port, std::uint32_t scope_id = 0);
    // "127.0.0.1:7310", "[::1]:7310", "[fe80::1%2]:7310"; empty when malformed.
    static std::optional<SocketAddress> parse(std::string_view text);

    const IpAddress& ip() const { return ip_; }
    std::uint16_t port() const { return port_; }
    std::uint32_t scope_id() const { return scope_id_; }
    int family() const { return ip_.is_v6 ? AF_INET6 : AF_INET; }

    // The system's form, for connect(2).
    sockaddr_storage to_sockaddr(socklen_t& length) const;

    // "127.0.0.1:7310", or "[fe80::1%2]:7310" with a scope.
    std::string to_string() const;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;

private:
    IpAddress ip_;
    std::uint16_t port_ = 0;
    std::uint32_t scope_id_ = 0;
};

}  // namespace quorvel::link

