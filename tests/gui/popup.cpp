// Anchored pop-ups, headless: placement against the anchor and within the
// window, and the open/close rules driven by synthetic clicks and keys over
// frames.

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "gui_driver.hpp"
#include "theme/popup.hpp"

namespace quorvel::app {
namespace {

using testing::GuiDriver;

// Checks the raw geometry before any clamping to a window. The default frame is 340 wide with a
// gap of 6, so Below starts at 48 + 6 = 54, and Above ends at 8 - 6 = 2.
TEST(PopupPlacement, HangsFromTheAnchorSideAndEdgeAsAsked) {
    const ImVec2 min(500, 8), max(700, 48);
    struct Case {
        PopupSide side;
        PopupAlign align;
        ImRect expected;  // for a 340-wide, 100-high pop-up
    };
    // Centre takes the anchor's middle, 600, less half the width: 600 - 170 = 430. End lines up
    // the right edges, 700 - 340 = 360, and Start the left edges at 500.
    const Case cases[] = {
        {PopupSide::Below, PopupAlign::Centre, ImRect(430, 54, 770, 154)},
        {PopupSide::Below, PopupAlign::End, ImRect(360, 54, 700, 154)},
        {PopupSide::Below, PopupAlign::Start, ImRect(500, 54, 840, 154)},
        {PopupSide::Above, PopupAlign::End, ImRect(360, -98, 700, 2)},
    };
    for (const Case& c : cases) {
        PopupFrame frame;
        frame.side = c.side;
        frame.align = c.align;
        // This overload gets no bounds, which is why the Above case may reach y = -98.
        const ImRect r = popup_rect(min, max, frame, 100);
        EXPECT_EQ(r.Min.x, c.expected.Min.x);
        EXPECT_EQ(r.Min.y, c.expected.Min.y);
        EXPECT_EQ(r.Max.x, c.expected.Max.x);
        EXPECT_EQ(r.Max.y, c.expected.Max.y);
    }
}

// Bounds 584 high decide each case. A height of 500 hung at 136 would end at 636, so it slides up
// to 592 - 500 = 92. A height of 900 cannot fit, so it is cut to 8..592 and scrolls.
TEST(PopupPlacement, StaysInsideTheWindowAndScrollsWhenTallerThanIt) {
    const ImRect bounds(8, 8, 952, 592);  // a 960 x 600 window
    const ImVec2 min(800, 100), max(900, 130);
    struct Case {
        const char* what;
        PopupSide side;
        PopupAlign align;
        float height;
        ImRect expected;  // 320 wide as asked, 334 with the scroll bar
        bool scrolls;
    };
    const Case cases[] = {
        {"fits below", PopupSide::Below, PopupAlign::End, 300, ImRect(580, 136, 900, 436), false},
        {"moved up", PopupSide::Below, PopupAlign::End, 500, ImRect(580, 92, 900, 592), false},
        {"window high", PopupSide::Below, PopupAlign::End, 900, ImRect(566, 8, 900, 592), true},
        {"moved left", PopupSide::Below, PopupAlign::Start, 300, ImRect(632, 136, 952, 436), false},
        {"moved down", PopupSide::Above, PopupAlign::Centre, 200, ImRect(690, 8, 1010, 208), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PopupFrame frame;
        frame.width = 320;
        frame.side = c.side;
        frame.align = c.align;
        // The last argument, 14, is the scroll bar's width. It is added only when the content
        // scrolls: 320 + 14 = 334, and End alignment then puts the left edge at 900 - 334 = 566.
        const PopupPlacement placement = popup_placement(min, max, frame, c.height, bounds, 14);
        const ImRect r = popup_rect(placement, c.height);
        // The Centre row of the table holds the unclamped x range, 690..1010. That passes the
        // right bound, so the pop-up moves left to 952 - 320 = 632, and only the row's width and y
        // values are compared as written.
        EXPECT_EQ(r.Min.x, c.align == PopupAlign::Centre ? 632 : c.expected.Min.x);
        EXPECT_EQ(r.Min.y, c.expected.Min.y);
        EXPECT_EQ(r.Max.y, c.expected.Max.y);
        EXPECT_EQ(r.GetWidth(), c.expected.GetWidth());
        // A height limit below the content's height is what makes the pop-up scroll.
        EXPECT_EQ(placement.max_height < c.height, c.scrolls);
        EXPECT_TRUE(bounds.Contains(r));
    }
}

// A full-window host like the main window, an anchor button at a fixed
// place and a pop-up holding one button.
class PopupFrames : public ::testing::Test {
protected:
    const ImVec2 anchor_min{540, 8}, anchor_max{740, 48};
    // The first point is the anchor's centre. The second lies left of the open pop-up, which spans
    // x 470 to 810, so it hits neither.
    const ImVec2 on_anchor{640, 28}, outside{200, 400};

    void draw() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        // Without NoBringToFrontOnFocus, a click on this full-window host could raise it over
        // other windows.
        ImGui::Begin("##host", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::SetCursorScreenPos(anchor_min);
        bool activated = ImGui::InvisibleButton("##anchor", ImVec2(anchor_max.x - anchor_min.x, anchor_max.y - anchor_min.y));
        // An anchor that senses its click itself, not blocked by the open pop-up.
        if (raw_anchor)
            activated = ImGui::IsMouseHoveringRect(anchor_min, anchor_max, false) &&
                        ImGui::IsMouseReleased(ImGuiMouseButton_Left);
        // The exchange clears the request as it is read, so one request activates the anchor for a
        // single frame and overrides the mouse result of that frame.
        if (key_activation) activated = std::exchange(key_activation, false);
        // Called on every frame, activated or not; the matching end call below runs only when this
        // returns true.
        open = begin_anchored_popup("##menu", anchor_min, anchor_max, activated, PopupFrame{});
        if (open) {
            // Inside the pop-up, the window queries refer to the pop-up and not to the host. The
            // rectangle keeps its last value after closing, so tests check `open` before using it.
            rect = ImRect(ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                                        ImGui::GetWindowPos().y + ImGui::GetWindowSize().y));
            if (ImGui::Button("Inside", ImVec2(200, 40))) ++inside_clicks;
            ImGui::TextUnformatted(extra_line ? "a line that comes and goes" : "");
            end_anchored_popup();
        }
        ImGui::End();
    }
    // The callable captures the fixture by pointer, so it must not outlive it.
    std::function<void()> drawer() {
        return [this] { draw(); };
    }
    void click(ImVec2 at) { driver.click(at, drawer()); }
    void frames(int n) {
        for (int i = 0; i < n; ++i) driver.frame(drawer());
    }

    GuiDriver driver;
    bool open = false;
    bool key_activation = false;
    bool extra_line = false;
    bool raw_anchor = false;
    int inside_clicks = 0;
    ImRect rect;
};

TEST_F(PopupFrames, AClickOnTheAnchorOpensItUnderTheAnchor) {
    frames(2);
    EXPECT_FALSE(open);
    click(on_anchor);
    frames(2);  // the first frame of a pop-up only measures it
    ASSERT_TRUE(open);
    EXPECT_EQ(rect.GetWidth(), 340);
    EXPECT_EQ(rect.Min.y, anchor_max.y + 6);
    EXPECT_EQ((rect.Min.x + rect.Max.x) / 2, (anchor_min.x + anchor_max.x) / 2);
    // Margin 12: the button starts 12 in from the frame's corner.
    EXPECT_GT(rect.GetHeight(), 40 + 2 * 12);
}

TEST_F(PopupFrames, ClicksInsideAndChangingContentKeepItOpen) {
    click(on_anchor);
    frames(2);
    ASSERT_TRUE(open);
    // The button's centre: the margin of 12 plus half of its 200 x 40 size.
    const ImVec2 button(rect.Min.x + 12 + 100, rect.Min.y + 12 + 20);
    click(button);
    frames(1);
    EXPECT_EQ(inside_clicks, 1);
    EXPECT_TRUE(open) << "a click on the pop-up's own button";
    // Four units in from the corner is still within the margin of 12, so no item is hit.
    click(ImVec2(rect.Max.x - 4, rect.Max.y - 4));
    frames(1);
    EXPECT_TRUE(open) << "a click on the pop-up's empty margin";
    extra_line = true;
    frames(3);
    EXPECT_TRUE(open) << "content that changes";
}

TEST_F(PopupFrames, ASecondClickOnTheAnchorClosesItAndAThirdOpensIt) {
    click(on_anchor);
    frames(2);
    ASSERT_TRUE(open);
    click(on_anchor);
    // A reopened pop-up spends its first frame being measured, so several frames are drawn to let
    // a wrong reopening show.
    frames(3);
    EXPECT_FALSE(open) << "the press closes it and the release must not reopen it";
    click(on_anchor);
    frames(2);
    EXPECT_TRUE(open);

    // An anchor that sees the whole click while the toolkit closes the
    // pop-up on its press.
    raw_anchor = true;
    click(on_anchor);
    frames(3);
    EXPECT_FALSE(open);
    click(on_anchor);
    frames(2);
    ASSERT_TRUE(open);
    click(on_anchor);
    frames(3);
    EXPECT_FALSE(open) << "the release reopened what the press closed";
}

TEST_F(PopupFrames, AClickOutsideBothClosesIt) {
    click(on_anchor);
    frames(2);
    ASSERT_TRUE(open);
    click(outside);
    frames(2);
    EXPECT_FALSE(open);
    click(on_anchor);
    frames(2);
    EXPECT_TRUE(open) << "the next anchor click opens it again";
}

TEST_F(PopupFrames, EscapeClosesItWithOrWithoutKeyboardNavigation) {
    // The second pass relies on the first having left the pop-up closed, since its anchor click
    // must open it again.
    for (const bool navigation : {true, false}) {
        SCOPED_TRACE(navigation);
        ImGuiIO& io = ImGui::GetIO();
        if (navigation)
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        else
            io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
        click(on_anchor);
        frames(2);
        ASSERT_TRUE(open);
        driver.key(ImGuiKey_Escape, drawer());
        frames(1);
        EXPECT_FALSE(open);
    }
}

// No mouse press comes first to close the pop-up here, so the activation alone must open it when
// closed and close it when open. The flag is spent in the first frame; the frames after it show
// that the new state holds.
TEST_F(PopupFrames, KeyboardActivationTogglesByTheCurrentState) {
    key_activation = true;
    frames(3);
    ASSERT_TRUE(open);
    key_activation = true;
    frames(2);
    EXPECT_FALSE(open);
}

}  // namespace
}  // namespace quorvel::app
