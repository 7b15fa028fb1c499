// Pixel work of the background effect.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "media/background/composite.hpp"
#include "media/background/composite_rules.hpp"
#include "media/video/yuy2_nv12.hpp"

namespace quorvel::background {
namespace {

// Builds a YUY2 frame, two bytes per pixel: Y first, then U on even columns and V on odd ones. The
// chroma goes by column and not by byte offset, so each row starts with U even at an odd width,
// whose last pixel then has Y and U but no V.
std::vector<std::uint8_t> uniform_frame(std::size_t w, std::size_t h, std::uint8_t y, std::uint8_t u,
                                        std::uint8_t v) {
    std::vector<std::uint8_t> f(w * h * 2);
    for (std::size_t row = 0; row < h; ++row)
        for (std::size_t x = 0; x < w; ++x) {
            f[(row * w + x) * 2] = y;
            f[(row * w + x) * 2 + 1] = x % 2 == 0 ? u : v;
        }
    return f;
}

// The generator's sequence is fixed by the standard, so a seed gives the same bytes on each run
// and a failing case can be repeated. Callers change the seed to get unrelated inputs.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

TEST(CompositeTest, Mix) {
    // (235 * 128 + 16 * 127) / 255 = 32112 / 255 = 125.93, rounded to 126. Alpha is the weight of
    // the first argument.
    EXPECT_EQ(mix(235, 16, 128), 126);
    EXPECT_EQ(mix(0, 255, 1), 254);
    for (int f = 0; f < 256; ++f)
        for (int b = 0; b < 256; ++b) {
            ASSERT_EQ(mix(f, b, 255), f);
            ASSERT_EQ(mix(f, b, 0), b);
            // Equal to t / 255 rounded, checked for one alpha in between.
            const double t = f * 77.0 + b * (255.0 - 77.0);
            // No tie can arise here: 255 is odd, so a whole number divided by it is never exactly
            // a half.
            ASSERT_EQ(mix(f, b, 77), static_cast<int>(std::floor(t / 255.0 + 0.5)));
        }
}

TEST(CompositeTest, SmoothstepTable) {
    // The table is flat at both ends, 0 up to 54 and 255 from 201. The upsample tests below rely
    // on these limits for their mask values.
    for (int i = 0; i <= 54; ++i) EXPECT_EQ(SMOOTHSTEP_TABLE[i], 0) << i;
    for (int i = 201; i <= 255; ++i) EXPECT_EQ(SMOOTHSTEP_TABLE[i], 255) << i;
    // The curve is symmetric: entries 55 and 200 add up to 255, as do 127 and 128 (126 + 129).
    const std::pair<int, int> points[] = {{55, 1},    {64, 5},    {77, 20},   {96, 53},  {127, 126},
                                          {128, 129}, {160, 204}, {192, 251}, {200, 254}};
    for (auto [i, v] : points) EXPECT_EQ(SMOOTHSTEP_TABLE[i], v) << i;
}

TEST(CompositeTest, BlurRadius) {
    // The points fit 1 + 10 * strength, rounded with halves up: 0.25 gives 3.5 and so 4. Strengths
    // outside 0 to 1 are clamped, and NaN counts as 0, so the radius stays within 1 to 11.
    const std::pair<float, std::uint32_t> table[] = {{0.0f, 1},  {0.25f, 4}, {0.5f, 6},  {0.6f, 7},
                                                     {1.0f, 11}, {2.0f, 11}, {-1.0f, 1},
                                                     {std::numeric_limits<float>::quiet_NaN(), 1}};
    for (auto [strength, radius] : table) EXPECT_EQ(blur_radius(strength), radius) << strength;
}

TEST(CompositeTest, BuildTaps) {
    // Output i samples the source at (i + 0.5) * 256 / 1280 - 0.5, and a tap holds the two
    // neighbours and the second one's weight in 256ths, truncated. Index 5 lands on 0.6, which is
    // 153.6 and gives 153; index 7 lands on 1.0 and moves to {1, 2, 0}.
    const auto a = build_taps(256, 1280);
    ASSERT_EQ(a.size(), 1280u);
    const Tap a_start[] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 51}, {0, 1, 102}, {0, 1, 153}, {0, 1, 204}, {1, 2, 0}};
    for (std::size_t i = 0; i < std::size(a_start); ++i) EXPECT_EQ(a[i], a_start[i]) << i;
    // Index 1277 lands exactly on 255, and later ones would pass the last sample, so both
    // neighbours are clamped to it. Without the clamp the second would be 256, one past the end.
    for (std::size_t i = 1277; i < 1280; ++i) EXPECT_EQ(a[i], (Tap{255, 255, 0})) << i;

    // The same ratio of a fifth, so the start matches; the clamp now falls at 143.
    const auto b = build_taps(144, 720);
    const Tap b_start[] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 51}};
    for (std::size_t i = 0; i < std::size(b_start); ++i) EXPECT_EQ(b[i], b_start[i]) << i;
    for (std::size_t i = 717; i < 720; ++i) EXPECT_EQ(b[i], (Tap{143, 143, 0})) << i;

    // With a ratio of a quarter, index 2 lands on 0.125 and index 3 on 0.375, which are 32 and 96
    // in 256ths.
    const auto c = build_taps(320, 1280);
    const Tap c_start[] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 32}, {0, 1, 96}};
    for (std::size_t i = 0; i < std::size(c_start); ++i) EXPECT_EQ(c[i], c_start[i]) << i;
}

