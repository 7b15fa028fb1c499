// Typed addresses: numeric socket addresses as they are, bare addresses on
// the phones' port, everything else refused with the typed text.

#include <gtest/gtest.h>

#include "panels/address_parser.hpp"

namespace quorvel::app {
namespace {

// Runs a table of typed strings through parse_typed_address and compares the printed form of what
// is accepted; a null expectation means refusal. Outer whitespace is dropped, a missing port
// becomes 7310 and a bare IPv6 address gains brackets, so "::1" prints as "[::1]:7310". Brackets
// demand a port, which is why "[::1]" alone is refused.
TEST(AddressParser, ReadsNumericAddressesOnly) {
    const struct {
        const char* typed;
        const char* address;  // nullptr: refused
    } cases[] = {
        {" 192.168.1.42 ", "192.168.1.42:7310"},
        {"\t10.0.0.5:8000\n", "10.0.0.5:8000"},
        {"::1", "[::1]:7310"},
        {"fe80::1", "[fe80::1]:7310"},
        {"::ffff:10.0.0.1", "[::ffff:10.0.0.1]:7310"},
        {"[::1]:9000", "[::1]:9000"},
        {"[fe80::1%3]:7310", "[fe80::1%3]:7310"},
        {"1.2.3.4:007310", "1.2.3.4:7310"},
        {"1.2.3.4:0", "1.2.3.4:0"},
        {"1.2.3.4:65535", "1.2.3.4:65535"},
        {"0.0.0.0", "0.0.0.0:7310"},
        {"[::1]", nullptr},
        {"phone.local", nullptr},
        {"localhost:7310", nullptr},
        {"1.2.3.4:", nullptr},
        {"", nullptr},
        {"01.2.3.4", nullptr},
        {"1.2.3", nullptr},
        {"256.1.1.1", nullptr},
        {"1.2.3.4:65536", nullptr},
        {"1.2.3.4:+80", nullptr},
        {"1.2.3.4:80x", nullptr},
        {"1.2.3.4 :80", nullptr},
        {"fe80::1%3", nullptr},        // a zone only inside brackets
        {"[fe80::1%eth0]:7310", nullptr},  // and only numeric
        {"[1.2.3.4]:80", nullptr},
        {"1::2::3", nullptr},
        {"%s%n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto parsed = parse_typed_address(c.typed);
        if (c.address) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(parsed->to_string(), c.address);
        } else {
            // to_string() is evaluated only when the assertion fails, which is exactly when a
            // value exists to print.
            ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
        }
    }
}

TEST(AddressParser, TheMessageEndsWithTheTrimmedText) {
    // Only the ends are trimmed; the space inside "host name" stays in the message.
    EXPECT_EQ(parse_typed_address("  host name  ").error(), "not an IP address or IP:port: host name");
    // Blank input still gets the full prefix, including the space after its colon.
    EXPECT_EQ(parse_typed_address("   ").error(), "not an IP address or IP:port: ");
}

}  // namespace
}  // namespace quorvel::app
