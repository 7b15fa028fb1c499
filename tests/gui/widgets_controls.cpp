// The theme's interactive widgets: their arithmetic as plain functions, and
// their behaviour in a headless ImGui context driven frame by frame (clicks,
// drags, arrow keys, the switch's motion, segments) with what they tell the
// accessibility sink.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "fixed_window.hpp"
#include "gui_driver.hpp"
#include "theme/palette.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

using testing::GuiDriver;

// Comparisons with nan are false, so a range check has to be written to fail on it; several cases
// below feed it in for that reason.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// ---- arithmetic ------------------------------------------------------------

TEST(SliderMaths, PointerPositionsGiveWholeStepsWithinTheRange) {
    // The track is inset by 9 points at both ends: 100 + 9 = 109 and 400 - 9 = 391, which leaves
    // 282 points. The pointer at 250 is (250 - 109) / 282 = 0.5 of the way, hence 6 in 0..12.
    const float x0 = 109, x1 = 391;  // a 300-point slider at x 100
    const struct {
        float x;
        double min, max, step, expected;
    } cases[] = {
        {250, 0, 12, 1, 6},      // the middle of the track
        {100, 0, 12, 1, 0},      // left of the track
        {-50, 0, 12, 1, 0},      // far left of the window
        {391, 0, 12, 1, 12},     // the track's right end
        {900, 0, 12, 1, 12},     // beyond it
        {109, 0.1, 10, 0.1, 0.1},  // the low end is the first step, never 0
        {250, -1, 1, 0.5, 0},
        {250, 5, 5, 1, 5},       // an empty range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(slider_value_at(c.x, x0, x1, c.min, c.max, c.step), c.expected);
    }
    // Every pointer position over 0.1..10 gives a whole number of tenths in range.
    for (float x = 100; x <= 400; x += 0.37f) {
        // The sweep also covers the 9-point insets, so clamping is exercised along with rounding.
        // With 99 steps over 282 points a step is about 2.8 points wide, and moving by 0.37
        // samples each one several times, mostly off its centre. The tolerances are there because
        // tenths have no exact binary form.
        const double v = slider_value_at(x, x0, x1, 0.1, 10, 0.1);
        EXPECT_GE(v, 0.1 - 1e-12);
        EXPECT_LE(v, 10 + 1e-12);
        EXPECT_NEAR(v / 0.1, std::round(v / 0.1), 1e-9) << v;
    }
}

// A key press adds one step in the given direction, then the sum is rounded to a whole step and
// clamped: 12 + 1 = 13 gives 12 again, and 5.5 - 1 = 4.5 gives 5, where rounding halves to even
// would give 4.
TEST(SliderMaths, KeyStepsStopAtTheEndsAndRoundHalvesAwayFromZero) {
    EXPECT_DOUBLE_EQ(slider_key_step(12, +1, 0, 12, 1), 12);
    EXPECT_DOUBLE_EQ(slider_key_step(0, -1, 0, 12, 1), 0);
    EXPECT_DOUBLE_EQ(slider_key_step(5, +1, 0, 12, 1), 6);
    EXPECT_DOUBLE_EQ(slider_key_step(5.5, -1, 0, 12, 1), 5);  // 4.5 rounds away from zero
    // The minimum must replace nan before the step is added: 0 + 1 = 1. Replacing it afterwards
    // would give 0.
    EXPECT_DOUBLE_EQ(slider_key_step(nan, +1, 0, 12, 1), 1);   // a missing value steps from the minimum
    // A negative half tells rounding away from zero (-3) from rounding upwards (-2).
    EXPECT_DOUBLE_EQ(slider_snap(-2.5, -10, 10, 1), -3);
    EXPECT_DOUBLE_EQ(slider_snap(nan, 2, 60, 1), 2);
    // Infinity clamps to the nearer end, unlike nan, which falls back to the minimum.
    EXPECT_DOUBLE_EQ(slider_snap(inf, 2, 60, 1), 60);
}