TEST(CompositeTest, UpsampleMask) {
    // Starts with three stale bytes, so the call has to resize and overwrite its output.
    std::vector<std::uint8_t> alpha = {1, 2, 3};
    const std::vector<std::uint8_t> full(mask_pixels, 255), half(mask_pixels, 128);
    upsample_mask(full, 256, 144, alpha, 640, 360);
    EXPECT_EQ(alpha, std::vector<std::uint8_t>(640 * 360, 255));
    // A flat mask interpolates to itself and is then shaped: 128 becomes 129 by the smoothstep
    // table. The odd size must not change that.
    upsample_mask(half, 256, 144, alpha, 641, 361);
    EXPECT_EQ(alpha, std::vector<std::uint8_t>(641 * 361, 129));
    // An empty or short mask leaves the camera everywhere.
    upsample_mask(half, 0, 144, alpha, 64, 36);
    EXPECT_EQ(alpha, std::vector<std::uint8_t>(64 * 36, 255));
    upsample_mask(std::span(half).first(mask_pixels - 1), 256, 144, alpha, 64, 36);
    EXPECT_EQ(alpha, std::vector<std::uint8_t>(64 * 36, 255));

    // A left half of person: the alpha ramps from camera to background around the middle.
    std::vector<std::uint8_t> left(mask_pixels, 0);
    for (std::size_t y = 0; y < 144; ++y)
        for (std::size_t x = 0; x < 128; ++x) left[y * 256 + x] = 255;
    // The output is twice the mask's size, so the edge between mask columns 127 and 128 falls
    // between output columns 255 and 256. The two columns checked near the borders are far from it
    // and stay saturated.
    upsample_mask(left, 256, 144, alpha, 512, 288);
    EXPECT_EQ(alpha[100 * 512 + 10], 255);
    EXPECT_EQ(alpha[100 * 512 + 500], 0);
    // Column 255 lands on mask position 127.25, so it takes 192 / 256 of the 255 and 64 / 256 of
    // the 0. With rounding that is 191, which is then shaped.
    EXPECT_EQ(alpha[100 * 512 + 255], SMOOTHSTEP_TABLE[(255 * 192 + 128) / 256]);
}

// The upsample skips the blocks whose mask values all shape to one value;
// masks of wide background and person with soft edges, sparse noise and
// values on either side of the smoothstep's ends give the plain bytes.
TEST(CompositeTest, UpsampleOfSaturatedMasksEqualsThePlainRule) {
    std::vector<std::vector<std::uint8_t>> masks;
    std::vector<std::uint8_t> disc(mask_pixels);
    for (std::size_t y = 0; y < mask_height; ++y)
        for (std::size_t x = 0; x < mask_width; ++x) {
            const double dx = (double(x) - 128) / 60, dy = (double(y) - 90) / 70;
            // An ellipse with a soft rim: 255 up to a distance of 0.775, falling to 0 at 1.2.
            disc[y * mask_width + x] = static_cast<std::uint8_t>(std::clamp((1.2 - std::hypot(dx, dy)) * 600, 0.0, 255.0));
        }
    masks.push_back(disc);
    std::mt19937 rng(3);
    // 54 shapes to 0 but 55 to 1, and 200 to 254 but 201 to 255. A block skipped by a limit one
    // off would therefore give other bytes than the plain rule.
    for (const std::uint8_t low : {std::uint8_t{0}, std::uint8_t{54}, std::uint8_t{55}})
        for (const std::uint8_t high : {std::uint8_t{200}, std::uint8_t{201}, std::uint8_t{255}}) {
            std::vector<std::uint8_t> m(mask_pixels, low);
            for (std::size_t i = 0; i < mask_pixels; ++i) {
                if (i % mask_width > 100) m[i] = high;
                // About one pixel in fifty gets a random byte, so otherwise flat blocks contain
                // values that forbid skipping them.
                if (rng() % 50 == 0) m[i] = static_cast<std::uint8_t>(rng());
            }
            masks.push_back(m);
        }
    for (VectorPath path : {VectorPath::Sse2, VectorPath::Avx2}) {
        if (!select_vector_path(path)) continue;
        SCOPED_TRACE(path == VectorPath::Avx2 ? "256-bit loops" : "128-bit loops");
        for (const auto& mask : masks)
            for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1920, 1080}, {643, 361}, {37, 23}, {2000, 7}}) {
                std::vector<std::uint8_t> alpha, plain;
                upsample_mask(mask, mask_width, mask_height, alpha, w, h);
                reference::upsample_mask(mask, mask_width, mask_height, plain, w, h);
                ASSERT_EQ(alpha, plain) << w << "x" << h;
            }
    }
    // The selection outlasts the test, so each test that forces a path ends by asking for the wide
    // one again.
    select_vector_path(VectorPath::Avx2);
}

