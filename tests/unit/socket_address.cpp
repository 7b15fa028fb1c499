/*
 * Checks that SocketAddress parses text and prints the same text back, and that it turns into the
 * system's sockaddr form with port and scope intact. Parsing is strict, so each malformed text
 * must give no address.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>

#include "link/socket_address.hpp"

namespace quorvel::link {
namespace {

TEST(SocketAddress, TextFormsRoundTrip) {
    struct Case {
        const char* text;
        bool v6;
        std::uint16_t port;
        std::uint32_t scope;
    };
    const Case cases[] = {
        {"127.0.0.1:7310", false, 7310, 0},
        {"[::1]:443", true, 443, 0},
        {"[fe80::1%3]:7310", true, 7310, 3},
        {"[2001:db8::20]:1", true, 1, 0},
    };
    for (const Case& c : cases) {
        const auto address = SocketAddress::parse(c.text);
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->to_string(), c.text);
        EXPECT_EQ(address->ip().is_v6, c.v6);
        EXPECT_EQ(address->port(), c.port);
        EXPECT_EQ(address->scope_id(), c.scope);
    }
    // In order: no port, IPv6 without brackets, brackets without a port, IPv4 in brackets, a host
    // name, a port above 65535, a scope that is not a number, and an empty port.
    for (const char* bad : {"127.0.0.1", "::1:80", "[::1]", "[127.0.0.1]:80", "host:80", "1.2.3.4:99999",
                            "[fe80::1%x]:1", "1.2.3.4:"})
        EXPECT_FALSE(SocketAddress::parse(bad)) << bad;
}

TEST(SocketAddress, SystemFormCarriesTheScope) {
    const auto address = SocketAddress::parse("[fe80::1%2]:7310");
    ASSERT_TRUE(address);
    socklen_t length = 0;
    const sockaddr_storage storage = address->to_sockaddr(length);
    ASSERT_EQ(length, sizeof(sockaddr_in6));
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    EXPECT_EQ(v6->sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(v6->sin6_port), 7310);
    EXPECT_EQ(v6->sin6_scope_id, 2u);
    EXPECT_TRUE(address->ip().is_ipv6_link_local());
    // Link-local is fe80::/10, which ends at febf, so fec0 lies just outside. The IPv4 link-local
    // range does not count either.
    EXPECT_FALSE(IpAddress::parse("fec0::1")->is_ipv6_link_local());
    EXPECT_FALSE(IpAddress::parse("169.254.1.1")->is_ipv6_link_local());
}

}  // namespace
}  // namespace quorvel::link