// An equal minimum and maximum count as usable, so code that divides by the range must handle a
// zero width itself. Swapped ends, a step of zero or less and non-finite numbers are refused.
TEST(SliderMaths, OnlyFiniteOrderedRangesWithAPositiveStepAreUsable) {
    const struct {
        double min, max, step;
        bool usable;
    } cases[] = {
        {0, 12, 1, true}, {5, 5, 1, true},     {12, 0, 1, false},  {nan, 1, 1, false}, {0, nan, 1, false},
        {0, inf, 1, false}, {-inf, 0, 1, false}, {0, 1, 0, false}, {0, 1, -1, false}, {0, 1, nan, false},
        {0, 1, inf, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slider_range_usable(c.min, c.max, c.step), c.usable) << c.min << ".." << c.max << " / " << c.step;
}

TEST(SliderMaths, TheKnobSitsAtTheFilledFraction) {
    // Half of the range lands halfway along the track: 10 + 6 / 12 * 100 = 60.
    EXPECT_FLOAT_EQ(slider_knob_x(6, 0, 12, 10, 110), 60);
    // The plain fraction would be 0 / 0 here, so the empty range needs its own answer.
    EXPECT_FLOAT_EQ(slider_knob_x(5, 5, 5, 10, 110), 10);    // min == max: at the left end
    EXPECT_FLOAT_EQ(slider_knob_x(nan, 0, 12, 10, 110), 10);
    EXPECT_FLOAT_EQ(slider_knob_x(40, 0, 12, 10, 110), 110);  // a value beyond the range stays on the track
}

TEST(SwitchMaths, TheKnobEasesOutBetweenItsEnds) {
    EXPECT_FLOAT_EQ(switch_ease(0), 0);
    // The values fit 1 - (1 - t)^3: at half time 1 - 0.125 = 0.875, so most of the way is covered
    // early.
    EXPECT_FLOAT_EQ(switch_ease(0.5f), 0.875f);
    EXPECT_FLOAT_EQ(switch_ease(1), 1);
    // Time past the end has to be clamped first; the cubic alone would give 1 - (-2)^3 = 9 and
    // throw the knob off the track.
    EXPECT_FLOAT_EQ(switch_ease(3), 1);
    // The knob's centre stays 12 points inside each end of the 44-point switch, which leaves 144 -
    // 100 - 24 = 20 points of travel.
    EXPECT_FLOAT_EQ(switch_knob_x(0, 100, 144), 112);
    EXPECT_FLOAT_EQ(switch_knob_x(1, 100, 144), 132);
}

TEST(WidgetSizes, SegmentsTogglesAndCards) {
    const std::vector<float> labels{30, 50, 70};
    // Equal segments ignore the labels: 308 less a 4-point margin on both sides leaves 300, or 100
    // for each of three.
    EXPECT_EQ(segment_widths(labels, false, 308), (std::vector<float>{100, 100, 100}));
    // Sized by content, a segment is its label plus 28 points, and the available width plays no
    // part: 30 + 28 = 58.
    EXPECT_EQ(segment_widths(labels, true, 308), (std::vector<float>{58, 78, 98}));
    // With no labels there is nothing to share the width among, so the result is empty and no
    // division by the count may happen.
    EXPECT_TRUE(segment_widths({}, false, 308).empty());
    // A shown label adds 56 points for the icon and the spacing, 56 + 40 = 96; a hidden one leaves
    // the 40-point square whatever its text measures.
    EXPECT_FLOAT_EQ(icon_toggle_width(40, true), 96);
    EXPECT_FLOAT_EQ(icon_toggle_width(40, false), 40);
    EXPECT_FLOAT_EQ(card_width(316), 100);
    // Two spare points do not widen the card, and a width too small for any card gives 0 and not a
    // negative number.
    EXPECT_FLOAT_EQ(card_width(318), 100);
    EXPECT_FLOAT_EQ(card_width(10), 0);
}

// ---- in an ImGui context ---------------------------------------------------

using testing::in_window;

ImVec2 centre(const ImRect& r) { return r.GetCenter(); }

TEST(IconButton, AClickIsReportedOnceWhenThePressEnds) {
    GuiDriver gui;
    RecordingSink sink;
    // Declared after the sink it refers to, so it is destroyed first; keep the two in this order.
    ScopedAccessibilitySink installed(sink);
    Response last;
    int clicks = 0;
    const auto draw = in_window([&] {
        last = icon_button("##settings", IconKind::Gear, "Settings");
        // Adding the flag in each frame counts the frames that report a click, so a report
        // repeated in a second frame would show up as 2.
        clicks += last.clicked;
    });
    // The first frame only lays the button out; until it has run there is no rectangle to aim the
    // mouse at.
    gui.frame(draw);
    EXPECT_EQ(last.rect.GetWidth(), 40);
    EXPECT_EQ(last.rect.GetHeight(), 40);
    EXPECT_GT(gui.vertices_with_colour(to_imgui(palette::button_fill), last.rect), 0u);
    gui.move_mouse(centre(last.rect));
    gui.frame(draw);
    EXPECT_TRUE(last.hovered);
    EXPECT_EQ(gui.cursor(), ImGuiMouseCursor_Hand);
    EXPECT_GT(gui.vertices_with_colour(to_imgui(palette::hover_fill), last.rect), 0u);
    // The hover colour replaces the resting fill and is not painted over it, so no vertex of the
    // old colour may remain.
    EXPECT_EQ(gui.vertices_with_colour(to_imgui(palette::button_fill), last.rect), 0u);
    gui.mouse_button(true);
    gui.frame(draw);
    EXPECT_EQ(clicks, 0);  // pressed, not yet clicked
    gui.mouse_button(false);
    gui.frame(draw);
    EXPECT_EQ(clicks, 1);
    // The pointer still rests on the button, so this frame would catch a click flag that outlives
    // the release.
    gui.frame(draw);
    EXPECT_EQ(clicks, 1);

    const Description* d = sink.find("Settings");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->role, Role::Button);
    EXPECT_TRUE(d->enabled);
}

