// The computed background pictures.

#include <gtest/gtest.h>

#include <cmath>

#include "media/background/builtin.hpp"

namespace quorvel::background {
namespace {

// Shared by the loops below, which ask the same of every picture: any size renders, opaque and
// repeatable.
const char* const ids[] = {"studio", "warm-wall", "dusk", "ocean", "mint"};

TEST(BuiltinTest, OnlyTheFiveIdsAreKnown) {
    // Near misses by a capital, an underscore, a trailing blank, a newline or a digit, so the
    // look-up has to match the whole id exactly.
    for (const char* id : {"Studio", "warm_wall", "", "ocean ", "mint\n", "dusk2"})
        EXPECT_FALSE(render_builtin_background(id, 8, 8).has_value()) << '"' << id << '"';
    for (const char* id : ids) {
        // A known id with a zero side gives an engaged optional holding no bytes, which callers
        // can tell from the nullopt of an unknown id.
        auto empty_w = render_builtin_background(id, 0, 10);
        auto empty_h = render_builtin_background(id, 10, 0);
        ASSERT_TRUE(empty_w.has_value() && empty_h.has_value()) << id;
        EXPECT_TRUE(empty_w->empty() && empty_h->empty()) << id;
        auto one = render_builtin_background(id, 1, 1);
        ASSERT_TRUE(one.has_value()) << id;
        // One pixel is four bytes, and the one at index 3 is its alpha.
        EXPECT_EQ(one->size(), 4u) << id;
        EXPECT_EQ((*one)[3], 255) << id;
    }
}

TEST(BuiltinTest, PicturesAreOpaqueAndRepeatable) {
    for (const char* id : ids) {
        auto first = render_builtin_background(id, 97, 55);  // odd sizes: partial grid spans, discs at borders
        auto second = render_builtin_background(id, 97, 55);
        ASSERT_TRUE(first.has_value()) << id;
        ASSERT_EQ(first->size(), 97u * 55 * 4) << id;
        EXPECT_EQ(*first, *second) << id;
        // Starting at 3 in steps of 4 visits the alpha bytes, so i / 4 is the pixel's index.
        for (std::size_t i = 3; i < first->size(); i += 4) ASSERT_EQ((*first)[i], 255) << id << " pixel " << i / 4;
    }
}

TEST(BuiltinTest, GrainTable) {
    // At (0, 0) the three amplitudes fit (1 - amplitude) / 2: 1.5 gives -0.25 and 2.5 gives -0.75.
    EXPECT_EQ(grain_entry(0, 0, 1.0f), 0.0f);
    EXPECT_EQ(grain_entry(0, 0, 1.5f), -0.25f);
    EXPECT_EQ(grain_entry(0, 0, 2.5f), -0.75f);
    // The divisor is 2 to the 24th, so these quotients are exact floats and can be compared
    // without a tolerance.
    EXPECT_EQ(grain_entry(1, 0, 1.0f), 580781.0f / 16777216.0f);
    EXPECT_EQ(grain_entry(0, 1, 1.0f), 7468744.0f / 16777216.0f);
}

TEST(BuiltinTest, ColourFieldsAtTheirStops) {
    // "ocean" starts at its first stop with zero grain at (0, 0), away from every disc.
    auto ocean = render_builtin_background("ocean", 320, 180);
    ASSERT_TRUE(ocean.has_value());
    EXPECT_EQ((*ocean)[0], 11);
    EXPECT_EQ((*ocean)[1], 31);
    EXPECT_EQ((*ocean)[2], 63);

    // "studio" is at its first stop at u 0.5, v 0.42: grid point (80, 168) of a
    // 160 x 400 picture, plus the grain there, truncated.
    auto studio = render_builtin_background("studio", 160, 400);
    ASSERT_TRUE(studio.has_value());
    // The grain repeats every 64 pixels both ways, so point (80, 168) reads entry (16, 40).
    const float g = grain_entry(80 % 64, 168 % 64, 1.5f);
    // Rows are 160 pixels of four bytes: (168 * 160 + 80) * 4 = 107840.
    const std::uint8_t* p = &(*studio)[(168 * 160 + 80) * 4];
    EXPECT_EQ(p[0], static_cast<int>(90.0f + g));
    EXPECT_EQ(p[1], static_cast<int>(92.0f + g));
    EXPECT_EQ(p[2], static_cast<int>(98.0f + g));

    // "warm-wall" at (0, 0) of a square picture: t = sqrt(0.09 + 0.0225) / sqrt(2)
    // = 0.2372, in the first segment (224.46, 206.28, 180.10), minus the grain's 0.75.
    auto warm = render_builtin_background("warm-wall", 64, 64);
    ASSERT_TRUE(warm.has_value());
    // 224.46 - 0.75 = 223.71 gives 223, so the sum is truncated; rounding would give 224. The
    // other two come from 205.53 and 179.35.
    EXPECT_EQ((*warm)[0], 223);
    EXPECT_EQ((*warm)[1], 205);
    EXPECT_EQ((*warm)[2], 179);
}

TEST(BuiltinTest, FirstLightDiscs) {
    struct Expected {
        const char* id;
        float cx, cy, radius, intensity;
        std::size_t palette;
    };
    // Rows of one id must stay together and in disc order, because the loop derives the disc's
    // index from its place in the run. The values have four decimals, hence the tolerance of 5e-5.
    const Expected table[] = {
        {"dusk", 0.0244f, 0.4007f, 0.0565f, 0.1400f, 3}, {"dusk", 0.3896f, 0.8114f, 0.0618f, 0.1738f, 3},
        {"dusk", 0.5587f, 0.9309f, 0.0929f, 0.2093f, 2}, {"ocean", 0.1266f, 0.9883f, 0.0529f, 0.0802f, 0},
        {"ocean", 0.2176f, 0.1588f, 0.0577f, 0.1070f, 0}, {"ocean", 0.9319f, 0.7028f, 0.0976f, 0.1587f, 2},
        {"mint", 0.1792f, 0.7879f, 0.1475f, 0.2189f, 1},  {"mint", 0.9813f, 0.0028f, 0.1081f, 0.2194f, 1},
        {"mint", 0.4527f, 0.6716f, 0.1414f, 0.1934f, 0},
    };
    std::size_t index = 0;
    const char* previous = "";
    for (const Expected& e : table) {
        // Counts up while the id repeats and restarts at 0 when it changes: the three dusk rows
        // get 0, 1 and 2, then the first ocean row gets 0. The string_view compares the text and
        // not the pointers.
        index = std::string_view(previous) == e.id ? index + 1 : 0;
        previous = e.id;
        const auto discs = builtin_light_discs(e.id);
        // Stops the test before discs[index] could read past the end.
        ASSERT_GT(discs.size(), index) << e.id;
        const LightDisc& d = discs[index];
        EXPECT_NEAR(d.cx, e.cx, 5e-5) << e.id << " disc " << index;
        EXPECT_NEAR(d.cy, e.cy, 5e-5) << e.id << " disc " << index;
        EXPECT_NEAR(d.radius, e.radius, 5e-5) << e.id << " disc " << index;
        EXPECT_NEAR(d.intensity, e.intensity, 5e-5) << e.id << " disc " << index;
        EXPECT_EQ(d.palette_index, e.palette) << e.id << " disc " << index;
    }
    EXPECT_EQ(builtin_light_discs("dusk").size(), 18u);
    EXPECT_EQ(builtin_light_discs("ocean").size(), 14u);
    EXPECT_EQ(builtin_light_discs("mint").size(), 9u);
    EXPECT_TRUE(builtin_light_discs("studio").empty());
}

}  // namespace
}  // namespace quorvel::background
