// Keyboard focus over the theme's widgets: Tab and Shift+Tab walk the chain
// in drawing order (text fields included, disabled widgets left out, a modal
// keeping focus inside it, collapsing sections among them), Space and Enter
// click the focused widget, and the chain gives the focused widget's
// rectangle for the focus ring.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_driver.hpp"
#include "theme/widgets.hpp"

#include <imgui_stdlib.h>

namespace quorvel::app {
namespace {

using testing::GuiDriver;

// Drives the focus chain one frame at a time: a test passes its draw callback to GuiDriver with a
// key or click, then compares focus_chain().focused() and focused_rect() with what the widgets
// returned. Ids and rectangles exist only once a widget has been drawn, so each test draws a frame
// before its first input. Panel is the scene several tests share: two icon buttons, optionally a
// text field between them, and a switch that disables the second. Its click counts add up over
// frames, so a click reported twice shows as 2.
struct Panel {
    Response first, second;
    int first_clicks = 0, second_clicks = 0;
    bool with_field = false;
    bool second_disabled = false;
    ImGuiID field = 0;
    std::string text;

    void draw() {
        ImGui::SetNextWindowPos(ImVec2(50, 50));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        first = icon_button("##settings", IconKind::Gear, "Settings");
        first_clicks += first.clicked;
        if (with_field) {
            ImGui::InputText("##address", &text);
            // Both this and register_focusable() refer to the item drawn last, so they must
            // directly follow the InputText. The icon buttons need no such call here.
            field = ImGui::GetItemID();
            register_focusable();
        }
        if (second_disabled) ImGui::BeginDisabled();
        second = icon_button("##snapshot", IconKind::Snapshot, "Take snapshot");
        if (second_disabled) ImGui::EndDisabled();
        second_clicks += second.clicked;
        ImGui::End();
    }
};

// Holds Shift in ImGui's input state while the Tab is played, then lets it go, as a later plain
// Tab would otherwise walk backwards.
void shift_tab(GuiDriver& gui, const std::function<void()>& draw) {
    ImGui::GetIO().KeyShift = true;
    gui.key(ImGuiKey_Tab, draw);
    ImGui::GetIO().KeyShift = false;
}

TEST(FocusChain, TwoTabsMoveFocusAcrossTwoButtonsAndTheRingFollows) {
    GuiDriver gui;
    Panel panel;
    const auto draw = [&] { panel.draw(); };
    gui.frame(draw);
    EXPECT_FALSE(focused_rect());

    gui.key(ImGuiKey_Tab, draw);
    EXPECT_EQ(focus_chain().focused(), panel.first.id);
    gui.key(ImGuiKey_Tab, draw);
    EXPECT_EQ(focus_chain().focused(), panel.second.id);
    ASSERT_TRUE(focused_rect());
    EXPECT_EQ(focused_rect()->Min.x, panel.second.rect.Min.x);
    EXPECT_EQ(focused_rect()->Min.y, panel.second.rect.Min.y);
    EXPECT_EQ(focused_rect()->Max.x, panel.second.rect.Max.x);
    EXPECT_EQ(focused_rect()->Max.y, panel.second.rect.Max.y);
    // ImGui hides its keyboard highlight after pointer use; moving focus with Tab must leave it
    // switched on.
    EXPECT_FALSE(GImGui->NavDisableHighlight);

    gui.key(ImGuiKey_Tab, draw);  // wraps round
    EXPECT_EQ(focus_chain().focused(), panel.first.id);
    // Backwards from the first button the chain wraps to the last one, then goes on to the first
    // again.
    shift_tab(gui, draw);
    EXPECT_EQ(focus_chain().focused(), panel.second.id);
    shift_tab(gui, draw);
    EXPECT_EQ(focus_chain().focused(), panel.first.id);
    EXPECT_EQ(panel.first_clicks + panel.second_clicks, 0);  // moving focus clicks nothing
}

TEST(FocusChain, SpaceAndEnterClickTheFocusedWidgetOnce) {
    for (ImGuiKey key : {ImGuiKey_Space, ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
        SCOPED_TRACE(key);
        // A new driver and panel for each key, so the click counts start at 0 and no focus is left
        // from the key before.
        GuiDriver gui;
        Panel panel;
        const auto draw = [&] { panel.draw(); };
        gui.frame(draw);
        gui.key(ImGuiKey_Tab, draw);
        gui.key(ImGuiKey_Tab, draw);
        gui.key(key, draw);
        // One frame more without the key: a click that came again would raise the count to 2.
        gui.frame(draw);
        EXPECT_EQ(panel.second_clicks, 1);
        EXPECT_EQ(panel.first_clicks, 0);
    }
}

TEST(FocusChain, TabReachesACollapsingSectionAndEnterOpensAndClosesIt) {
    GuiDriver gui;
    Response before;
    bool open = false;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(50, 50));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        before = icon_button("##settings", IconKind::Gear, "Settings");
        // The section returns only whether it is open, not a Response, so the test knows its
        // header by exclusion and by place: another id than the button's, and a focus rectangle
        // below it.
        open = collapsing_section("More options");
        ImGui::End();
    };
    gui.frame(draw);
    gui.key(ImGuiKey_Tab, draw);
    ASSERT_EQ(focus_chain().focused(), before.id);
    gui.key(ImGuiKey_Tab, draw);
    EXPECT_NE(focus_chain().focused(), before.id) << "Tab goes on to the section's header";
    ASSERT_TRUE(focused_rect());
    EXPECT_GT(focused_rect()->Min.y, before.rect.Max.y - 1);
    EXPECT_FALSE(open);
    gui.key(ImGuiKey_Enter, draw);
    // The key changes the section's state during a frame, so one more frame is drawn before open
    // is read.
    gui.frame(draw);
    EXPECT_TRUE(open) << "Enter opens it";
    gui.key(ImGuiKey_Enter, draw);
    gui.frame(draw);
    EXPECT_FALSE(open) << "and closes it again";
}

TEST(FocusChain, AfterAPointerClickEnterClicksNothingAndTabGoesOnFromThere) {
    GuiDriver gui;
    Panel panel;
    const auto draw = [&] { panel.draw(); };
    gui.frame(draw);
    // Uses the rectangle from the frame just drawn; before it the centre would be that of an empty
    // Response.
    gui.click(panel.first.rect.GetCenter(), draw);
    ASSERT_EQ(panel.first_clicks, 1);
    // The pointer click leaves the button as the starting point for Tab but not as the target of
    // Enter. Otherwise a user who clicked a button and later pressed Enter would click it again.
    gui.key(ImGuiKey_Enter, draw);
    EXPECT_EQ(panel.first_clicks, 1);
    gui.key(ImGuiKey_Tab, draw);
    EXPECT_EQ(focus_chain().focused(), panel.second.id);
}

TEST(FocusChain, TextFieldsTakeTheirTurnAndDisabledWidgetsAreSkipped) {
    GuiDriver gui;
    Panel panel;
    panel.with_field = true;
    const auto draw = [&] { panel.draw(); };
    gui.frame(draw);
    gui.key(ImGuiKey_Tab, draw);
    EXPECT_EQ(focus_chain().focused(), panel.first.id);
    gui.key(ImGuiKey_Tab, draw);
    EXPECT_EQ(focus_chain().focused(), panel.field);
    gui.key(ImGuiKey_Tab, draw);  // ImGui's own Tab does not move it a second time
    EXPECT_EQ(focus_chain().focused(), panel.second.id);

    // The second button holds the focus at this moment, so this also covers a focused widget that
    // becomes disabled. A frame is drawn first to let the chain see the change.
    panel.second_disabled = true;
    gui.frame(draw);
    // Only the first button and the field are left, so three presses go more than once round the
    // chain.
    gui.key(ImGuiKey_Tab, draw);
    gui.key(ImGuiKey_Tab, draw);
    gui.key(ImGuiKey_Tab, draw);
    EXPECT_NE(focus_chain().focused(), panel.second.id);
}

TEST(FocusChain, AnOpenModalKeepsTheFocusInside) {
    GuiDriver gui;
    Panel panel;
    Response inside;
    bool open_modal = false;
    const auto draw = [&] {
        panel.draw();
        // The popup is opened only while it is closed, since the callback runs every frame and
        // would otherwise ask to open it again each time.
        if (open_modal && !ImGui::IsPopupOpen("guide")) ImGui::OpenPopup("guide");
        if (ImGui::BeginPopupModal("guide", nullptr, ImGuiWindowFlags_NoDecoration)) {
            inside = tall_button("Next");
            ImGui::EndPopup();
        }
    };
    gui.frame(draw);
    open_modal = true;
    // The modal appears in the first frame and has its final size by the second, before Tab is
    // pressed.
    gui.frame(draw);
    gui.frame(draw);
    // The panel behind is still drawn and its buttons still exist, yet with one widget in the
    // modal every Tab must come back to it.
    for (int i = 0; i < 3; ++i) {
        gui.key(ImGuiKey_Tab, draw);
        EXPECT_EQ(focus_chain().focused(), inside.id);
    }
}

TEST(FocusChain, AWindowInFrontKeepsTheFocusFromTheWidgetsBehindIt) {
    GuiDriver gui;
    Response behind_first, behind_second, front_first, front_second;
    bool front_open = false;
    const auto draw = [&] {
        // The main window: always at the back, as the program's is.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
        behind_first = icon_button("##settings", IconKind::Gear, "Settings");
        behind_second = icon_button("##snapshot", IconKind::Snapshot, "Take snapshot");
        ImGui::End();
        if (!front_open) return;
        ImGui::SetNextWindowPos(ImVec2(200, 100));
        ImGui::SetNextWindowSize(ImVec2(300, 300));
        // With no close flag passed and NoCollapse set, the title bar has no buttons, so Apply and
        // Close are the only widgets to reach.
        ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoCollapse);
        front_first = tall_button("Apply");
        front_second = tall_button("Close");
        ImGui::End();
    };
    gui.frame(draw);
    // Puts the focus on a widget at the back first, so opening the front window has to take it
    // away from there.
    gui.key(ImGuiKey_Tab, draw);
    EXPECT_EQ(focus_chain().focused(), behind_first.id) << "alone, the main window's widgets are reached";
    front_open = true;
    gui.frame(draw);
    gui.frame(draw);
    std::vector<ImGuiID> reached;
    // Five presses over two widgets go round more than twice; a chain that ran on into the main
    // window would show up among the ids.
    for (int i = 0; i < 5; ++i) {
        gui.key(ImGuiKey_Tab, draw);
        reached.push_back(focus_chain().focused());
    }
    for (const ImGuiID id : reached) EXPECT_TRUE(id == front_first.id || id == front_second.id) << id;
    EXPECT_NE(reached[0], reached[1]) << "both of its widgets take their turn";
}

