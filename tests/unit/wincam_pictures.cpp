// The camera's pictures: the NV12 scaler and the placeholder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "feed.hpp"
#include "shared.hpp"

namespace quorvel::wincam {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Filler for destination buffers, compared afterwards to show which bytes were left unwritten.
constexpr std::uint8_t untouched = 0xCD;
// The system refuses names with a slash after the first, so no feed ever exists.
const std::string unusable_name = "/quorvel/no-feed";

// A packed NV12 picture whose every byte tells where it came from.
Bytes numbered_picture(std::uint32_t w, std::uint32_t h) {
    Bytes picture(packed_nv12_size(w, h));
    // Keeps bits 24 to 31 of the product, so neighbours differ widely: byte 1 gets 158 and byte 2
    // gets 60. Plain i modulo 256 would make all rows of a 1280-wide picture identical, since 1280
    // is 5 times 256, and a wrong row would go unnoticed.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    return picture;
}

// A destination picture whose rows are pitch bytes apart, with w bytes of picture in each and
// padding after them.
struct Pitched {
    std::uint32_t w, h;
    std::size_t pitch;
    Bytes bytes;
    Pitched(std::uint32_t w_, std::uint32_t h_, std::size_t pitch_)
        : w(w_), h(h_), pitch(pitch_), bytes(pitched_nv12_size(h_, pitch_), untouched) {}
    std::uint8_t y(std::size_t x, std::size_t row) const { return bytes[row * pitch + x]; }
    // Takes a byte offset within the row, not a pair index: pair k has its bytes at 2k and 2k + 1.
    // The chroma rows start after h full luma rows and use the same pitch.
    std::uint8_t uv(std::size_t byte, std::size_t row) const { return bytes[std::size_t{h} * pitch + row * pitch + byte]; }
    // Covers the luma rows and the h / 2 chroma rows, looking only at the columns from w up to the
    // pitch.
    bool padding_untouched() const {
        for (std::size_t row = 0; row < h + h / 2; ++row)
            for (std::size_t x = w; x < pitch; ++x)
                if (bytes[row * pitch + x] != untouched) return false;
        return true;
    }
};

bool scale(const Bytes& src, std::uint32_t sw, std::uint32_t sh, Pitched& dst) {
    return scale_nv12(src.data(), src.size(), sw, sh, dst.bytes.data(), dst.bytes.size(), dst.w, dst.h, dst.pitch);
}

TEST(Nv12Scaler, UpscaleTakesTheNearestSourcePixelAndWholeChromaPairs) {
    const Bytes src = numbered_picture(1280, 720);
    auto sy = [&](std::size_t x, std::size_t row) { return src[row * 1280 + x]; };
    auto suv = [&](std::size_t byte, std::size_t row) { return src[1280 * 720 + row * 1280 + byte]; };
    Pitched dst(1920, 1080, 1984);
    ASSERT_TRUE(scale(src, 1280, 720, dst));

    // The source column is d * 1280 / 1920 rounded down: 2 gives 1, 3 gives 2, and 1919 gives
    // 1279.
    const std::size_t columns[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {1919, 1279}};
    for (auto [d, s] : columns) EXPECT_EQ(dst.y(d, 0), sy(s, 0)) << "column " << d;
    EXPECT_EQ(dst.y(0, 1079), sy(0, 719));
    EXPECT_EQ(dst.y(1000, 1079), sy(666, 719));
    // Chroma row 539 from 359; pair 959 from the pair at byte 1278.
    EXPECT_EQ(dst.uv(2 * 959, 539), suv(1278, 359));
    // Both bytes must come from the same source pair. Scaling bytes instead of pairs could mix the
    // two chroma components.
    EXPECT_EQ(dst.uv(2 * 959 + 1, 539), suv(1279, 359));
    EXPECT_TRUE(dst.padding_untouched());
}

TEST(Nv12Scaler, EveryPixelComesFromTheNearestSourcePixelAtAnyFactor) {
    struct Case { std::uint32_t sw, sh, dw, dh; };
    // Up and down by three (every pixel repeated or skipped evenly), by one
    // and a half, and by uneven factors on both axes.
    for (Case c : {Case{640, 360, 1920, 1080}, Case{1920, 1080, 640, 360}, Case{1280, 720, 1920, 1080},
                   Case{1920, 1080, 1280, 720}, Case{100, 50, 1000, 10}}) {
        const Bytes src = numbered_picture(c.sw, c.sh);
        Pitched dst(c.dw, c.dh, c.dw + 32);
        ASSERT_TRUE(scale(src, c.sw, c.sh, dst));
        // Multiplies before dividing, so the rounding happens once. The chroma loops reuse it with
        // the full sizes, because halving both even dimensions leaves the ratio unchanged.
        auto from = [&](std::size_t d, std::size_t dn, std::size_t sn) { return d * sn / dn; };
        std::size_t wrong = 0;
        // Mismatches are counted and checked once per case, since a broken scaler could otherwise
        // print millions of failures.
        for (std::size_t row = 0; row < c.dh; ++row)
            for (std::size_t x = 0; x < c.dw; ++x)
                wrong += dst.y(x, row) != src[from(row, c.dh, c.sh) * c.sw + from(x, c.dw, c.sw)];
        const std::uint8_t* src_uv = src.data() + std::size_t{c.sw} * c.sh;
        for (std::size_t row = 0; row < c.dh / 2; ++row)
            for (std::size_t k = 0; k < c.dw / 2; ++k)
                for (std::size_t b = 0; b < 2; ++b)
                    wrong += dst.uv(2 * k + b, row) !=
                             src_uv[from(row, c.dh, c.sh) * c.sw + 2 * from(k, c.dw, c.sw) + b];
        EXPECT_EQ(wrong, 0u) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
        EXPECT_TRUE(dst.padding_untouched());
    }
}

// The height is odd, so the chroma has 721 / 2 = 360 rows, and they begin right after luma row
// 720.
TEST(Nv12Scaler, EqualSizesCopyRowsAndLeaveThePaddingAlone) {
    const Bytes src = numbered_picture(1278, 721);
    Pitched dst(1278, 721, 1344);
    ASSERT_TRUE(scale(src, 1278, 721, dst));
    std::size_t wrong = 0;
    for (std::size_t row = 0; row < 721; ++row)
        for (std::size_t x = 0; x < 1278; ++x) wrong += dst.y(x, row) != src[row * 1278 + x];
    for (std::size_t row = 0; row < 360; ++row)
        for (std::size_t x = 0; x < 1278; ++x) wrong += dst.uv(x, row) != src[1278 * 721 + row * 1278 + x];
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(dst.padding_untouched());
}

TEST(Nv12Scaler, RefusesWhatWouldReachOutsideEitherBuffer) {
    struct Case {
        const char* what;
        std::uint32_t sw, sh;
        std::size_t src_len;
        std::uint32_t dw, dh;
        std::size_t pitch, dst_len;
    };
    // Each row breaks one condition and keeps the others valid: a 64x64 source needs 64 * 96 bytes
    // and a 32x32 destination 32 * 48. A source one pixel wide or high has no complete chroma pair
    // or row to scale from, even though its length is right.
    const Case cases[] = {
        {"short source", 64, 64, 64 * 96 - 1, 32, 32, 32, 32 * 48},
        {"source of luma only", 64, 64, 64 * 64, 32, 32, 32, 32 * 48},
        {"short destination", 64, 64, 64 * 96, 32, 32, 32, 32 * 48 - 1},
        {"pitch below the width", 64, 64, 64 * 96, 32, 32, 31, 31 * 48},
        {"one column to scale chroma from", 1, 64, 96, 32, 32, 32, 32 * 48},
        {"one row to scale chroma from", 64, 1, 64, 32, 32, 32, 32 * 48},
        {"nothing to scale from", 0, 0, 0, 32, 32, 32, 32 * 48},
    };
    for (const Case& c : cases) {
        const Bytes src(c.src_len, 7);
        // The buffer is always full size, even when the case claims one byte less. A wrong write
        // therefore lands in memory the test owns and shows up in the comparison below.
        Bytes dst(32 * 48, untouched);
        EXPECT_FALSE(scale_nv12(src.data(), c.src_len, c.sw, c.sh, dst.data(), c.dst_len, c.dw, c.dh, c.pitch))
            << c.what;
        EXPECT_EQ(dst, Bytes(32 * 48, untouched)) << c.what;
    }
}

TEST(Placeholder, GreyFieldWithAYellowRingAroundADarkDisc) {
    const PlaceholderImage image = make_placeholder(1920, 1080);
    ASSERT_EQ(image.pixels.size(), 1920u * 1080 * 3 / 2);
    auto y = [&](std::size_t x, std::size_t row) { return image.pixels[row * 1920 + x]; };
    // Pair (i, j) covers the 2x2 pixel block starting at (2i, 2j). The bytes are returned as int
    // so that a failure prints numbers and not characters.
    auto pair = [&](std::size_t i, std::size_t j) {
        const std::size_t at = 1920 * 1080 + j * 1920 + 2 * i;
        return std::pair<int, int>(image.pixels[at], image.pixels[at + 1]);
    };
    EXPECT_EQ(y(960, 540), 54);        // the centre
    EXPECT_EQ(y(960, 540 - 154), 182);  // 154 from the centre, inside the outer radius of 154.29
    EXPECT_EQ(y(960, 540 - 155), 40);
    // The points on both sides of each radius fix the edges of the ring: 95 is still disc and 96
    // is ring, just as 154 is ring and 155 is field. The three luma levels are 54, 182 and 40.
    EXPECT_EQ(y(960 + 95, 540), 54);  // the inner radius is 95.66
    EXPECT_EQ(y(960 + 96, 540), 182);
    EXPECT_EQ(y(0, 0), 40);
    EXPECT_EQ(pair(0, 0), std::pair(129, 128));
    EXPECT_EQ(pair(480, 270), std::pair(129, 128));  // centre (961, 541): the inner disc keeps the field's colour
    EXPECT_EQ(pair(480, 270 - 60), std::pair(32, 166));  // centre (961, 421), 120 away: the ring
}

TEST(Placeholder, OddWidthLeavesTheLastByteOfEachChromaRowZero) {
    const PlaceholderImage image = make_placeholder(7, 4);
    // 7 * 4 = 28 luma bytes plus two chroma rows of 7. Three pairs fill 6 bytes of each chroma
    // row, and the seventh has no partner.
    ASSERT_EQ(image.pixels.size(), 42u);
    for (std::size_t row = 0; row < 2; ++row) EXPECT_EQ(image.pixels[28 + row * 7 + 6], 0) << row;
    EXPECT_EQ(image.pixels[28], 129);
}

// A feed name that can never be opened or created: every picture is the placeholder.
TEST(Placeholder, FillsWithoutAFeedAtEverySizeAskedFor) {
    FrameFeed feed(unusable_name, [] { return std::uint64_t{0}; });
    // The first size is asked for again after a different one, so a picture kept from the previous
    // request would show up as mismatches.
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1920, 1080}, {1280, 720}, {1920, 1080}}) {
        Pitched dst(w, h, w + 64);
        ASSERT_TRUE(feed.fill_frame(dst.bytes.data(), dst.bytes.size(), w, h, dst.pitch));
        const PlaceholderImage expected = make_placeholder(w, h);
        std::size_t wrong = 0;
        // One loop covers luma and chroma, because the chroma rows follow directly with the same
        // spacing in both layouts. Only the row lengths differ: w in the expected picture, pitch
        // in the destination.
        for (std::size_t row = 0; row < h + h / 2; ++row)
            for (std::size_t x = 0; x < w; ++x) wrong += dst.bytes[row * dst.pitch + x] != expected.pixels[row * w + x];
        EXPECT_EQ(wrong, 0u) << w << "x" << h;
        EXPECT_TRUE(dst.padding_untouched());
    }
    // Confirms that no feed was attached, so the pictures compared above can only be the
    // placeholder.
    EXPECT_FALSE(feed.mapped());
}

TEST(Placeholder, ForeignBuffersThatCannotHoldThePictureStayUnwritten) {
    FrameFeed feed(unusable_name, [] { return std::uint64_t{0}; });
    // 64 * 48 bytes is exactly what a 64x32 picture needs at a pitch of 64, so one byte less must
    // already be refused.
    Bytes buffer(64 * 48, untouched);
    EXPECT_FALSE(feed.fill_frame(buffer.data(), buffer.size() - 1, 64, 32, 64));  // short
    EXPECT_FALSE(feed.fill_frame(buffer.data(), buffer.size(), 64, 32, 63));      // pitch below the width
    EXPECT_FALSE(feed.fill_frame(nullptr, buffer.size(), 64, 32, 64));
    EXPECT_EQ(buffer, Bytes(64 * 48, untouched));
    // The same buffer succeeds with correct arguments, which shows that the refusals came from the
    // arguments and that an earlier refusal does not block later calls.
    EXPECT_TRUE(feed.fill_frame(buffer.data(), buffer.size(), 64, 32, 64));
}

}  // namespace
}  // namespace quorvel::wincam