TEST(IconButton, InsideADisabledAreaItSensesNothingAndSaysSo) {
    GuiDriver gui;
    RecordingSink sink;
    ScopedAccessibilitySink installed(sink);
    Response last;
    int clicks = 0;
    const auto draw = in_window([&] {
        ImGui::BeginDisabled();
        last = icon_button("##snap", IconKind::Snapshot, "Take snapshot");
        ImGui::EndDisabled();
        clicks += last.clicked;
    });
    gui.frame(draw);
    // Clicks at the place the button really occupies, so the zero count comes from the disabled
    // state and not from a miss.
    gui.click(centre(last.rect), draw);
    EXPECT_EQ(clicks, 0);
    EXPECT_NE(gui.cursor(), ImGuiMouseCursor_Hand);
    ASSERT_NE(sink.find("Take snapshot"), nullptr);
    EXPECT_FALSE(sink.find("Take snapshot")->enabled);
}

// What a slider test gathers over its frames. `last` holds the latest response only, so one-frame
// events are summed in the counters. `value` has no default and must be given, as in `SliderRun
// run{3}`; the slider writes to it.
struct SliderRun {
    double value;
    Response last;
    int changes = 0;
    int drag_ends = 0;
};

TEST(ValueSlider, ADragSetsWholeStepsAndEndsOnce) {
    GuiDriver gui;
    SliderRun run{3};
    const auto draw = in_window([&] {
        run.last = value_slider(run.value, 0, 12, 1, "Zoom");
        run.changes += run.last.changed;
        run.drag_ends += run.last.drag_ended;
    });
    gui.frame(draw);
    // Only the x values are used: they are the ends of the track, 9 points inside the widget,
    // where the value reaches its minimum and maximum.
    const ImRect track(ImVec2(run.last.rect.Min.x + 9, 0), ImVec2(run.last.rect.Max.x - 9, 0));
    EXPECT_EQ(run.last.rect.GetWidth(), 300);
    EXPECT_EQ(run.last.rect.GetHeight(), 28);
    const float y = centre(run.last.rect).y;
    gui.move_mouse(ImVec2(track.Min.x, y));
    gui.frame(draw);
    gui.mouse_button(true);
    gui.frame(draw);
    // The press alone already sets the value, 3 to 0, without any movement.
    EXPECT_EQ(run.value, 0);
    EXPECT_TRUE(run.last.active);
    gui.move_mouse(ImVec2((track.Min.x + track.Max.x) / 2, y));
    gui.frame(draw);
    EXPECT_EQ(run.value, 6);
    gui.move_mouse(ImVec2(track.Max.x + 200, y + 100));  // dragging on beyond the slider
    gui.frame(draw);
    EXPECT_EQ(run.value, 12);
    gui.frame(draw);  // no movement: no change
    // The three changes are 3 to 0, 0 to 6 and 6 to 12. Frames that leave the value as it was must
    // not count, or a caller would act on every frame of a held drag.
    EXPECT_EQ(run.changes, 3);
    EXPECT_EQ(run.drag_ends, 0);
    gui.mouse_button(false);
    gui.frame(draw);
    EXPECT_EQ(run.drag_ends, 1);
    // Back at the left end, where a drag still in progress would set the value to 0.
    gui.move_mouse(ImVec2(track.Min.x, y));
    gui.frame(draw);
    gui.frame(draw);
    EXPECT_EQ(run.value, 12);  // released: the pointer no longer sets it
    EXPECT_EQ(run.drag_ends, 1);
    EXPECT_EQ(run.changes, 3);
}

