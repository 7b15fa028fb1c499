// The text widgets: badge geometry, letter-spaced headings, the dot that a
// status label keeps even without text, and labels placed in rows.

#include <gtest/gtest.h>

#include "fixed_measurer.hpp"
#include "gui_driver.hpp"
#include "theme/palette.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

using testing::FixedMeasurer;
using testing::GuiDriver;

// Checks the text widgets in two ways. Geometry functions are called directly and their numbers
// compared, here exactly and without a tolerance, which works because the badge cases use whole
// numbers. Painted widgets run inside one GuiDriver frame, whose lambda stores the rectangle it
// needs; once the frame has returned, the test counts the vertices of one palette colour inside a
// rectangle. A count above zero shows that something was painted, and two equal counts show that
// nothing of that colour lies elsewhere.
bool same(const ImRect& a, const ImRect& b) {
    return a.Min.x == b.Min.x && a.Min.y == b.Min.y && a.Max.x == b.Max.x && a.Max.y == b.Max.y;
}

// The pill adds 10 on the left and right of the text and 5 above and below, and a dot adds 14 more
// in front of the text. In the second case the width is 10 + 14 + 40 + 10 = 74 and the text starts
// at 100 + 24 = 124. The anchor is the edge or centre that the alignment names: Bottom puts the
// pill's lower edge at 50, so its top is 50 - 24 = 26.
TEST(Badge, TheLayoutFollowsTheAnchorAndAlignment) {
    const struct {
        HAlign h;
        VAlign v;
        bool dot;
        ImVec2 text;
        ImRect rect;
        ImVec2 text_pos;
    } cases[] = {
        {HAlign::Centre, VAlign::Bottom, false, {40, 14}, {{70, 26}, {130, 50}}, {80, 31}},
        {HAlign::Left, VAlign::Top, true, {40, 14}, {{100, 50}, {174, 74}}, {124, 55}},
        {HAlign::Right, VAlign::Centre, false, {40, 14}, {{40, 38}, {100, 62}}, {50, 43}},
        {HAlign::Left, VAlign::Top, true, {0, 14}, {{100, 50}, {134, 74}}, {124, 55}},  // empty text
    };
    for (const auto& c : cases) {
        const BadgeLayout layout = badge_layout(ImVec2(100, 50), c.h, c.v, c.text, c.dot);
        EXPECT_TRUE(same(layout.rect, c.rect))
            << layout.rect.Min.x << "," << layout.rect.Min.y << " " << layout.rect.Max.x << "," << layout.rect.Max.y;
        EXPECT_EQ(layout.text_pos.x, c.text_pos.x);
        EXPECT_EQ(layout.text_pos.y, c.text_pos.y);
        EXPECT_EQ(layout.dot_centre.has_value(), c.dot);
        // dot_centre is an optional, so it is read only in the cases that ask for a dot.
        if (c.dot) {
            EXPECT_EQ(layout.dot_centre->x, layout.rect.Min.x + 14);
            EXPECT_EQ(layout.dot_centre->y, layout.rect.GetCenter().y);
        }
    }
}

// With no text the pill is 10 + 14 + 10 = 34 wide, hence 134 as its right edge. The window has no
// background or decoration, so neither can add vertices to the counts.
TEST(Badge, AnEmptyBadgeStillPaintsThePillAndTheDot) {
    GuiDriver gui;
    gui.frame([] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("video", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        paint_badge(ImGui::GetWindowDrawList(), ImVec2(100, 50), HAlign::Left, VAlign::Top, palette::bad, "");
        ImGui::End();
    });
    const ImRect pill(ImVec2(100, 50), ImVec2(134, 50 + 22));
    EXPECT_GT(gui.vertices_with_colour(to_imgui(palette::badge_fill), pill), 0u);
    EXPECT_GT(gui.vertices_with_colour(to_imgui(palette::bad), pill), 0u);
}

// The measurer gives 7 per character, so six letters take 42 and have five gaps between them. One
// character has no gap, and the empty string must give 0, not a negative gap.
TEST(SpacedText, LetterSpacingGoesBetweenCharactersOnly) {
    const FixedMeasurer measurer(7);
    EXPECT_FLOAT_EQ(spaced_text_width(measurer, Family::Semibold, 11.5f, "PAIRED", 0.6f), 42 + 5 * 0.6f);
    EXPECT_FLOAT_EQ(spaced_text_width(measurer, Family::Semibold, 11.5f, "A", 0.6f), 7);
    EXPECT_FLOAT_EQ(spaced_text_width(measurer, Family::Semibold, 11.5f, "", 0.6f), 0);
    // A character of several bytes is one character.
    EXPECT_FLOAT_EQ(spaced_text_width(measurer, Family::Semibold, 11.5f, "Ünï", 0.6f), 21 + 2 * 0.6f);
}

// The sink has to be installed before the frame runs, because the heading is described while it is
// being laid out. "Paired phones" has 13 characters including the space, so 12 gaps of 0.6 widen
// it by 7.2.
TEST(SectionHeading, IsWiderThanItsUnspacedTextAndDescribedAsAHeading) {
    GuiDriver gui;
    RecordingSink sink;
    ScopedAccessibilitySink installed(sink);
    Response heading;
    gui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("panel");
        heading = section_heading("Paired phones");
        ImGui::End();
    });
    const float plain = text_size("Paired phones", TextLook{11.5f, palette::text_weak, Family::Semibold}).x;
    EXPECT_FLOAT_EQ(heading.rect.GetWidth(), plain + 12 * 0.6f);
    ASSERT_NE(sink.find("Paired phones"), nullptr);
    EXPECT_EQ(sink.find("Paired phones")->role, Role::Heading);
    EXPECT_GT(gui.vertices_with_colour(to_imgui(palette::text_weak), heading.rect), 0u);
}

TEST(StatusDotLabel, TheDotFollowsTheLabelAndStaysWithoutText) {
    for (const char* text : {"Connected", ""}) {
        SCOPED_TRACE(text);
        GuiDriver gui;
        ImRect row;
        gui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
            Row r;
            status_dot_label(palette::good, text);
            row = r.layout().rect();
            ImGui::End();
        });
        const float label_width = text_size(text, TextLook{}).x;
        // The dot's box starts 8 after the label and is 10 by 10, centred on the row's height. The
        // 8 stays even when the text is empty.
        const float dot_left = row.Min.x + label_width + 8;
        const ImRect dot(ImVec2(dot_left, row.GetCenter().y - 5), ImVec2(dot_left + 10, row.GetCenter().y + 5));
        const std::size_t all = gui.vertices_with_colour(to_imgui(palette::good), row);
        EXPECT_GT(all, 0u);
        // Equal counts mean that no vertex of the dot's colour in the row lies outside the dot's
        // box, so the label itself is not painted in it.
        EXPECT_EQ(gui.vertices_with_colour(to_imgui(palette::good), dot), all);
    }
}

}  // namespace
}  // namespace quorvel::app
