// The status line with its dot: the dot's place and size stay fixed whatever
// the text, and only the dot carries the status colour.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gui_driver.hpp"
#include "theme/fonts.hpp"
#include "theme/palette.hpp"
#include "theme/status_line.hpp"
#include "theme/widgets_row.hpp"

namespace quorvel::app {
namespace {

using testing::GuiDriver;

struct Dot {
    ImVec2 centre{};
    float radius = 0;
    std::size_t vertices = 0;
};

// The solid vertices of one colour in the last frame: their centre and reach.
Dot dot_of(const GuiDriver& gui, ImU32 colour) {
    std::vector<ImVec2> points;
    const ImDrawData& data = gui.draw_data();
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (const ImDrawVert& v : data.CmdLists[l]->VtxBuffer)
            if (v.col == colour) points.push_back(v.pos);
    Dot dot;
    dot.vertices = points.size();
    if (points.empty()) return dot;
    ImVec2 lo = points[0], hi = points[0];
    for (const ImVec2& p : points) {
        lo = ImVec2(std::min(lo.x, p.x), std::min(lo.y, p.y));
        hi = ImVec2(std::max(hi.x, p.x), std::max(hi.y, p.y));
    }
    dot.centre = ImVec2((lo.x + hi.x) / 2, (lo.y + hi.y) / 2);
    dot.radius = (hi.x - lo.x) / 2;
    return dot;
}

TEST(StatusLine, TheDotKeepsItsPlaceAndOnlyItCarriesTheStatusColour) {
    const struct {
        Rgba colour;
        std::string text;
        float text_size;  // the font around the call; the line uses the body text size
    } cases[] = {
        {palette::good, "Paired and connected to Pixel", 14.0f},
        {palette::caution, "Connecting", 18.0f},
        {rgb(35, 35, 39), std::string(80, 'W'), 12.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        GuiDriver gui;
        ImVec2 origin, after;
        gui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(40, 50));
            ImGui::SetNextWindowSize(ImVec2(900, 200));
            ImGui::Begin("status", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::PushFont(fonts().get(Family::Proportional, c.text_size));
            origin = ImGui::GetCursorScreenPos();
            status_line_with_dot(c.colour, c.text);
            ImGui::PopFont();
            after = ImGui::GetItemRectMin();
            ImGui::End();
        });
        const Dot dot = dot_of(gui, to_imgui(c.colour));
        ASSERT_GT(dot.vertices, 0u);
        EXPECT_NEAR(dot.centre.x, origin.x + 5.0f, 0.01f);
        EXPECT_NEAR(dot.centre.y, origin.y + 5.0f, 0.01f);
        // The solid part of the anti-aliased circle: radius 4 less half a pixel of fringe.
        EXPECT_NEAR(dot.radius, 3.5f, 0.51f);
        // The text follows the 10-point area after the normal item spacing.
        EXPECT_NEAR(after.x, origin.x + 10.0f + ImGui::GetStyle().ItemSpacing.x, 0.01f);
        // The text is drawn in the text colour, never in the status colour.
        EXPECT_GT(gui.vertices_with_colour(to_imgui(palette::text), ImRect(after, ImVec2(1000, 260))), 0u);
        EXPECT_EQ(gui.vertices_with_colour(to_imgui(c.colour), ImRect(ImVec2(origin.x + 10.0f, 0), ImVec2(1000, 260))),
                  0u);
    }
}

TEST(StatusLine, InADisabledAreaTheDotFadesWithTheText) {
    GuiDriver gui;
    ImU32 faded = 0;
    gui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(40, 50));
        ImGui::SetNextWindowSize(ImVec2(600, 200));
        ImGui::Begin("status", nullptr, ImGuiWindowFlags_NoDecoration);
        {
            const DisabledArea area(true);
            status_line_with_dot(palette::good, "Connecting");
            faded = themed(palette::good);
        }
        ImGui::End();
    });
    ASSERT_NE(faded, to_imgui(palette::good));
    EXPECT_EQ(dot_of(gui, to_imgui(palette::good)).vertices, 0u);
    EXPECT_GT(dot_of(gui, faded).vertices, 0u);
}

}  // namespace
}  // namespace quorvel::app
