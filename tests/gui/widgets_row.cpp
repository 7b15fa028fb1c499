// Rows and frames: items placed from either end and centred vertically,
// the caption row that hugs the control above it, settings rows whose
// control ends at the right edge, the separator, and frames drawn around
// content with their stroke inside the edge.

#include <gtest/gtest.h>

#include "fixed_window.hpp"
#include "gui_driver.hpp"
#include "theme/palette.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

using testing::GuiDriver;

TEST(RowLayout, ItemsGoFromBothEndsCentredInTheBand) {
    RowLayout row(ImVec2(10, 20), 300, 40, 8);
    EXPECT_EQ(row.place(ImVec2(50, 14), Flow::LeftToRight).x, 10);
    EXPECT_EQ(row.place(ImVec2(50, 14), Flow::LeftToRight).x, 68);
    const ImVec2 right = row.place(ImVec2(44, 40), Flow::RightToLeft);
    EXPECT_EQ(right.x, 310 - 44);
    EXPECT_EQ(right.y, 20);
    EXPECT_EQ(row.place(ImVec2(30, 20), Flow::RightToLeft).x, 310 - 44 - 8 - 30);
    EXPECT_FLOAT_EQ(row.remaining(), 300 - 116 - 90);
    // A 14-high text in a 40-high band starts 13 below its top.
    EXPECT_EQ(row.place(ImVec2(10, 14), Flow::LeftToRight).y, 33);
    // A taller item grows the band downwards.
    EXPECT_EQ(row.place(ImVec2(10, 48), Flow::LeftToRight).y, 20);
    EXPECT_EQ(row.height(), 48);
}

using testing::in_window;

TEST(Rows, ACaptionRowSitsRightUnderTheControlAboveIt) {
    GuiDriver gui;
    double value = 4;
    Response slider, caption, ordinary;
    gui.frame(in_window([&] {
        slider = value_slider(value, 0, 12, 1, "Volume boost");
        caption = label_value_row("Off", "+12 dB");
        ordinary = control_row("Bitrate", "12 Mbps");
    }));
    EXPECT_EQ(caption.rect.Min.y, slider.rect.Max.y);
    EXPECT_EQ(caption.rect.GetHeight(), 40);
    EXPECT_EQ(ordinary.rect.Min.y, caption.rect.Max.y + 8);
    EXPECT_EQ(caption.rect.GetWidth(), 300);
}

TEST(Rows, TheRightTextEndsAtTheRowsRightEdgeWhateverTheLeftText) {
    for (const char* left : {"Off", "A much longer caption on the left"}) {
        SCOPED_TRACE(left);
        GuiDriver gui;
        ImRect right_text;
        gui.frame(in_window([&] {
            Row row;
            label(left, TextLook{12, palette::text_faint});
            row.set_flow(Flow::RightToLeft);
            right_text = label("+12 dB", TextLook{12, palette::text_faint});
        }));
        EXPECT_FLOAT_EQ(right_text.Max.x, 400);
        EXPECT_FLOAT_EQ(right_text.Min.y, 100 + (40 - right_text.GetHeight()) / 2);
    }
}

TEST(Rows, ASettingRowIsAtLeast40HighAndGrowsForATallControl) {
    GuiDriver gui;
    const std::string_view labels[] = {"Auto", "Fit"};
    ImVec2 after_short, after_tall;
    Response control;
    gui.frame(in_window([&] {
        setting_row("Use the GPU to decode", [&] { control = toggle_switch(true, "Use the GPU to decode", 0.0); });
        after_short = ImGui::GetCursorScreenPos();
        setting_row("Fit", [&] { segmented_choice("fit", labels, 0, palette::raised_fill, true); });
        after_tall = ImGui::GetCursorScreenPos();
    }));
    EXPECT_EQ(control.rect.Max.x, 400);
    EXPECT_EQ(control.rect.Min.y, 100);
    EXPECT_EQ(after_short.y, 148);
    EXPECT_EQ(after_tall.y, 148 + 48 + 8);
}