TEST(FocusChain, TabReachesAWidgetScrolledOutOfViewAndScrollsItIn) {
    GuiDriver gui;
    std::vector<Response> buttons(5);
    float scroll = 0;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(50, 50));
        ImGui::SetNextWindowSize(ImVec2(300, 300));
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::BeginChild("scroll", ImVec2(200, 100));
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            // The buttons share one label, so the index on the id stack is what gives each its own
            // id.
            ImGui::PushID(static_cast<int>(i));
            buttons[i] = icon_button("##b", IconKind::Plus, "Add");
            ImGui::PopID();
        }
        // Read before EndChild, while the child is the current window; after it the call would
        // give the outer window's scroll.
        scroll = ImGui::GetScrollY();
        ImGui::EndChild();
        ImGui::End();
    };
    gui.frame(draw);
    gui.frame(draw);
    for (int i = 0; i < 5; ++i) gui.key(ImGuiKey_Tab, draw);
    EXPECT_EQ(focus_chain().focused(), buttons[4].id);
    // A scroll request takes effect in the next frame's layout, so the offset and the ring are
    // checked after one more draw.
    gui.frame(draw);
    EXPECT_GT(scroll, 0);
    ASSERT_TRUE(focused_rect());
    // The child starts at the window's 50 plus 8 of padding and is 100 high, so its view ends at
    // 158; the half point allows for rounding.
    EXPECT_LE(focused_rect()->Max.y, 50 + 8 + 100 + 0.5f);  // inside the scroll area's view
}

}  // namespace
}  // namespace quorvel::app