// One AlphaRows given mask after mask, of other sizes and with an unusable
// one between, gives each mask's plain bytes, its rows read in any order.
TEST(CompositeTest, AlphaRowsGivenAnotherMaskEqualThePlainRule) {
    struct Step {
        std::vector<std::uint8_t> mask;
        std::size_t mask_w, mask_h, w, h;
    };
    std::vector<std::uint8_t> soft(mask_pixels);
    // A ramp over columns 0 to 200 that reaches 255. Later columns exceed a byte and wrap, so
    // column 201 drops back to 0 and the mask has a hard edge as well.
    for (std::size_t i = 0; i < mask_pixels; ++i) soft[i] = static_cast<std::uint8_t>((i % mask_width) * 255 / 200);
    // The steps change one thing after another: the mask, the output size, then a mask of ten
    // bytes that is too short, a usable one at that same size, and masks and outputs of other
    // dimensions. State kept from an earlier step would show in a later one.
    const Step steps[] = {{random_bytes(mask_pixels, 21), mask_width, mask_height, 643, 361},
                          {soft, mask_width, mask_height, 643, 361},
                          {soft, mask_width, mask_height, 1920, 1080},
                          {std::vector<std::uint8_t>(10, 0), mask_width, mask_height, 100, 50},
                          {soft, mask_width, mask_height, 100, 50},
                          {random_bytes(64 * 36, 22), 64, 36, 100, 50},
                          {random_bytes(mask_pixels, 23), mask_width, mask_height, 37, 23}};
    AlphaRows rows(steps[0].mask, steps[0].mask_w, steps[0].mask_h, steps[0].w, steps[0].h);
    for (const Step& step : steps) {
        // The first pass assigns what the constructor was just given, so repeating the same input
        // is covered too.
        rows.assign(step.mask, step.mask_w, step.mask_h, step.w, step.h);
        ASSERT_EQ(rows.width(), step.w);
        ASSERT_EQ(rows.height(), step.h);
        std::vector<std::uint8_t> plain, made(step.w * step.h, 7);
        reference::upsample_mask(step.mask, step.mask_w, step.mask_h, plain, step.w, step.h);
        // Goes from the last row to the first, so a row cannot depend on the one above having been
        // made before it. The test comes before the decrement, which ends the loop at 0 despite
        // the unsigned index.
        for (std::size_t y = step.h; y-- > 0;) rows.row(y, &made[y * step.w]);
        ASSERT_EQ(made, plain) << step.w << "x" << step.h << " from " << step.mask_w << "x" << step.mask_h;
    }
}

// The vector look-up of the smoothstep along the person's edge gives the
// plain bytes for every input value in every lane of a group, next to
// values of the table's middle and of both ends (so no group skips it).
TEST(CompositeTest, VectorSmoothstepLookUpEqualsThePlainRule) {
    // Sixteen lanes, 256 values and three kinds of neighbours, each a group of sixteen, make
    // 196608 inputs.
    constexpr std::size_t lanes = 16;
    std::vector<std::uint16_t> h0, h1;
    for (const std::uint16_t others : {std::uint16_t{128}, std::uint16_t{0}, std::uint16_t{255}})
        for (std::uint32_t value = 0; value < 256; ++value)
            for (std::size_t lane = 0; lane < lanes; ++lane)
                for (std::size_t i = 0; i < lanes; ++i) {
                    // frac 0 keeps h0 / 256; h1 only shows when the weight moves to it.
                    const std::uint32_t v = i == lane ? value : i == (lane + 1) % lanes ? 128 : others;
                    // With frac 0 the blend is (v * 65536 + 32768) / 65536 = v, so the table's
                    // input is exactly the chosen value. The largest entry, 255 * 256 = 65280,
                    // still fits 16 bits.
                    h0.push_back(static_cast<std::uint16_t>(v * 256));
                    // The complement makes the two rows differ: frac 256 looks up 255 - v, so
                    // weights swapped by mistake would show.
                    h1.push_back(static_cast<std::uint16_t>((255 - v) * 256));
                }
    const std::size_t n = h0.size() + 5;  // a tail the vector loops leave to the plain rule
    h0.resize(n, 100 * 256);
    h1.resize(n, 60 * 256);
    // The weights are the whole of h0, the whole of h1, and a mixture.
    for (const std::uint32_t frac : {0u, 256u, 77u}) {
        std::vector<std::uint8_t> plain(n), vector(n);
        detail::shape_alpha(h0.data(), h1.data(), frac, plain.data(), 0, n);
        for (VectorPath path : {VectorPath::Sse2, VectorPath::Avx2}) {
            if (!select_vector_path(path)) continue;
            SCOPED_TRACE(path == VectorPath::Avx2 ? "256-bit loops" : "128-bit loops");
            // Refilled for each path, so bytes left by the previous one cannot pass as results.
            std::fill(vector.begin(), vector.end(), 7);
            detail::sse2::shape_alpha(h0.data(), h1.data(), frac, vector.data(), n);
            for (std::size_t x = 0; x < n; ++x)
                ASSERT_EQ(vector[x], plain[x]) << "byte " << x << " (lane " << x % lanes << ", input "
                                               << (h0[x] * (256 - frac) + h1[x] * frac + 32768) / 65536 << "), frac "
                                               << frac;
        }
    }
    select_vector_path(VectorPath::Avx2);
}

