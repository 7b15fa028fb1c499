// The bottom strip's arithmetic: section placement, chip and tile sizes, the
// Record/Stop label, the thumbnail crop, the chips' second line and the
// rename editor's decision.

#include <gtest/gtest.h>

#include "captures/strip_layout.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;

// From 1000 points up, each section gets (width - 24) / 2, so 1001 gives 488.5 without rounding;
// below that, each section takes the full width. The expected chip widths agree with
// floor((section - 24) / 4): a section of 999.5 gives 243.875, hence 243.
TEST(StripLayout, SideBySideFromAThousandPointsOn) {
    struct Case {
        float width;
        bool side_by_side;
        float section;
        float chip;
    };
    const Case cases[] = {
        {1000.0f, true, 488.0f, 116.0f},
        {999.5f, false, 999.5f, 243.0f},
        {1001.0f, true, 488.5f, 116.0f},
        {500.0f, false, 500.0f, 119.0f},
    };
    for (const auto& c : cases) {
        const auto layout = strip_layout(c.width);
        EXPECT_EQ(layout.side_by_side, c.side_by_side) << c.width;
        EXPECT_EQ(layout.capture_width, c.section) << c.width;
        EXPECT_EQ(layout.scenes_width, c.section) << c.width;
        EXPECT_EQ(scene_chip_width(layout.scenes_width), c.chip) << c.width;
    }
    // Halves, two gaps and the line take all but one point.
    const auto layout = strip_layout(1200.0f);
    // At 1200 each half is (1200 - 24) / 2 = 588, and 588 + 588 + 23 = 1199.
    EXPECT_EQ(layout.capture_width + layout.scenes_width + 11 + 1 + 11, 1200.0f - 1);
}

// The width stops growing at 112, so sections of 896 and 2000 give the same tile. The height
// follows as 5/8 of the width, rounded: 62 gives 38.75, hence 39.
TEST(StripLayout, TileSizes) {
    struct Case {
        float section;
        float width, height;
    };
    for (const auto& c : {Case{300, 44, 28}, Case{600, 62, 39}, Case{896, 112, 70}, Case{2000, 112, 70}}) {
        const auto size = capture_tile_size(c.section);
        EXPECT_EQ(size.width, c.width) << c.section;
        EXPECT_EQ(size.height, c.height) << c.section;
    }
}

// No value means that nothing is being recorded, while zero seconds is already a running
// recording. Fractions of a second are cut off, and the minutes run on past the hour instead of
// wrapping.
TEST(StripLayout, RecordLabel) {
    EXPECT_EQ(record_label(std::nullopt), "Record");
    EXPECT_EQ(record_label(0s), "Stop  00:00");
    EXPECT_EQ(record_label(59s + 999ms), "Stop  00:59");
    EXPECT_EQ(record_label(3600s), "Stop  60:00");
    EXPECT_EQ(record_label(6000s), "Stop  100:00");
}

// Without a recording the given opacity comes back unchanged; with one, whole seconds are the
// bright end of the pulse.
TEST(StripLayout, RecordDotPulsesOncePerSecond) {
    EXPECT_FLOAT_EQ(record_dot_alpha(std::nullopt, 0.4f), 0.4f);
    EXPECT_FLOAT_EQ(record_dot_alpha(0s, 1.0f), 1.0f);
    EXPECT_NEAR(record_dot_alpha(500ms, 1.0f), 0.55f, 1e-6);
    EXPECT_FLOAT_EQ(record_dot_alpha(3s, 1.0f), 1.0f);
}

// The crop keeps an aspect ratio of 1.6 and trims only the side that is too long, equally at both
// ends. 1920 x 1080 shows 1.6 / 1.778 = 0.9 of its width, which leaves 0.05 on each side. 1080 x
// 1920 shows 675 of its 1920 rows, so v0 is (1 - 0.3516) / 2 = 0.324.
TEST(StripLayout, ThumbnailCropKeepsTheCentre) {
    const auto wide = tile_crop(1920, 1080);
    EXPECT_NEAR(wide.u0, 0.05f, 1e-3);
    EXPECT_NEAR(wide.u1, 0.95f, 1e-3);
    EXPECT_EQ(wide.v0, 0.0f);
    EXPECT_EQ(wide.v1, 1.0f);
    const auto tall = tile_crop(1080, 1920);
    EXPECT_EQ(tall.u0, 0.0f);
    EXPECT_EQ(tall.u1, 1.0f);
    EXPECT_NEAR(tall.v0, 0.324f, 1e-3);
    EXPECT_NEAR(tall.v1, 0.676f, 1e-3);
    const auto exact = tile_crop(160, 100);
    EXPECT_NEAR(exact.v0, 0.0f, 1e-6);
    EXPECT_NEAR(exact.v1, 1.0f, 1e-6);
    const auto flat = tile_crop(320, 0);  // a zero height counts as one
    // With a height of one, 1.6 of the 320 columns fit, 0.8 on either side of the centre.
    EXPECT_NEAR(flat.u0, 0.5f - 0.8f / 320, 1e-6);
}

TEST(StripLayout, SceneSummary) {
    Scene uhd;
    uhd.width = 3840;
    uhd.height = 2160;
    uhd.fps = 30;
    uhd.effects.look = Look::None;
    EXPECT_EQ(scene_summary(uhd), "4K \xC2\xB7 30 \xC2\xB7 Original");
    Scene hd;
    hd.width = 1280;
    hd.height = 720;
    hd.fps = 60;
    hd.effects.look = Look::Vivid;
    EXPECT_EQ(scene_summary(hd), "720p \xC2\xB7 60 \xC2\xB7 Vivid");
    hd.effects.look = Look::BlackWhite;
    hd.height = 2160;  // 4K needs both sides
    EXPECT_EQ(scene_summary(hd), "2160p \xC2\xB7 60 \xC2\xB7 B&W");
}

// Escape wins over a commit, and with neither the editor stays open. A commit trims white space at
// both ends, Unicode spaces included; if nothing is left, the old name stays. Only Store carries a
// name.
TEST(StripLayout, RenameOutcome) {
    using Kind = RenameOutcome::Kind;
    struct Case {
        bool escape, commit;
        const char* text;
        Kind kind;
        const char* name;
    };
    const Case cases[] = {
        {false, false, "typing", Kind::Continue, ""},
        {false, true, "  Desk \t", Kind::Store, "Desk"},
        {false, true, "\xE3\x80\x80Studio\xC2\xA0", Kind::Store, "Studio"},  // ideographic and no-break spaces
        {false, true, "   ", Kind::KeepOld, ""},
        {false, true, "", Kind::KeepOld, ""},
        {true, true, "New name", Kind::Cancel, ""},
        {true, false, "New name", Kind::Cancel, ""},
    };
    for (const auto& c : cases) {
        const auto outcome = rename_outcome(c.escape, c.commit, c.text);
        EXPECT_EQ(outcome.kind, c.kind) << c.text;
        EXPECT_EQ(outcome.name, c.name) << c.text;
    }
}

}  // namespace
}  // namespace quorvel::app