TEST(Rows, TheSeparatorIsAsWideAsItsAreaAndOnePointHigh) {
    for (float width : {300.0f, 120.0f}) {
        GuiDriver gui;
        gui.frame(in_window([&] { separator_line(); }, width));
        const ImRect area(ImVec2(0, 0), ImVec2(2000, 2000));
        const ImRect inside(ImVec2(100, 100), ImVec2(100 + width + 0.01f, 101.01f));
        const std::size_t all = gui.vertices_with_colour(to_imgui(palette::line), area);
        EXPECT_GT(all, 0u);
        EXPECT_EQ(gui.vertices_with_colour(to_imgui(palette::line), inside), all);
    }
}

// "N points of space" is N between the two items, whatever the area's item
// spacing, and the separator's spaces are the same kind of space.
TEST(Rows, ASpaceOfNPointsIsExactlyNBetweenTwoItems) {
    for (float item_spacing : {8.0f, 10.0f}) {
        SCOPED_TRACE(item_spacing);
        GuiDriver gui;
        ImRect first, second, line, third;
        gui.frame(in_window([&] {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, item_spacing));
            first = label("above", TextLook{12, palette::text});
            vertical_space(6);
            second = label("below", TextLook{12, palette::text});
            spaced_separator(4);
            third = label("after", TextLook{12, palette::text});
            ImGui::PopStyleVar();
        }));
        EXPECT_FLOAT_EQ(second.Min.y - first.Max.y, 6);
        // The line is 1 point high between its two spaces of 4.
        EXPECT_FLOAT_EQ(third.Min.y - second.Max.y, 4 + 1 + 4);
    }
}

TEST(Frames, TheFrameWrapsItsContentWithMarginsAndAnInsideStroke) {
    GuiDriver gui;
    ImRect frame, content;
    gui.frame(in_window([&] {
        ImGui::SetCursorScreenPos(ImVec2(120, 120));
        Frame card(FrameLook{palette::window_fill, palette::line, 1, 14, 12, 200});
        content = label("Hello", TextLook{14, palette::text});
        card.end();
        frame = card.rect();
    }));
    EXPECT_EQ(frame.Min.x, 120);
    EXPECT_EQ(frame.Max.x, 320);
    EXPECT_EQ(content.Min.x, 132);
    EXPECT_EQ(content.Min.y, 132);
    EXPECT_EQ(frame.Max.y, content.Max.y + 12);
    // The stroke never reaches outside the frame's rectangle.
    const std::size_t stroke = gui.vertices_with_colour(to_imgui(palette::line), ImRect(ImVec2(0, 0), ImVec2(999, 999)));
    EXPECT_GT(stroke, 0u);
    EXPECT_EQ(gui.vertices_with_colour(to_imgui(palette::line), frame), stroke);
}

TEST(Frames, ContentInsideAFrameWrapsAtTheFramesInnerWidth) {
    GuiDriver gui;
    ImRect text, frame;
    gui.frame(in_window([&] {
        Frame banner(FrameLook{palette::window_fill, palette::caution, 1, 14, 14, 160});
        text = wrapped_label("Video from the phone is scaled to fit this size, so changing the phone's "
                             "resolution never breaks your video call.",
                             TextLook{13, palette::text_weak});
        banner.end();
        frame = banner.rect();
    }));
    EXPECT_LE(text.Max.x, frame.Max.x - 14);
    EXPECT_GT(text.GetHeight(), 13 * 2);
    // After the frame, the window's own width is back.
    GuiDriver again;
    float avail = 0;
    again.frame(in_window([&] {
        { Frame f(FrameLook{.width = 100}); }
        avail = ImGui::GetContentRegionAvail().x;
    }));
    EXPECT_EQ(avail, 300);
}

}  // namespace
}  // namespace quorvel::app