TEST(ValueSlider, ArrowKeysStepOncePerFrameAndStopAtTheEnds) {
    GuiDriver gui;
    // Starts one step below the maximum, so the first key press moves the value and the second one
    // meets the end.
    SliderRun run{11};
    const auto draw = in_window([&] {
        run.last = value_slider(run.value, 0, 12, 1, "Volume boost");
        run.changes += run.last.changed;
    });
    gui.frame(draw);
    gui.key(ImGuiKey_Tab, draw);  // the slider takes keyboard focus
    // The arrow keys act on the focused slider, so without focus the checks below would mean
    // nothing; hence the assertion.
    ASSERT_EQ(GImGui->NavId, run.last.id);

    gui.key(ImGuiKey_RightArrow, draw);
    EXPECT_EQ(run.value, 12);
    EXPECT_EQ(run.changes, 1);
    gui.key(ImGuiKey_UpArrow, draw);  // already at the maximum
    EXPECT_EQ(run.value, 12);
    EXPECT_EQ(run.changes, 1);
    EXPECT_EQ(GImGui->NavId, run.last.id);  // the arrows did not move the focus away

    // The value is changed from outside between frames; the slider has to step from what it is
    // given, not from a copy of its own.
    run.value = 0;
    gui.key(ImGuiKey_LeftArrow, draw);
    gui.key(ImGuiKey_DownArrow, draw);
    EXPECT_EQ(run.value, 0);
    EXPECT_EQ(run.changes, 1);

    // Left and Right in one frame: each applies once.
    run.value = 5;
    // Both keys are set by hand because `gui.key` takes a single key. One step down and one up
    // cancel out, so the value stays at 5.
    ImGui::GetIO().KeysDown[ImGuiKey_LeftArrow] = true;
    ImGui::GetIO().KeysDown[ImGuiKey_RightArrow] = true;
    gui.frame(draw);
    ImGui::GetIO().KeysDown[ImGuiKey_LeftArrow] = false;
    ImGui::GetIO().KeysDown[ImGuiKey_RightArrow] = false;
    gui.frame(draw);
    EXPECT_EQ(run.value, 5);
}

