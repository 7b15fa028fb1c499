// Look thumbnails: made from the look frame with the real looks, and made
// again only when their key changes.

#include <gtest/gtest.h>

#include <cmath>

#include "media/effects/conversions.hpp"
#include "media/effects/looks.hpp"
#include "panels/look_thumbnails.hpp"

namespace quorvel::app {
namespace {

// A YUY2 test pattern: luma ramps across, chroma varies down.
std::vector<std::uint8_t> pattern(std::size_t width, std::size_t height) {
    // YUY2 takes two bytes per pixel. The width must be even, because each step writes a group of
    // four bytes for two pixels and an odd width would run past the end of the last row.
    std::vector<std::uint8_t> bytes(width * height * 2);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; x += 2) {
            // The group's order is luma of the left pixel, U, luma of the right pixel, V; both
            // pixels share the one U and V.
            std::uint8_t* group = &bytes[(y * width + x) * 2];
            // Luma starts at 16 and stays below 235 because x is less than the width. At width 8
            // the last pixel gets 16 + 1533 / 8 = 207.
            group[0] = static_cast<std::uint8_t>(16 + (x * 219) / width);
            // U climbs by 8 a row while V falls by 8. Both fit a byte for up to 24 rows; in a
            // taller pattern U would wrap, since 64 + 24 x 8 is 256.
            group[1] = static_cast<std::uint8_t>(64 + y * 8);
            group[2] = static_cast<std::uint8_t>(16 + ((x + 1) * 219) / width);
            group[3] = static_cast<std::uint8_t>(192 - y * 8);
        }
    return bytes;
}

TEST(LookThumbnails, SlotsAndTextureNames) {
    std::vector<std::string> names;
    // The names are collected in slot order, so this also fixes which look sits in which slot.
    for (Look look : thumbnail_looks) names.push_back(thumbnail_texture_name(look));
    EXPECT_EQ(names, (std::vector<std::string>{"look-none", "look-warm", "look-cool", "look-bw", "look-vivid",
                                               "look-studio", "look-fade"}));
    EXPECT_EQ(thumbnail_slot(Look::Cool), 2u);
    EXPECT_EQ(thumbnail_slot(Look::BlackWhite), 3u);
}

// Walks one object through a chain of updates in which each result depends on the key left by the
// call before, so the steps can't be reordered freely. The return value tells whether the pictures
// were made again.
TEST(LookThumbnails, MadeAgainOnlyWhenTheKeyChanges) {
    media::PreviewSlot slot;
    LookThumbnails thumbnails(false);
    Effects saved;
    EXPECT_FALSE(thumbnails.update(std::nullopt, saved, &slot)) << "no look frame yet";
    EXPECT_FALSE(thumbnails.update(std::nullopt, saved, nullptr)) << "no slot";
    EXPECT_FALSE(thumbnails.key());

    slot.set_look_preview(8, 4, pattern(8, 4));
    ASSERT_TRUE(thumbnails.update(std::nullopt, saved, &slot));
    // Kept as a copy, because later updates replace the key and the test compares against this one
    // twice more.
    const ThumbnailKey first = *thumbnails.key();
    EXPECT_FALSE(thumbnails.update(std::nullopt, saved, &slot)) << "same frame, same effects";
    EXPECT_FALSE(thumbnails.update(std::nullopt, saved, &slot));

    // Only the background differs from the last call, and it is no part of the key.
    Effects background = saved;
    background.background = Background::Blur{0.8f};
    EXPECT_FALSE(thumbnails.update(std::nullopt, background, &slot)) << "the background is not shown";

    Effects brighter = saved;
    brighter.brightness = 0.25f;
    EXPECT_TRUE(thumbnails.update(std::nullopt, brighter, &slot)) << "an adjustment";
    EXPECT_EQ(thumbnails.key()->brightness, 0.25f);
    EXPECT_FALSE(thumbnails.update(std::nullopt, brighter, &slot));

    Effects pending = brighter;
    pending.contrast = -0.5f;
    EXPECT_TRUE(thumbnails.update(pending, brighter, &slot)) << "a pending edit counts over the saved effects";
    EXPECT_EQ(thumbnails.key()->contrast, -0.5f);
    // The saved effects differ from the previous call's, but the pending ones are unchanged and
    // win, so the key is equal.
    EXPECT_FALSE(thumbnails.update(pending, saved, &slot)) << "whatever is saved meanwhile";

    Effects chosen = pending;
    chosen.look = Look::Vivid;
    EXPECT_TRUE(thumbnails.update(chosen, saved, &slot)) << "another chosen look";
    // These effects were rendered before, yet the pictures are made again: only the latest key is
    // compared, and older ones are not remembered.
    EXPECT_TRUE(thumbnails.update(std::nullopt, saved, &slot)) << "the pending edit gone";
    EXPECT_EQ(*thumbnails.key(), first);

    // The bytes are identical to the first frame's. The key holds the frame's id and not its
    // pixels, so setting a frame is enough to count as new.
    slot.set_look_preview(8, 4, pattern(8, 4));
    EXPECT_TRUE(thumbnails.update(std::nullopt, saved, &slot)) << "a new look frame";
    EXPECT_EQ(thumbnails.key()->frame_id, first.frame_id + 1);

    Effects nan = saved;
    nan.saturation = std::nanf("");
    EXPECT_TRUE(thumbnails.update(std::nullopt, nan, &slot));
    // Floating-point comparison makes a NaN unequal to itself, so a key holding one never matches
    // and each update renders again.
    EXPECT_TRUE(thumbnails.update(std::nullopt, nan, &slot)) << "a NaN never equals itself";
}

TEST(LookThumbnails, AFrameThatCannotBeConvertedChangesNothing) {
    struct Case {
        const char* what;
        std::size_t width, height, bytes;
    };
    // An 8 x 4 frame needs 8 x 4 x 2 = 64 bytes, so 63 is the closest size that is too small.
    const Case cases[] = {{"no width", 0, 4, 64}, {"no height", 8, 0, 64}, {"one byte short", 8, 4, 63}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        media::PreviewSlot slot;
        LookThumbnails thumbnails(false);
        slot.set_look_preview(8, 4, pattern(8, 4));
        // A usable frame goes first so that there is a key which the bad frame could wrongly
        // replace.
        ASSERT_TRUE(thumbnails.update(std::nullopt, Effects{}, &slot));
        const ThumbnailKey before = *thumbnails.key();
        slot.set_look_preview(c.width, c.height, std::vector<std::uint8_t>(c.bytes, 100));
        EXPECT_FALSE(thumbnails.update(std::nullopt, Effects{}, &slot));
        EXPECT_EQ(*thumbnails.key(), before) << "the key stays as it was";
    }
    media::LookPreview huge;
    // With a 64-bit size, 2^40 x 2^40 wraps to 0, so a plain product would seem to fit even an
    // empty pixel buffer.
    huge.width = std::size_t{1} << 40;
    huge.height = std::size_t{1} << 40;
    EXPECT_FALSE(usable_look_frame(huge)) << "a size whose byte count overflows";
}

TEST(LookThumbnails, EachSlotShowsItsLookWithTheCurrentAdjustmentsAndNoBackground) {
    media::LookPreview frame;
    frame.width = 16;
    frame.height = 6;
    frame.pixels = pattern(16, 6);
    const std::vector<std::uint8_t> plain = media::yuy2_to_rgba(frame.pixels, 16, 6);

    const auto pictures = render_look_thumbnails(frame, Effects{});
    EXPECT_EQ(pictures[0].pixels, plain) << "no look and no adjustment: the plain conversion";
    EXPECT_EQ(pictures[0].width, 16);
    EXPECT_EQ(pictures[0].height, 6);
    // Starts at 1 because slot 0, the card without a look, was compared with the plain conversion
    // above.
    for (std::size_t slot = 1; slot < 7; ++slot) {
        SCOPED_TRACE(thumbnail_texture_name(thumbnail_looks[slot]));
        Effects look;
        look.look = thumbnail_looks[slot];
        // The look is applied in place, so each round needs its own copy of the untouched frame.
        std::vector<std::uint8_t> bytes = frame.pixels;
        media::apply_look_scalar(media::build_look_tables(look), bytes);
        EXPECT_EQ(pictures[slot].pixels, media::yuy2_to_rgba(bytes, 16, 6));
        // Guards against a look that changes nothing, which the comparison above would not notice.
        EXPECT_NE(pictures[slot].pixels, plain);
    }

    Effects adjusted;
    adjusted.look = Look::Cool;  // the chosen look does not colour the other cards
    adjusted.brightness = 0.4f;
    adjusted.background = Background::Image{"builtin:studio"};
    const auto bright = render_look_thumbnails(frame, adjusted);
    // Carries the brightness alone; a match shows that neither the chosen look nor the background
    // image reached slot 0.
    Effects expected_none;
    expected_none.brightness = 0.4f;
    std::vector<std::uint8_t> bytes = frame.pixels;
    media::apply_look_scalar(media::build_look_tables(expected_none), bytes);
    EXPECT_EQ(bright[0].pixels, media::yuy2_to_rgba(bytes, 16, 6));
    EXPECT_NE(bright[0].pixels, plain);
}

}  // namespace
}  // namespace quorvel::app
