// Combo box lists and menus show which entry is in force: the Settings
// window's Size list, opened headless, draws exactly the selected entry with
// the accent fill and its on_accent outline, hovered or not, and its other
// entries without either; from the keyboard, Tab reaches the box, Enter
// opens it and Space or Enter picks an entry.

#include <gtest/gtest.h>

#include <cstdint>

#include "gui_driver.hpp"
#include "screens/settings_rows.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

using testing::GuiDriver;

// Opens the size combo headless and judges it in two ways: the pointer test by the colours and
// places of the shapes ImGui drew, the keyboard test by the focus, the popup's state and the width
// and height written back. drawn() packs a palette colour through ImGui's own float conversion, so
// that it can be compared with the colour stored in vertices. Both tests start from a preset's
// exact size, which is how the combo knows the entry in force.
ImU32 drawn(Rgba colour) { return ImGui::ColorConvertFloat4ToU32(to_imgui_vec(colour)); }

TEST(ListEntries, TheSelectedEntryOfAnOpenListIsTheAccentWithItsOutline) {
    const auto& presets = virtual_camera_size_options();
    ASSERT_GE(presets.size(), 3u);
    // Kept from the pass with entry 0, so the pass with entry 2 can be compared with it; the order
    // of the loop matters.
    float first_band = 0;
    for (const std::size_t selected : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE(selected);
        GuiDriver gui;
        std::uint32_t width = presets[selected].width, height = presets[selected].height;
        ImRect frame;
        const auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(40, 40));
            ImGui::SetNextWindowSize(ImVec2(400, 200));
            ImGui::Begin("##rows", nullptr, ImGuiWindowFlags_NoDecoration);
            virtual_camera_size_combo(width, height);
            // The last item is the box itself only while the list is closed. Once a popup is open,
            // the rectangle from before is kept instead.
            if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) frame = GImGui->LastItemData.Rect;
            ImGui::End();
        };
        gui.frame(draw);
        gui.click(frame.GetCenter(), draw);
        // After the click the pointer is still on the box, so it is moved clear of everything: the
        // first check is for an entry that isn't hovered.
        gui.move_mouse(ImVec2(700, 700));  // away from the list
        gui.frame(draw);
        gui.frame(draw);

        const std::vector<ImRect> fills = gui.colour_bands(drawn(palette::accent), 30);
        ASSERT_EQ(fills.size(), 1u) << "one entry, the one in force, has the accent fill";
        const ImRect fill = fills[0];
        EXPECT_GT(fill.Min.y, frame.Max.y) << "in the list under the box";
        EXPECT_GE(fill.GetHeight(), 14);
        EXPECT_GT(gui.vertices_with_colour(drawn(palette::on_accent), fill), 8u) << "its outline and text";
        if (selected == 0)
            first_band = fill.GetCenter().y;
        else
            EXPECT_GT(fill.GetCenter().y, first_band + 2 * 14) << "two entries further down";

        // Hovered, it still shows as the selection.
        gui.move_mouse(fill.GetCenter());
        gui.frame(draw);
        gui.frame(draw);
        // A hover colour replacing the accent would leave no band here, and one added to another
        // entry in the accent would make two.
        EXPECT_EQ(gui.colour_bands(drawn(palette::accent), 30).size(), 1u);
        EXPECT_EQ(width, presets[selected].width) << "hovering picks nothing";
    }
}

TEST(ListEntries, TheKeyboardReachesAComboBoxOpensItAndPicksAnEntry) {
    const auto& presets = virtual_camera_size_options();
    ASSERT_GE(presets.size(), 2u);
    for (const ImGuiKey pick : {ImGuiKey_Space, ImGuiKey_Enter}) {
        SCOPED_TRACE(pick);
        GuiDriver gui;
        std::uint32_t width = presets[0].width, height = presets[0].height;
        Response before;
        const auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(40, 40));
            ImGui::SetNextWindowSize(ImVec2(400, 200));
            ImGui::Begin("##rows", nullptr, ImGuiWindowFlags_NoDecoration);
            before = tall_button("Before", "before");
            virtual_camera_size_combo(width, height);
            ImGui::End();
        };
        gui.frame(draw);
        gui.key(ImGuiKey_Tab, draw);
        ASSERT_EQ(focus_chain().focused(), before.id);
        gui.key(ImGuiKey_Tab, draw);
        // The combo gives no Response, so it is recognised by a changed id and a focus rectangle
        // below the button.
        EXPECT_NE(focus_chain().focused(), before.id) << "Tab goes on to the combo box";
        ASSERT_TRUE(focused_rect());
        EXPECT_GT(focused_rect()->Min.y, before.rect.Max.y - 1) << "the ring is on the box under the button";
        gui.key(ImGuiKey_Enter, draw);
        gui.frame(draw);
        EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "Enter opens its list";
        // The list starts on the entry in force, preset 0, so one press down leads to preset 1.
        gui.key(ImGuiKey_DownArrow, draw);
        gui.key(pick, draw);
        gui.frame(draw);
        // Width and height are checked together, as a pick has to write both halves of the size.
        EXPECT_EQ(width, presets[1].width);
        EXPECT_EQ(height, presets[1].height);
        EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "a pick closes the list";
    }
}

}  // namespace
}  // namespace quorvel::app