TEST(ValueSlider, AnUnusableRangeIsDrawnDisabledAndLeavesTheValueAlone) {
    const struct {
        const char* what;
        double min, max, step, value;
    } cases[] = {
        {"reversed", 60, 2, 1, 8},
        {"not a number", nan, 60, 1, 8},
        {"infinite", 2, inf, 1, 8},
        {"zero step", 2, 60, 0, 8},
        {"value not a number", 60, 2, 1, nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new driver for each case keeps focus, mouse state and animation from reaching the next
        // one.
        GuiDriver gui;
        RecordingSink sink;
        ScopedAccessibilitySink installed(sink);
        SliderRun run{c.value};
        const auto draw = in_window([&] {
            run.last = value_slider(run.value, c.min, c.max, c.step, "Bitrate");
            run.changes += run.last.changed;
        });
        gui.frame(draw);
        const float y = centre(run.last.rect).y;
        // The whole sequence that changes a usable slider is played: press, drag from near one end
        // to near the other, release, then Tab and an arrow key.
        gui.move_mouse(ImVec2(run.last.rect.Min.x + 20, y));
        gui.frame(draw);
        gui.mouse_button(true);
        gui.frame(draw);
        gui.move_mouse(ImVec2(run.last.rect.Max.x - 20, y));
        gui.frame(draw);
        gui.mouse_button(false);
        gui.frame(draw);
        gui.key(ImGuiKey_Tab, draw);
        gui.key(ImGuiKey_RightArrow, draw);
        EXPECT_EQ(run.changes, 0);
        // nan is unequal to itself, so EXPECT_EQ would fail on a value that was left alone. This
        // case also shows that the slider does not replace nan by the minimum, as `slider_snap`
        // does.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(run.value));
        else
            EXPECT_EQ(run.value, c.value);
        ASSERT_NE(sink.find("Bitrate"), nullptr);
        // The test never calls BeginDisabled: the slider disables itself because of its range.
        EXPECT_FALSE(sink.find("Bitrate")->enabled);
        EXPECT_EQ(sink.find("Bitrate")->role, Role::Slider);
    }
}

// The centre x of the solid vertices of `colour` in `region`.
float knob_x(const GuiDriver& gui, ImU32 colour, ImRect region) {
    // Start values beyond any coordinate, so the first match replaces both. With no match the
    // result is 0, outside the switch, and the comparison fails.
    float lo = 1e9f, hi = -1e9f;
    const ImDrawData& data = gui.draw_data();
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (const ImDrawVert& v : data.CmdLists[l]->VtxBuffer)
            if (v.col == colour && region.Contains(v.pos)) {
                // Extremes are used because an average would lean towards the side with more
                // vertices. The exact colour match leaves out the transparent edge vertices that
                // ImGui adds for smoothing.
                lo = std::min(lo, v.pos.x);
                hi = std::max(hi, v.pos.x);
            }
    return (lo + hi) / 2;
}

TEST(ToggleSwitch, TheTrackTurnsAtOnceWhileTheKnobSlidesOverTheAnimationTime) {
    GuiDriver gui;
    RecordingSink sink;
    ScopedAccessibilitySink installed(sink);
    bool on = false;
    // The switch takes the time as an argument, so the test can stop or advance the animation at
    // will.
    double now = 100;
    Response last;
    int clicks = 0;
    const auto draw = in_window([&] {
        last = toggle_switch(on, "Use the GPU to decode", now);
        clicks += last.changed;
    });
    gui.frame(draw);
    ASSERT_EQ(last.rect.GetWidth(), 44);
    ASSERT_EQ(last.rect.GetHeight(), 40);
    const float left = last.rect.Min.x, right = last.rect.Max.x;
    const ImRect cell = last.rect;
    EXPECT_FLOAT_EQ(knob_x(gui, to_imgui(palette::text), cell), left + 12);
    EXPECT_GT(gui.vertices_with_colour(to_imgui(palette::track_fill), cell), 0u);
    EXPECT_EQ(sink.find("Use the GPU to decode")->state, "off");

    // A click reports a change but the switch shows what it is given.
    gui.click(centre(cell), draw);
    // `on` is left false on purpose: the caller owns the state, and no accent may appear until it
    // passes true.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(gui.vertices_with_colour(to_imgui(palette::accent), cell), 0u);

    on = true;
    // The clock has not moved, so the animation starts here at progress 0.
    gui.frame(draw);  // the change: track accent at once, knob still at the left
    EXPECT_GT(gui.vertices_with_colour(to_imgui(palette::accent), cell), 0u);
    EXPECT_NEAR(knob_x(gui, to_imgui(palette::on_accent), cell), left + 12, 0.01f);
    now += switch_animation_seconds / 2;
    gui.frame(draw);
    // Half the time gives 0.875 of the 20-point travel, 17.5 points from the left end.
    EXPECT_NEAR(knob_x(gui, to_imgui(palette::on_accent), cell), left + 12 + 0.875f * 20, 0.01f);
    // One and a half animation times have now passed; the knob must rest at the right end and not
    // run beyond it.
    now += switch_animation_seconds;
    gui.frame(draw);
    EXPECT_NEAR(knob_x(gui, to_imgui(palette::on_accent), cell), right - 12, 0.01f);
    EXPECT_EQ(sink.find("Use the GPU to decode")->role, Role::CheckBox);
    EXPECT_EQ(sink.find("Use the GPU to decode")->state, "on");
}

TEST(SegmentedChoice, EqualSegmentsFillTheWidthAndAClickGivesItsIndex) {
    GuiDriver gui;
    RecordingSink sink;
    ScopedAccessibilitySink installed(sink);
    const std::string_view labels[] = {"Video", "Picture", "Effects"};
    std::optional<std::size_t> picked;
    Rgba fill = palette::panel_fill;
    ImVec2 after;
    const auto draw = in_window(
        [&] {
            // A click takes several frames and the index is returned in only one of them, so it is
            // kept until the test resets it; an empty result must not wipe it.
            if (auto i = segmented_choice("tabs", labels, 0, fill, false)) picked = i;
            after = ImGui::GetCursorScreenPos();
        },
        308);
    gui.frame(draw);
    // The window has no padding: the frame starts at its corner and is 48 high.
    const ImRect frame(ImVec2(100, 100), ImVec2(408, 148));
    EXPECT_EQ(after.y, frame.Max.y + ImGui::GetStyle().ItemSpacing.y);
    // The last segment ends 4 points inside the frame's right edge.
    gui.click(ImVec2(frame.Min.x + 303, frame.Min.y + 24), draw);
    EXPECT_EQ(picked, 2u);
    // Without the reset the earlier index would survive and hide a click that reports nothing.
    picked.reset();
    gui.click(ImVec2(frame.Min.x + 305, frame.Min.y + 24), draw);
    EXPECT_FALSE(picked);
    // Segment 1 spans 104..204 from the frame's left edge.
    gui.click(ImVec2(frame.Min.x + 105, frame.Min.y + 24), draw);
    EXPECT_EQ(picked, 1u);
    picked.reset();
    // With 105 above, this probes both edges of segment 1 from one point inside.
    gui.click(ImVec2(frame.Min.x + 203, frame.Min.y + 24), draw);
    EXPECT_EQ(picked, 1u);
    picked.reset();
    gui.click(ImVec2(frame.Min.x + 50, frame.Min.y + 24), draw);  // the selected one also reports
    EXPECT_EQ(picked, 0u);
    picked.reset();
    gui.click(ImVec2(frame.Min.x + 2, frame.Min.y + 24), draw);  // the frame's own margin
    EXPECT_FALSE(picked);

    EXPECT_EQ(gui.vertices_with_colour(to_imgui(palette::line), frame), 0u);
    // `fill` is captured by reference, so the next frame draws on the raised background, where the
    // frame gains a `line` coloured outline.
    fill = palette::raised_fill;
    gui.frame(draw);
    EXPECT_GT(gui.vertices_with_colour(to_imgui(palette::line), frame), 0u);

    ASSERT_NE(sink.find("Video"), nullptr);
    EXPECT_EQ(sink.find("Video")->role, Role::RadioButton);
    EXPECT_EQ(sink.find("Video")->state, "selected");
    EXPECT_EQ(sink.find("Effects")->state, "not selected");
}

TEST(SegmentedChoice, WithoutASelectionNoSegmentIsFilled) {
    GuiDriver gui;
    const std::string_view labels[] = {"Wide", "Main", "Tele"};
    std::optional<std::size_t> selected;
    const auto draw = in_window([&] { segmented_choice("lens", labels, selected, palette::raised_fill, true); });
    const ImRect frame(ImVec2(100, 100), ImVec2(400, 148));
    gui.frame(draw);
    EXPECT_EQ(gui.vertices_with_colour(to_imgui(palette::accent), frame), 0u);
    // An empty selection differs from index 0; the accent appears only once an index is set.
    selected = 1;
    gui.frame(draw);
    EXPECT_GT(gui.vertices_with_colour(to_imgui(palette::accent), frame), 0u);
}

TEST(IconToggleButton, WithoutItsLabelItIsSquareAndTheLabelIsItsTooltip) {
    GuiDriver gui;
    RecordingSink sink;
    ScopedAccessibilitySink installed(sink);
    Response shown, bare;
    const auto draw = in_window([&] {
        shown = icon_toggle_button(IconKind::Light, "Light", true, true);
        bare = icon_toggle_button(IconKind::Mirror, "Mirror", false, false);
    });
    gui.frame(draw);
    EXPECT_EQ(bare.rect.GetWidth(), 40);
    EXPECT_EQ(bare.rect.GetHeight(), 40);
    // Measured with the same size and weight as the widget's label, since its width depends on the
    // font. The sum matches `icon_toggle_width`.
    const float label = text_size("Light", TextLook{14, palette::accent, Family::Semibold}).x;
    EXPECT_FLOAT_EQ(shown.rect.GetWidth(), 56 + label);
    EXPECT_EQ(sink.find("Light")->state, "on");
    EXPECT_EQ(sink.find("Mirror")->state, "off");
    EXPECT_EQ(sink.find("Mirror")->role, Role::CheckBox);
}

TEST(Chips, TheSelectedChipIsFilledAndBothAreRadioButtons) {
    GuiDriver gui;
    RecordingSink sink;
    ScopedAccessibilitySink installed(sink);
    int fps = 30;
    Response sixty, thirty;
    const auto draw = in_window([&] {
        setting_row("Frame rate", [&] {
            sixty = chip("60", fps == 60);
            // Assigned before the second chip is drawn, so "30" already shows as unselected in the
            // frame of the click.
            if (sixty.clicked) fps = 60;
            thirty = chip("30", fps == 30);
            if (thirty.clicked) fps = 30;
        });
    });
    gui.frame(draw);
    // Right to left: the first chip is at the row's right edge.
    EXPECT_EQ(sixty.rect.Max.x, 400);
    EXPECT_LT(thirty.rect.Max.x, sixty.rect.Min.x);
    EXPECT_GT(gui.vertices_with_colour(to_imgui(palette::accent), thirty.rect), 0u);
    EXPECT_EQ(gui.vertices_with_colour(to_imgui(palette::accent), sixty.rect), 0u);
    gui.click(centre(sixty.rect), draw);
    EXPECT_EQ(fps, 60);
    // In the frame of the click "60" had been described before `fps` changed; a further frame
    // reports the new state.
    gui.frame(draw);
    EXPECT_EQ(sink.find("60")->role, Role::RadioButton);
    EXPECT_EQ(sink.find("60")->state, "selected");
}

}  // namespace
}  // namespace quorvel::app
