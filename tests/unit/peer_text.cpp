/*
 * Checks that peer_text turns control characters and invalid bytes into visible escapes, keeps
 * other Unicode as it is, and cuts long text with an ellipsis. Each result must itself be valid
 * UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/peer_text.hpp"
#include "storage/text.hpp"

namespace quorvel::link {
namespace {

TEST(PeerText, EscapesControlsAndShortens) {
    struct Case {
        std::string input;
        std::size_t limit;
        std::string expected;
    };
    // The limit counts characters, not bytes: "äöüß" is 8 bytes, and a limit of 2 keeps "äö". The
    // ellipsis comes on top of the limit, and text of exactly that length gets none.
    const Case cases[] = {
        {"Living Room", 200, "Living Room"},
        {"Jürgen’s phone", 200, "Jürgen’s phone"},
        {"line\nnext\r\ttab", 200, "line\\nnext\\r\\ttab"},
        {"\x1b[31mred\x1b[0m", 200, "\\x1b[31mred\\x1b[0m"},
        {std::string("nul\0byte", 8), 200, "nul\\x00byte"},
        {"del\x7f", 200, "del\\x7f"},
        {"c1\xc2\x9b" "2J", 200, "c1\\u{9b}2J"},
        {"bad\xff\xfe utf8", 200, "bad\\xff\\xfe utf8"},
        {"\xe2\x82", 200, "\\xe2\\x82"},  // a cut sequence
        {"abcdef", 3, "abc…"},
        {"äöüß", 2, "äö…"},
        {"abc", 3, "abc"},
    };
    for (const Case& c : cases) {
        const std::string shown = peer_text(c.input, c.limit);
        EXPECT_EQ(shown, c.expected) << c.input;
        EXPECT_TRUE(is_valid_utf8(shown)) << c.input;
    }
}

TEST(PeerText, DefaultLimitBoundsALongMessage) {
    const std::string shown = peer_text(std::string(100'000, 'x'));
    EXPECT_EQ(shown, std::string(peer_text_limit, 'x') + "…");
}

}  // namespace
}  // namespace quorvel::link
