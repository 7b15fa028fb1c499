// Pairing from the terminal: the pairing link and its offer tag, the QR code
// drawn in block characters (read back, it is the encoder's grid), and the
// code prompt's questions and answers.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "console/terminal_pairing.hpp"
#include "console/terminal_text.hpp"
#include "engine/pairing_link.hpp"
#include "link/code_pairing.hpp"
#include "link/pairing_offer.hpp"
#include "platform/qr_encoder.hpp"

namespace quorvel::console {
namespace {

TEST(ConsolePairing, OfferTagIsADigestOfTheSecret) {
    link::PairingSecret secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
    // The tag: the first 8 bytes of SHA-256 over the secret, in hexadecimal.
    EXPECT_EQ(link::pairing_offer_tag(secret), "be45cb2605bf36be");
}

TEST(ConsolePairing, LongComputerNamesAreCutAtACharacterBoundary) {
    EXPECT_EQ(link::shorten_at_char_boundary("short"), "short");
    const std::string name = std::string(62, 'a') + "é";  // 64 bytes, "é" across the limit
    EXPECT_EQ(link::shorten_at_char_boundary(name), std::string(62, 'a'));
    EXPECT_EQ(link::shorten_at_char_boundary(std::string(100, 'b')).size(), 63u);

    // However long the name, the link still fits in a QR code.
    link::Fingerprint computer{};
    link::PairingSecret secret{};
    std::string huge;
    for (int i = 0; i < 2000; ++i) huge += "ü";
    EXPECT_FALSE(platform::encode_qr(engine::pairing_link(computer, secret, huge)));
    EXPECT_TRUE(platform::encode_qr(engine::pairing_link(computer, secret, link::shorten_at_char_boundary(huge))));
}

// Reads the drawn lines back into module states.
platform::QrGrid read_back(const std::vector<std::string>& lines, int width) {
    platform::QrGrid grid{width, std::vector<bool>(static_cast<std::size_t>(width * width))};
    for (std::size_t l = 0; l < lines.size(); ++l) {
        std::string_view rest = std::string_view(lines[l]).substr(2);
        for (int c = -2; !rest.empty(); ++c) {
            bool top = false, bottom = false;
            if (rest.starts_with(" ")) {
                top = bottom = true;
                rest.remove_prefix(1);
            } else {
                const std::string_view ch = rest.substr(0, 3);
                rest.remove_prefix(3);
                top = ch == "\u2584";
                bottom = ch == "\u2580";
            }
            const int r = -2 + 2 * static_cast<int>(l);
            for (auto [row, dark] : {std::pair{r, top}, std::pair{r + 1, bottom}})
                if (row >= 0 && row < width && c >= 0 && c < width)
                    grid.dark[static_cast<std::size_t>(row * width + c)] = dark;
        }
    }
    return grid;
}

TEST(ConsolePairing, QrLinesDrawTheGridWithAQuietZone) {
    auto grid = platform::encode_qr("quorvel://pair?v=2&fp=abc");  // version 2: 25 modules
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->width, 25);
    const auto lines = qr_lines(*grid);
    ASSERT_EQ(lines.size(), 15u);
    std::string full_row = "  ";
    for (int i = 0; i < 29; ++i) full_row += "\u2588";
    EXPECT_EQ(lines[0], full_row);
    EXPECT_EQ(read_back(lines, 25).dark, grid->dark);

    // One module of each pairing: dark over light is the lower half block.
    platform::QrGrid tiny{1, {true}};
    const auto drawn = qr_lines(tiny);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[1], "  \u2588\u2588\u2584\u2588\u2588");
    // Light over dark is the upper half block; two dark modules a space.
    platform::QrGrid pair{3, {false, false, true, true, false, true, false, false, false}};
    EXPECT_EQ(qr_lines(pair)[1], "  \u2588\u2588\u2580\u2588 \u2588\u2588");
}

TEST(ConsolePairing, AnswersThatConfirm) {
    for (const char* yes : {"y", "Y", " yes ", "YES", "yEs\r"}) EXPECT_TRUE(answer_is_yes(std::string(yes))) << yes;
    for (const char* no : {"n", "yep", "y y", "", "\xff"}) EXPECT_FALSE(answer_is_yes(std::string(no))) << no;
    EXPECT_FALSE(answer_is_yes(std::nullopt));
    EXPECT_EQ(spaced_code("012345"), "012 345");
    EXPECT_EQ(spaced_code("1234"), "1234");
}

TEST(ConsolePairing, PromptWaitsForTheCodeThenDecides) {
    struct Case {
        std::string input;
        std::uint8_t decision;
    };
    for (const Case& c : {Case{"y\n", link::CodePairing::CodesMatch}, Case{"no\n", link::CodePairing::Cancelled},
                          Case{"", link::CodePairing::Cancelled},
                          Case{"y" + std::string(max_typed_line, ' ') + "\n", link::CodePairing::Cancelled}}) {
        link::CodePairing pairing;
        std::istringstream in(c.input);
        std::ostringstream out;
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            pairing.publish(nullptr, "012345");
        });
        confirm_pairing_code(pairing, in, out);
        later.join();
        EXPECT_EQ(out.str(),
                  "\n  Pairing code:  012 345\n\n"
                  "Does the phone show the same code? Tap Pair on the phone, then type y and Enter here.\n");
        EXPECT_EQ(pairing.snapshot().decision, c.decision) << c.input;
    }
}

TEST(ConsolePairing, PromptAsksNothingOnceThePairingFinished) {
    link::CodePairing pairing;
    pairing.finish();
    pairing.publish(nullptr, "123456");
    std::istringstream in("y\n");
    std::ostringstream out;
    confirm_pairing_code(pairing, in, out);
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(pairing.snapshot().decision, link::CodePairing::Undecided);
}

}  // namespace
}  // namespace quorvel::console