// The blend with alpha rows made as it goes gives the frame and the NV12
// picture of the blend with the whole plane, on every vector width, for
// rows of background, edge and person and the same mirrored (so that each
// kind starts and ends rows, some with a tail of under 32 pixels).
TEST(CompositeTest, BlendWithAlphaRowsEqualsTheBlendWithThePlane) {
    std::vector<std::uint8_t> mask(mask_pixels), mirrored(mask_pixels);
    std::mt19937 rng(9);
    // Columns below 90 are background, those above 170 person, and the ones between random.
    for (std::size_t i = 0; i < mask_pixels; ++i)
        mask[i] = i % mask_width < 90 ? 0 : i % mask_width > 170 ? 255 : static_cast<std::uint8_t>(rng());
    // i - i % mask_width is the row's start, and the rest counts back from its end. With a width
    // of 256, index 259 (row 1, column 3) reads 508 (row 1, column 252).
    for (std::size_t i = 0; i < mask_pixels; ++i) mirrored[i] = mask[i - i % mask_width + mask_width - 1 - i % mask_width];
    std::uint32_t seed = 70;
    for (VectorPath path : {VectorPath::Sse2, VectorPath::Avx2})
        for (const auto* m : {&mask, &mirrored})
            for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1920, 1080}, {1000, 200}, {642, 362}, {38, 23}, {4, 4}}) {
                if (!select_vector_path(path)) continue;
                SCOPED_TRACE(path == VectorPath::Avx2 ? "256-bit loops" : "128-bit loops");
                const auto frame = random_bytes(w * h * 2, ++seed);
                std::vector<std::uint8_t> alpha;
                upsample_mask(*m, mask_width, mask_height, alpha, w, h);
                // NV12 takes w * h luma bytes, then interleaved chroma rows at half the height,
                // rounded up: 23 rows need 12. The targets below point their second plane just
                // past the luma.
                std::vector<std::uint8_t> nv12(w * h + w * ((h + 1) / 2)), plane_nv12 = nv12;
                BlurBuffers buffers;
                auto with_plane = frame, with_rows = frame;
                const media::Nv12Target plane_target{plane_nv12.data(), w, plane_nv12.data() + w * h, w};
                ASSERT_TRUE(blur_composite_yuy2(with_plane, w, h, 0.6f, alpha, buffers, &plane_target));
                AlphaRows rows(*m, mask_width, mask_height, w, h);
                const media::Nv12Target target{nv12.data(), w, nv12.data() + w * h, w};
                // Uses the buffers the plane's blend has just filled, so the result must not
                // depend on what they held.
                ASSERT_TRUE(blur_composite_yuy2(with_rows, w, h, 0.6f, rows, buffers, &target));
                ASSERT_EQ(with_rows, with_plane) << w << "x" << h;
                ASSERT_EQ(nv12, plane_nv12) << w << "x" << h;
                // Rows made for a width of w + 2 do not fit the frame, and the blend must refuse
                // them by returning false.
                AlphaRows other_size(*m, mask_width, mask_height, w + 2, h);
                EXPECT_FALSE(blur_composite_yuy2(with_rows, w, h, 0.6f, other_size, buffers));
            }
    select_vector_path(VectorPath::Avx2);
}

// Alpha 255 keeps the camera and 0 shows the background. The short alpha is full of zeros, so an
// unchanged frame proves that it was refused and not partly applied.
TEST(CompositeTest, CompositeAlphaRules) {
    const std::size_t w = 6, h = 3;
    const auto frame = random_bytes(w * h * 2, 1);
    const auto background = random_bytes(w * h * 2, 2);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> alpha;
        const std::vector<std::uint8_t>* expected;
    };
    const Case cases[] = {
        {"all camera", std::vector<std::uint8_t>(w * h, 255), &frame},
        {"all background", std::vector<std::uint8_t>(w * h, 0), &background},
        {"alpha a byte short", std::vector<std::uint8_t>(w * h - 1, 0), &frame},
    };
    for (const Case& c : cases) {
        auto out = frame;
        composite_yuy2(out, background, c.alpha, w, h);
        EXPECT_EQ(out, *c.expected) << c.name;
    }
    // A background a byte short also leaves the frame alone.
    auto out = frame;
    composite_yuy2(out, std::span(background).first(background.size() - 1), std::vector<std::uint8_t>(w * h, 0), w, h);
    EXPECT_EQ(out, frame);
}

