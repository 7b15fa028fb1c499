/*
 * Checks the recoding of limited-range YUV from BT.709 and BT.2020 to BT.601, on groups of four
 * bytes that hold Y, U, Y, V for two pixels. The expected colours come from the textbook formulas,
 * worked out apart from the code under test. The fast conversion is then compared byte for byte
 * with convert_to_bt601_scalar on random data, both in place and into a second buffer.
 */
#include "media/effects/colour_matrix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace quorvel::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The weights of red and blue in luma. Green gets the rest, so for BT.709 it is 1 - 0.2126 -
// 0.0722 = 0.7152.
struct Coding {
    const char* name;
    double kr, kb;
};
constexpr Coding bt709{"BT.709", 0.2126, 0.0722};
constexpr Coding bt2020{"BT.2020", 0.2627, 0.0593};
constexpr Coding bt601{"BT.601", 0.299, 0.114};

// A colour (0..1 each) as a limited-range pair Y, U, Y, V of the coding, by
// the textbook formulas (unrounded).
std::array<double, 4> code(const Coding& c, double r, double g, double b) {
    const double y = c.kr * r + (1 - c.kr - c.kb) * g + c.kb * b;
    // The divisors bring both differences into -0.5 to 0.5. Pure blue has y = kb, so pb is 0.5 and
    // its byte is 128 + 112 = 240.
    const double pb = (b - y) / (2 * (1 - c.kb)), pr = (r - y) / (2 * (1 - c.kr));
    return {16 + 219 * y, 128 + 224 * pb, 16 + 219 * y, 128 + 224 * pr};
}

Bytes rounded(const std::array<double, 4>& v) {
    Bytes out;
    // Colours from 0 to 1 give codes from 16 to 240, so the cast never cuts a value off.
    for (double x : v) out.push_back(static_cast<std::uint8_t>(std::lround(x)));
    return out;
}

TEST(ColourMatrix, RecodesColoursAsBt601) {
    const struct {
        double r, g, b;
    } colours[] = {{0.75, 0, 0}, {0, 0.75, 0}, {0, 0, 0.75}, {0.75, 0.75, 0}, {0.4, 0.2, 0.6}, {0.5, 0.5, 0.5}, {1, 1, 1}};
    for (const Coding& from : {bt709, bt2020}) {
        SCOPED_TRACE(from.name);
        const auto matrix = matrix_to_bt601(from.kr, from.kb);
        ASSERT_TRUE(matrix);
        for (const auto& c : colours) {
            Bytes pair = rounded(code(from, c.r, c.g, c.b));
            convert_to_bt601(*matrix, pair);
            const Bytes wanted = rounded(code(bt601, c.r, c.g, c.b));
            // One step of difference is allowed because the input pair is itself rounded before it
            // is converted.
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_NEAR(pair[i], wanted[i], 1) << "colour " << c.r << " " << c.g << " " << c.b << " byte " << i;
        }
    }
    // BT.601 to itself needs no conversion, which is reported as no matrix.
    EXPECT_FALSE(matrix_to_bt601(bt601.kr, bt601.kb));
}

TEST(ColourMatrix, GreyIsLeftAloneAndAPartGroupIsNotTouched) {
    const auto matrix = matrix_to_bt601(bt709.kr, bt709.kb);
    ASSERT_TRUE(matrix);
    // Two groups with both chroma bytes at the neutral 128, then three bytes that do not fill a
    // group. Luma of 0 and 255, outside the nominal 16 to 235, must survive too.
    Bytes frame{16, 128, 235, 128, 0, 128, 255, 128, 90, 200, 7};
    convert_to_bt601(*matrix, frame);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8), (Bytes{16, 128, 235, 128, 0, 128, 255, 128}));
    EXPECT_EQ(Bytes(frame.begin() + 8, frame.end()), (Bytes{90, 200, 7}));
}

TEST(ColourMatrix, VectorLoopEqualsThePlainRule) {
    // The default seed would do as well; what matters is that it is fixed, so a failing frame
    // comes back on the next run.
    std::mt19937 rng(601);
    // Lengths around the 32-byte steps, with a trailing part group; every
    // byte value, so luma and chroma are clamped at both ends.
    for (const Coding& from : {bt709, bt2020})
        for (std::size_t size : {0u, 4u, 28u, 32u, 36u, 66u, 1920u * 2 * 3 + 2}) {
            const auto matrix = matrix_to_bt601(from.kr, from.kb);
            ASSERT_TRUE(matrix);
            // 28 bytes stay below one 32-byte step, 36 are a step and one group, and 66 are two
            // steps and 2 bytes over.
            Bytes frame(size);
            for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
            Bytes fast = frame, plain = frame;
            convert_to_bt601(*matrix, fast);
            convert_to_bt601_scalar(*matrix, plain);
            ASSERT_EQ(fast, plain) << from.name << " " << size;
            // Into another frame: the same groups; a trailing part group is not written.
            Bytes into(size, 0xA5);
            convert_to_bt601(*matrix, frame, into);
            const std::size_t whole = size / 4 * 4;
            ASSERT_TRUE(std::equal(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(whole), plain.begin()))
                << from.name << " " << size;
            // The fill value shows any write past the last whole group: with 66 bytes, the last
            // two must still be 0xA5.
            ASSERT_TRUE(std::all_of(into.begin() + static_cast<std::ptrdiff_t>(whole), into.end(),
                                    [](std::uint8_t b) { return b == 0xA5; }));
        }
}

}  // namespace
}  // namespace quorvel::media
