/*
 * Converts phone addresses between text, a plain value form and the sockaddr the system calls
 * take. Text goes through SocketAddress::parse, which splits host, scope and port and leaves the
 * host to IpAddress::parse; the constructor then normalises the result, so that equal addresses
 * also compare equal byte by byte. Address bytes stay in network order throughout, while port and
 * scope are kept as host integers.
 */
#include "link/socket_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace quorvel::link {

IpAddress IpAddress::v4(std::array<std::uint8_t, 4> octets) {
    IpAddress ip;
    std::memcpy(ip.bytes.data(), octets.data(), 4);
    return ip;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& octets) {
    IpAddress ip;
    ip.is_v6 = true;
    ip.bytes = octets;
    return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    const std::string copy(text);
    IpAddress ip;
    if (inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) return ip;
    if (inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) {
        ip.is_v6 = true;
        return ip;
    }
    return std::nullopt;
}

std::string IpAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(is_v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
    return text;
}

SocketAddress::SocketAddress(const IpAddress& ip, std::uint16_t port, std::uint32_t scope_id)
    : ip_(ip), port_(port), scope_id_(ip.is_v6 ? scope_id : 0) {
    // Equality is defaulted and compares 16 bytes, so leftovers behind an IPv4 address would make
    // equal addresses differ.
    if (!ip_.is_v6) std::fill(ip_.bytes.begin() + 4, ip_.bytes.end(), 0);
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    std::string_view host;
    std::string_view port_text;
    std::uint32_t scope = 0;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        // For "[fe80::1%2]:7310" the host is first "fe80::1%2"; the scope 2 is then cut off,
        // because inet_pton does not accept it.
        host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
        if (const auto percent = host.find('%'); percent != std::string_view::npos) {
            const auto digits = host.substr(percent + 1);
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), scope);
            // The scope must be a decimal number to its last character, so an interface name such
            // as "%eth0" is refused.
            if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
            host = host.substr(0, percent);
        }
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    }
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Refuses an empty port, trailing characters and values above 65535, which from_chars reports
    // as out of range; port 0 passes.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || port_text.empty()) return std::nullopt;
    const auto ip = IpAddress::parse(host);
    if (!ip || ip->is_v6 != text.starts_with('[')) return std::nullopt;
    return SocketAddress(*ip, port, scope);
}

sockaddr_storage SocketAddress::to_sockaddr(socklen_t& length) const {
    sockaddr_storage storage{};
    if (ip_.is_v6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port_);
        v6->sin6_scope_id = scope_id_;
        std::memcpy(&v6->sin6_addr, ip_.bytes.data(), 16);
        // The length must match the family's own structure, not the larger sockaddr_storage.
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port_);
        std::memcpy(&v4->sin_addr, ip_.bytes.data(), 4);
        length = sizeof(sockaddr_in);
    }
    return storage;
}

std::string SocketAddress::to_string() const {
    if (!ip_.is_v6) return ip_.to_string() + ":" + std::to_string(port_);
    std::string text = "[" + ip_.to_string();
    if (scope_id_ != 0) text += "%" + std::to_string(scope_id_);
    return text + "]:" + std::to_string(port_);
}

}  // namespace quorvel::link