TEST(CompositeTest, ChromaTakesThePairsMeanAlpha) {
    // Pairs with alphas (0, 255) and (255, 254); width 5 leaves a last Y and U pixel.
    const std::size_t w = 5, h = 1;
    std::vector<std::uint8_t> frame = {200, 210, 220, 230, 200, 210, 220, 230, 40, 50};
    const std::vector<std::uint8_t> background = {10, 20, 30, 40, 10, 20, 30, 40, 90, 100};
    // Luma uses its own pixel's alpha, while U and V share the pair's mean, rounded up: 127.5
    // gives 128 and 254.5 gives 255. The fifth pixel has no partner, so its Y and U both use 64.
    const std::vector<std::uint8_t> alpha = {0, 255, 255, 254, 64};
    composite_yuy2(frame, background, alpha, w, h);
    const std::vector<std::uint8_t> expected = {
        10, mix(210, 20, 128), 220, mix(230, 40, 128),
        200, mix(210, 20, 255), mix(220, 30, 254), mix(230, 40, 255),
        mix(40, 90, 64), mix(50, 100, 64)};
    EXPECT_EQ(frame, expected);
}

TEST(CompositeTest, UniformFrameSurvivesTheBlur) {
    // From a single pixel, smaller than any blur window, to a width just past 1920, with odd sides
    // among them.
    const std::pair<std::size_t, std::size_t> sizes[] = {{64, 36}, {37, 23}, {6, 2}, {1, 1}, {1922, 11}};
    for (auto [w, h] : sizes)
        for (float strength : {0.0f, 0.6f, 1.0f}) {
            const auto frame = uniform_frame(w, h, 81, 90, 240);
            BlurBuffers buffers;
            blur_background(frame, w, h, strength, buffers);
            // A flat picture averages to itself, so any rounding drift or badly weighted border in
            // the scaling and blur passes shows as a changed byte.
            EXPECT_EQ(buffers.blurred, frame) << w << "x" << h << " strength " << strength;
            auto out = frame;
            // The alpha may be random because mixing two equal values gives that value at any
            // weight.
            composite_yuy2(out, buffers.blurred, random_bytes(w * h, 3), w, h);
            EXPECT_EQ(out, frame) << w << "x" << h << " strength " << strength;
        }
}

TEST(CompositeTest, BlurSpreadsAnEdge) {
    // Left half black, right half white: the blurred step is monotonic and soft.
    const std::size_t w = 256, h = 16;
    std::vector<std::uint8_t> frame(w * h * 2);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            frame[(y * w + x) * 2] = x < w / 2 ? 16 : 235;
            frame[(y * w + x) * 2 + 1] = 128;
        }
    BlurBuffers buffers;
    blur_background(frame, w, h, 1.0f, buffers);
    // Row 8 of 16; the rows are alike, so one stands for them all.
    const std::uint8_t* row = &buffers.blurred[8 * w * 2];
    EXPECT_EQ(row[0], 16);
    EXPECT_EQ(row[(w - 1) * 2], 235);
    for (std::size_t x = 1; x < w; ++x) ASSERT_LE(row[(x - 1) * 2], row[x * 2]) << x;
    // Strength 1 reaches about 44 pixels per pass at full size: 20 pixels from the edge is mixed.
    EXPECT_GT(row[(w / 2 - 20) * 2], 16 + 20);
    // The same distance on the white side must be darkened, so the blur spreads both ways.
    EXPECT_LT(row[(w / 2 + 20) * 2], 235 - 20);
}

TEST(CompositeTest, OptimisedPathsEqualThePlainRules) {
    struct Case {
        std::size_t w, h;
        float strength;
    };
    // Odd widths and heights reach every tail loop, widths of four times the
    // quarter planes the exact-ratio loop, and both sides a multiple of four
    // the blend in 16-bit lanes (down to one quarter sample, and with a
    // row tail of under 32 pixels); radii 1, 7 and 11, over planes shorter
    // than the window and wider than the vertical pass's widest strips; and
    // rows of whole blocks that end in four past the downscale's eights.
    const Case cases[] = {{1920, 1080, 0.6f}, {642, 362, 0.0f}, {643, 361, 1.0f}, {37, 23, 0.6f},
                          {37, 23, 1.0f},     {36, 20, 0.6f},   {68, 9, 1.0f},    {5, 3, 0.6f},
                          {2, 1, 0.0f},       {1, 1, 1.0f},     {1280, 720, 1.0f}, {100, 44, 0.0f},
                          {38, 24, 0.6f},     {8, 4, 0.6f},     {4, 4, 1.0f},     {260, 5, 1.0f},
                          {516, 30, 0.6f},    {84, 12, 0.6f}};
    std::uint32_t seed = 10;
    for (VectorPath path : {VectorPath::Sse2, VectorPath::Avx2})
        for (auto [w, h, strength] : cases) {
            if (!select_vector_path(path)) continue;  // this processor lacks it
            SCOPED_TRACE(path == VectorPath::Avx2 ? "256-bit loops" : "128-bit loops");
            // A new seed for each case and path, counted up, so no two runs share their input.
            const auto frame = random_bytes(w * h * 2, ++seed);
            BlurBuffers fast, plain;
            blur_background(frame, w, h, strength, fast);
            reference::blur_background(frame, w, h, strength, plain);
            // Each stage is compared before its output feeds the next, so the first failure names
            // the stage that differs.
            ASSERT_EQ(fast.blurred, plain.blurred) << w << "x" << h << " strength " << strength;

            const auto mask = random_bytes(mask_pixels, ++seed);
            std::vector<std::uint8_t> alpha, plain_alpha;
            upsample_mask(mask, mask_width, mask_height, alpha, w, h);
            reference::upsample_mask(mask, mask_width, mask_height, plain_alpha, w, h);
            ASSERT_EQ(alpha, plain_alpha) << w << "x" << h;

            auto a = frame, b = frame;
            composite_yuy2(a, fast.blurred, alpha, w, h);
            reference::composite_yuy2(b, plain.blurred, alpha, w, h);
            ASSERT_EQ(a, b) << w << "x" << h;

            // Blur and blend in one call must equal the separate plain steps, though it works on
            // the frame it is still reading from.
            auto fused = frame;
            BlurBuffers fused_buffers;
            blur_composite_yuy2(fused, w, h, strength, alpha, fused_buffers);
            ASSERT_EQ(fused, b) << w << "x" << h << " blended row by row";

            // A mask of wide background (0) and person (255) bands around soft parts.
            for (std::size_t i = 0; i < w * h; ++i) {
                // Splits the width into fifths: at 1920 each band is 384 columns. Bands 0 and 3
                // become background and 1 person, while 2 and 4 keep their soft alpha.
                const std::size_t band = (i % w) * 5 / std::max<std::size_t>(w, 1);
                if (band == 0 || band == 3) alpha[i] = 0;
                if (band == 1) alpha[i] = 255;
            }
            auto banded = frame, plain_banded = frame;
            // Reuses the buffers of the call above, so leftovers of an earlier blend must not
            // reach the picture.
            blur_composite_yuy2(banded, w, h, strength, alpha, fused_buffers);
            reference::composite_yuy2(plain_banded, plain.blurred, alpha, w, h);
            ASSERT_EQ(banded, plain_banded) << w << "x" << h << " with banded alpha";
            // The two-step blend gets the same bands, since it has to handle saturated runs as the
            // fused one does.
            auto over = frame, plain_over = frame;
            composite_yuy2(over, fast.blurred, alpha, w, h);
            reference::composite_yuy2(plain_over, plain.blurred, alpha, w, h);
            ASSERT_EQ(over, plain_over) << w << "x" << h << " composite with banded alpha";
        }
    select_vector_path(VectorPath::Avx2);  // back to the default where it exists
}

