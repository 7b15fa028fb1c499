#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "media/effects/conversions.hpp"

namespace quorvel::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RoundHalfAway, RoundsHalvesAwayFromZero) {
    struct Case { float in; int out; };
    for (auto [in, out] : {Case{2.5f, 3}, Case{-2.5f, -3}, Case{2.49999f, 2}, Case{-0.5f, -1},
                           Case{0.49999997f, 0}, Case{125.5f, 126}, Case{-0.4f, 0}, Case{7.0f, 7}})
        EXPECT_EQ(round_half_away(in), out) << in;
}

TEST(Yuy2ToRgba, ConvertsWithBt601Coefficients) {
    struct Case { std::uint8_t y, u, v; std::array<std::uint8_t, 3> rgb; };
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0}},       {235, 128, 128, {255, 255, 255}},
        {126, 128, 128, {128, 128, 128}}, {128, 128, 128, {130, 130, 130}},
        {81, 90, 240, {254, 0, 0}},       {145, 54, 34, {0, 255, 1}},
        {41, 240, 110, {0, 0, 255}},      {0, 0, 0, {0, 136, 0}},
        {255, 255, 255, {255, 125, 255}},
    };
    for (const Case& c : cases) {
        Bytes rgba = yuy2_to_rgba(Bytes{c.y, c.u, c.y, c.v}, 2, 1);
        Bytes pixel{c.rgb[0], c.rgb[1], c.rgb[2], 255};
        EXPECT_EQ(rgba, (Bytes{pixel[0], pixel[1], pixel[2], 255, pixel[0], pixel[1], pixel[2], 255}))
            << int(c.y) << "," << int(c.u) << "," << int(c.v);
    }
}