// With the camera's NV12 picture asked for, the blends make the frame they
// make without it and the NV12 picture of that frame, on every vector width;
// input they leave alone gets none.
TEST(CompositeTest, BlendsMakeTheNv12PictureOfTheirFrame) {
    const std::pair<std::size_t, std::size_t> sizes[] = {{1920, 1080}, {642, 362}, {36, 20}, {38, 23}, {2, 1}};
    std::uint32_t seed = 40;
    // Converts a finished frame by the plain rule. This is the picture the blends must produce
    // directly, without a second pass over the frame. The YUY2 stride is 2 * w bytes and both NV12
    // planes use w.
    auto nv12_of = [](const std::vector<std::uint8_t>& yuy2, std::size_t w, std::size_t h) {
        std::vector<std::uint8_t> nv12(w * h + w * ((h + 1) / 2));
        media::yuy2_to_nv12_plain({yuy2.data(), 2 * w, w, h}, {nv12.data(), w, nv12.data() + w * h, w});
        return nv12;
    };
    for (VectorPath path : {VectorPath::Sse2, VectorPath::Avx2})
        for (auto [w, h] : sizes) {
            if (!select_vector_path(path)) continue;
            SCOPED_TRACE(path == VectorPath::Avx2 ? "256-bit loops" : "128-bit loops");
            const auto frame = random_bytes(w * h * 2, ++seed);
            const auto picture = random_bytes(w * h * 2, ++seed);
            auto alpha = random_bytes(w * h, ++seed);
            // Every third byte is saturated, by turns to 0 (indices 0, 6) and 255 (3, 9), which
            // puts isolated extremes among random values.
            for (std::size_t i = 0; i < alpha.size(); i += 3) alpha[i] = i % 2 == 0 ? 0 : 255;
            std::vector<std::uint8_t> nv12(w * h + w * ((h + 1) / 2), 7);
            const media::Nv12Target target{nv12.data(), w, nv12.data() + w * h, w};
            BlurBuffers plain_buffers, buffers;

            auto expected = frame, blurred = frame;
            // The same blend without a target, on the same vector path, supplies the expected
            // frame, so asking for NV12 must not alter it.
            blur_composite_yuy2(expected, w, h, 0.6f, alpha, plain_buffers);
            ASSERT_TRUE(blur_composite_yuy2(blurred, w, h, 0.6f, alpha, buffers, &target));
            ASSERT_EQ(blurred, expected) << w << "x" << h;
            ASSERT_EQ(nv12, nv12_of(expected, w, h)) << w << "x" << h << " blurred";

            expected = frame;
            auto over = frame;
            composite_yuy2(expected, picture, alpha, w, h);
            // Writes into the same NV12 target as the blur above, which is why that picture is
            // checked first.
            ASSERT_TRUE(composite_yuy2(over, picture, alpha, w, h, &target));
            ASSERT_EQ(over, expected) << w << "x" << h;
            ASSERT_EQ(nv12, nv12_of(expected, w, h)) << w << "x" << h << " over a picture";
        }
    select_vector_path(VectorPath::Avx2);

    // An 8 x 4 frame is 64 bytes of YUY2, and its NV12 picture is 32 luma bytes plus 16 of chroma.
    std::vector<std::uint8_t> frame = random_bytes(8 * 4 * 2, 1), nv12(48, 7);
    const media::Nv12Target target{nv12.data(), 8, nv12.data() + 32, 8};
    BlurBuffers buffers;
    // Alpha is one byte short of 32 here, and the background one short of 64 in the next call.
    // Both must return false before writing, so the sevens survive.
    EXPECT_FALSE(blur_composite_yuy2(frame, 8, 4, 0.6f, std::vector<std::uint8_t>(31, 0), buffers, &target));
    EXPECT_FALSE(composite_yuy2(frame, std::vector<std::uint8_t>(63, 0), std::vector<std::uint8_t>(32, 0), 8, 4,
                                &target));
    EXPECT_EQ(nv12, std::vector<std::uint8_t>(48, 7));
}

TEST(CompositeTest, RowByRowBlendLeavesShortInputsAlone) {
    constexpr std::size_t w = 37, h = 23;
    const auto frame = random_bytes(w * h * 2, 7);
    const auto alpha = random_bytes(w * h, 8);
    BlurBuffers buffers;
    auto out = frame;
    blur_composite_yuy2(out, w, h, 0.6f, std::span(alpha).first(w * h - 1), buffers);
    EXPECT_EQ(out, frame);
    out.pop_back();
    blur_composite_yuy2(out, w, h, 0.6f, alpha, buffers);
    // The output is now a byte shorter than the frame, so it is compared over its own length.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), frame.begin()));
    out = frame;
    blur_composite_yuy2(out, w, h, 0.6f, alpha, buffers);
    // With full inputs the frame does change, so the checks above did not pass merely because the
    // blend does nothing.
    EXPECT_NE(out, frame);
}

TEST(CompositeTest, CoverColours) {
    struct Case {
        std::uint8_t r, g, b;
        std::uint8_t y, u, v;
    };
    // Red gives 16 + 255 * 0.257 = 81.5, so Y is 82. White adds up the three weights to 235, and
    // greys have both chroma bytes at 128.
    const Case cases[] = {{255, 0, 0, 82, 90, 240},      {0, 255, 0, 145, 54, 34},     {0, 0, 255, 41, 240, 110},
                          {255, 255, 255, 235, 128, 128}, {128, 128, 128, 126, 128, 128}};
    for (const Case& c : cases) {
        // The fourth byte is the picture's alpha; a 7 there must not dim the colour.
        const std::vector<std::uint8_t> pixel = {c.r, c.g, c.b, 7};
        const auto out = rgba_to_yuy2_cover(pixel, 1, 1, 4, 2);  // one pixel covers the frame
        // Four bytes are two pixels sharing one U and one V, so the loop checks the four pairs of
        // the 4 x 2 frame.
        for (std::size_t i = 0; i < out.size(); i += 4) {
            EXPECT_EQ(out[i], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
            EXPECT_EQ(out[i + 1], c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
            EXPECT_EQ(out[i + 2], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
            EXPECT_EQ(out[i + 3], c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        }
    }
}

TEST(CompositeTest, CoverOfUnusablePicturesIsBlack) {
    // Black in limited range is Y 16 with neutral chroma 128, not zero bytes.
    const auto black = uniform_frame(6, 2, 16, 128, 128);
    const std::vector<std::uint8_t> picture(4 * 4 * 4, 200);
    EXPECT_EQ(rgba_to_yuy2_cover(picture, 0, 4, 6, 2), black);
    EXPECT_EQ(rgba_to_yuy2_cover(std::span(picture).first(picture.size() - 1), 4, 4, 6, 2), black);
    // An output without width has no pixels, so it is empty and not black.
    EXPECT_TRUE(rgba_to_yuy2_cover(picture, 4, 4, 0, 2).empty());
    // Odd width: the last pixel has a Y and a U byte only.
    const auto odd = rgba_to_yuy2_cover(picture, 4, 4, 3, 1);
    ASSERT_EQ(odd.size(), 6u);
    // The picture is one colour, so the last pixel must repeat the first pair's Y and U.
    EXPECT_EQ(odd[4], odd[0]);
    EXPECT_EQ(odd[5], odd[1]);
}

TEST(CompositeTest, CoverCropsTheSurplusEqually) {
    // 4000 x 3000 into 1280 x 720: s = 3.125, oy = 375, so the first output pixel
    // is the mean of columns 0 to 3 of rows 375 to 378; only that block is white.
    const std::size_t sw = 4000, sh = 3000;
    std::vector<std::uint8_t> picture(sw * sh * 4, 0);
    for (std::size_t y = 375; y < 379; ++y)
        for (std::size_t x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) picture[(y * sw + x) * 4 + c] = 255;
    const auto out = rgba_to_yuy2_cover(picture, sw, sh, 1280, 720);
    EXPECT_EQ(int(out[0]), 235);
    EXPECT_EQ(out[4], 16);  // pixel 2 covers columns 6 to 9
    // Row 1 covers picture rows 378 to 381: a quarter white.
    EXPECT_EQ(out[1280 * 2], static_cast<std::uint8_t>(std::round(16.0f + 255.0f / 4 * (0.257f + 0.504f + 0.098f))));

    // 400 x 300 into 1280 x 720: s = 0.3125, oy = 37.5; picture row 37 is white
    // and rows from 38 on black, so the first output row is mostly black.
    std::vector<std::uint8_t> small(400 * 300 * 4, 0);
    for (std::size_t x = 0; x < 400; ++x)
        for (int c = 0; c < 3; ++c) small[(37 * 400 + x) * 4 + c] = 255;
    // The first output row has its centre at 37.65625, which is 37.15625 counted from the centres
    // of picture rows. Black row 38 gets a weight of 0.15625 and white row 37 keeps 0.84375, about
    // 215.
    const auto top = sample_rgba_area(small, 400, 300, 0.15625f, 37.5f + 0.15625f, 0.3125f, 0.3125f);
    EXPECT_NEAR(top[0], 255.0f * (1.0f - 0.15625f), 1e-3);
    const auto enlarged = rgba_to_yuy2_cover(small, 400, 300, 1280, 720);
    // Ties the whole conversion to the sampler: 16 + 215.16 * 0.859 = 200.8, rounded to 201.
    EXPECT_EQ(int(enlarged[0]), static_cast<std::uint8_t>(std::round(16.0f + top[0] * (0.257f + 0.504f + 0.098f))));
}

TEST(CompositeTest, MaskFromProbabilities) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float p;
        int previous;  // -1: none
        std::uint8_t expected;
    };
    // The probability is clamped to 0 to 1 with NaN as 0, scaled to 255, then averaged with the
    // previous mask, halves rounded up. 0.2 gives 51, and (51 + 100) / 2 = 75.5 becomes 76.
    const Case cases[] = {{0.5f, -1, 128}, {1.0f, 0, 128},  {0.2f, 100, 76}, {1.2f, -1, 255},
                          {-0.3f, -1, 0},  {nan, -1, 0},    {nan, 200, 100}, {0.0f, 255, 128}};
    for (const Case& c : cases) {
        const std::vector<float> p(mask_pixels, c.p);
        SegmentationMask previous{std::vector<std::uint8_t>(mask_pixels, static_cast<std::uint8_t>(c.previous))};
        // For -1 the cast above fills the mask with 255, but null is passed instead, so those
        // bytes are not used.
        const auto out = mask_from_probabilities(p, c.previous < 0 ? nullptr : &previous);
        ASSERT_EQ(out.size(), mask_pixels);
        EXPECT_EQ(out[0], c.expected) << c.p << " against " << c.previous;
        EXPECT_EQ(out[mask_pixels - 1], c.expected) << c.p << " against " << c.previous;
    }
    // A previous mask of another size is ignored.
    const std::vector<float> p(mask_pixels, 1.0f);
    const SegmentationMask wrong_width{std::vector<std::uint8_t>(mask_pixels, 0), 255, 144};
    const SegmentationMask short_data{std::vector<std::uint8_t>(mask_pixels - 1, 0)};
    // Averaging with these zeros would give 128, so 255 shows that the mask was ignored.
    EXPECT_EQ(mask_from_probabilities(p, &wrong_width)[0], 255);
    EXPECT_EQ(mask_from_probabilities(p, &short_data)[0], 255);
}

TEST(CompositeTest, BoxFilter) {
    // A flat mask must come back unchanged up to its borders, which a filter counting outside
    // pixels as 0 would darken.
    for (std::uint8_t v : {255, 5})
        EXPECT_EQ(box_filter_3x3(std::vector<std::uint8_t>(mask_pixels, v)), std::vector<std::uint8_t>(mask_pixels, v));

    std::vector<std::uint8_t> dot(mask_pixels, 0);
    dot[50 * 256 + 100] = 255;
    const auto spread = box_filter_3x3(dot);
    for (std::size_t y = 0; y < 144; ++y)
        for (std::size_t x = 0; x < 256; ++x) {
            const bool near = y >= 49 && y <= 51 && x >= 99 && x <= 101;
            // One lit pixel among nine gives 255 / 9 = 28.3, so 28 in the 3 x 3 block around it
            // and nothing beyond.
            ASSERT_EQ(spread[y * 256 + x], near ? 28 : 0) << x << "," << y;
        }

    std::vector<std::uint8_t> corner(mask_pixels, 0);
    corner[0] = 255;
    const auto c = box_filter_3x3(corner);
    // Border pixels are repeated outwards, so the corner counts four times in its own window: 4 *
    // 255 / 9 = 113.3. It counts twice for the neighbours beside and below (56.7, so 57) and once
    // for the diagonal one.
    EXPECT_EQ(c[0], 113);
    EXPECT_EQ(c[1], 57);
    EXPECT_EQ(c[256], 57);
    EXPECT_EQ(c[257], 28);
    EXPECT_EQ(c[2], 0);
    EXPECT_EQ(c[512], 0);
}

}  // namespace
}  // namespace quorvel::background