TEST(Yuy2ToRgba, EachPixelOfAPairTakesItsOwnLuma) {
    EXPECT_EQ(yuy2_to_rgba(Bytes{16, 128, 235, 128}, 2, 1), (Bytes{0, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(Yuy2ToRgba, LeavesPixelsOutsideTheDataBlack) {
    // Four pixels, but only the first pair and half of the second are there.
    Bytes rgba = yuy2_to_rgba(Bytes{235, 128, 235, 128, 235, 128}, 4, 1);
    EXPECT_EQ(rgba, (Bytes{255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(Yuy2ToRgba, OddWidthTakesTheLastPixelsChromaFromTheNextRow) {
    // 3 x 2: row 0's last pixel is the group at byte 4 (Y 235, U from byte 5,
    // V from byte 7, the second byte of row 1); row 1's last group runs past the end.
    Bytes data{16, 128, 16, 128, 235, 128, /* row 1 */ 16, 240, 16, 128, 235, 128};
    Bytes rgba = yuy2_to_rgba(data, 3, 2);
    ASSERT_EQ(rgba.size(), 24u);
    // V = 240 makes the pixel red-heavy: R clamps to 255.
    EXPECT_EQ(rgba[8], 255);
    EXPECT_LT(rgba[9], 255);
    EXPECT_EQ((Bytes(rgba.begin() + 20, rgba.end())), (Bytes{0, 0, 0, 255}));
}

TEST(Yuy2ToRgba, EmptySizesGiveEmptyResults) {
    EXPECT_TRUE(yuy2_to_rgba(Bytes{16, 128, 16, 128}, 0, 1).empty());
    EXPECT_TRUE(yuy2_to_rgba(Bytes{16, 128, 16, 128}, 2, 0).empty());
}

// The RGB form is the RGBA one without its alpha, odd sizes and short data included.
TEST(Yuy2ToRgb, IsTheRgbaPixelsWithoutAlpha) {
    Bytes data(7 * 3 * 2 - 3);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (auto [w, h] : {std::pair<std::size_t, std::size_t>{6, 3}, {7, 3}, {7, 4}, {1, 1}}) {
        const Bytes rgba = yuy2_to_rgba(data, w, h), rgb = yuy2_to_rgb(data, w, h);
        ASSERT_EQ(rgb.size(), w * h * 3);
        for (std::size_t i = 0; i < w * h; ++i)
            for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(rgb[3 * i + c], rgba[4 * i + c]) << w << "x" << h << " " << i;
    }
}

// Long rows take the vector loop, a lone pair the plain one: every pair of a
// frame of random bytes, and of every luma with the chroma's extremes and
// middle, converts as it does alone.
TEST(Yuy2ToRgba, LongRowsGiveThePixelsOfEachPairAlone) {
    Bytes data;
    std::uint32_t state = 12345;
    for (int i = 0; i < 4 * 300; ++i) data.push_back(static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16));
    for (int y = 0; y < 256; ++y)
        for (const int c : {0, 1, 127, 128, 129, 254, 255}) data.insert(data.end(), {std::uint8_t(y), std::uint8_t(c), std::uint8_t(255 - y), std::uint8_t(255 - c)});
    const std::size_t pairs = data.size() / 4;
    const Bytes rgba = yuy2_to_rgba(data, 2 * pairs, 1), rgb = yuy2_to_rgb(data, 2 * pairs, 1);
    for (std::size_t g = 0; g < pairs; ++g) {
        const Bytes alone = yuy2_to_rgba(std::span(data).subspan(4 * g, 4), 2, 1);
        ASSERT_TRUE(std::equal(alone.begin(), alone.end(), rgba.begin() + 8 * g)) << g;
        for (std::size_t k = 0; k < 2; ++k)
            for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(rgb[6 * g + 3 * k + c], alone[4 * k + c]) << g;
    }
}

// A source whose every group tells where it came from: Y0, U = row, Y1, V = pair.
Bytes labelled_source(std::size_t width, std::size_t height) {
    Bytes data(width * 2 * height);
    for (std::size_t row = 0; row < height; ++row)
        for (std::size_t pair = 0; pair < width / 2; ++pair) {
            std::uint8_t* g = data.data() + row * width * 2 + pair * 4;
            g[0] = static_cast<std::uint8_t>(row & 0xff);
            g[1] = static_cast<std::uint8_t>(row >> 8);
            g[2] = static_cast<std::uint8_t>(pair & 0xff);
            g[3] = static_cast<std::uint8_t>(pair >> 8);
        }
    return data;
}

TEST(ScaleYuy2, PicksWholePairsByNearestNeighbour) {
    Bytes out = scale_yuy2(labelled_source(1920, 1080), 1920, 1080, 160, 90);
    ASSERT_EQ(out.size(), 160u * 2 * 90);
    for (std::size_t j = 0; j < 90; ++j)
        for (std::size_t g = 0; g < 80; ++g) {
            const std::uint8_t* d = out.data() + j * 320 + g * 4;
            ASSERT_EQ(d[0] | (d[1] << 8), 12 * j) << j << "," << g;
            ASSERT_EQ(d[2] | (d[3] << 8), 12 * g) << j << "," << g;
        }
}

TEST(ScaleYuy2, EnlargesByRepeatingPairsAndRows) {
    Bytes source{1, 2, 3, 4, /* row 1 */ 5, 6, 7, 8};
    Bytes row0{1, 2, 3, 4, 1, 2, 3, 4};
    Bytes row1{5, 6, 7, 8, 5, 6, 7, 8};
    Bytes expected;
    for (const Bytes* row : {&row0, &row0, &row1, &row1}) expected.insert(expected.end(), row->begin(), row->end());
    EXPECT_EQ(scale_yuy2(source, 2, 2, 4, 4), expected);
}

TEST(ScaleYuy2, OddWidthsKeepTheBlackFill) {
    // Source 3 wide: its last column is never used. Destination 3 wide: the
    // last pixel of each row stays 16, 128.
    Bytes source{1, 2, 3, 4, 9, 9};
    EXPECT_EQ(scale_yuy2(source, 3, 1, 3, 1), (Bytes{1, 2, 3, 4, 16, 128}));
}

TEST(ScaleYuy2, UnusableSourcesGiveBlack) {
    struct Case { Bytes data; std::size_t width, height; };
    const Case cases[] = {
        {Bytes{1, 2}, 1, 1},               // narrower than a pair
        {Bytes{1, 2, 3, 4}, 2, 0},         // no rows
        {Bytes{1, 2, 3, 4, 5, 6, 7}, 2, 2},  // one byte short
    };
    const Bytes black{16, 128, 16, 128, 16, 128, 16, 128};
    for (const Case& c : cases) EXPECT_EQ(scale_yuy2(c.data, c.width, c.height, 2, 2), black);
}

TEST(ScaleYuy2, EmptyDestinationsGiveEmptyResults) {
    Bytes source{1, 2, 3, 4};
    EXPECT_TRUE(scale_yuy2(source, 2, 1, 0, 4).empty());
    EXPECT_TRUE(scale_yuy2(source, 2, 1, 4, 0).empty());
}

}  // namespace
}  // namespace quorvel::media
