// Every theme widget in its states on one panel of a real window under Xvfb,
// written to build/screenshots/widgets.png to be looked at, with pixel
// probes at places whose colour the theme fixes. Tab is pressed twice before
// the shot, so the focus ring (drawn here from the chain's rectangle, as the
// frame update draws it) stands around the second focusable widget.

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <optional>

#include "shell/application.hpp"
#include "shell/screenshot.hpp"
#include "shell/window.hpp"
#include "theme/widgets.hpp"
#include "window_fixture.hpp"

namespace quorvel::app {
namespace {

using testing::near;
using testing::pixel;

// Points the probes read, filled in while drawing.
struct Marks {
    // The rectangles are overwritten in each frame, so after the capture they hold the last layout
    // drawn. The test owns this object, and it must outlive the gallery, which keeps a reference
    // to it.
    ImRect first_button, second_button;
    ImRect switch_on, switch_off;
    ImRect slider, disabled_slider;
    ImRect chip_selected;
    // Empty while no widget has the focus.
    std::optional<ImRect> ring;
    // Copied from the ImGui style during a frame, because the test needs it after the capture has
    // returned.
    float disabled_alpha = 1;
};

// `colour` at `alpha` over `under`, as the window blends it.
Rgba blend(Rgba colour, Rgba under, float alpha) {
    const auto mix = [&](std::uint8_t c, std::uint8_t u) {
        // The cast cuts off the fraction, so 0.5 is added to round: 200 over 100 at 0.6 gives
        // 160.5, stored as 160. With alpha in 0..1 the sum is at most 255.5 and still fits a byte.
        return static_cast<std::uint8_t>(c * alpha + u * (1 - alpha) + 0.5f);
    };
    return rgb(mix(colour.r, under.r), mix(colour.g, under.g), mix(colour.b, under.b));
}

class Gallery final : public WindowApp {
public:
    Gallery(const CreationContext& context, Marks& marks) : marks_(marks) { install_look(context.pixel_scale); }

    // The same colour as the panel, so a probe never sees a different background at the window's
    // edge.
    ImVec4 clear_color() const override { return to_imgui_vec(palette::panel_fill); }

    void update(FrameInput&) override {
        // Counts from 1, so Tab is down in frames 3 and 5 and up between them, which makes two
        // separate presses. ImGui reads the keys when the next frame begins, so a press takes
        // effect one frame later.
        ++frame_;
        marks_.disabled_alpha = ImGui::GetStyle().DisabledAlpha;
        // Two Tab presses, one frame down and one up each.
        ImGui::GetIO().KeysDown[ImGui::GetIO().KeyMap[ImGuiKey_Tab]] = frame_ == 3 || frame_ == 5;
        const ImGuiViewport* view = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(view->Pos);
        ImGui::SetNextWindowSize(view->Size);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui_vec(palette::panel_fill));
        // Begin reads the padding and the background, so both are pushed before it and popped
        // straight after, before they can affect anything drawn inside.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 24));
        ImGui::Begin("gallery", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();

        ImGui::Columns(2, "columns", false);
        left_column();
        ImGui::NextColumn();
        right_column();
        ImGui::Columns(1);
        ImGui::End();

        // Asked for after both columns are drawn, so the rectangle belongs to this frame's layout.
        marks_.ring = focused_rect();
        if (marks_.ring) {
            // The ring lies 2 points outside the widget, which is where the test probes for it.
            // The foreground list puts it above everything in the window.
            const ImVec2 a(marks_.ring->Min.x - 2, marks_.ring->Min.y - 2), b(marks_.ring->Max.x + 2, marks_.ring->Max.y + 2);
            ImGui::GetForegroundDrawList()->AddRect(a, b, to_imgui(palette::accent), 12, 0, 2);
        }
    }

private:
    void left_column() {
        section_heading("BUTTONS");
        {
            Row row;
            marks_.first_button = icon_button("##gear", IconKind::Gear, "Settings").rect;
            // Must remain the second focusable widget: one added before it would take the second
            // Tab press, and the ring probes would fail.
            marks_.second_button = icon_button("##snapshot", IconKind::Snapshot, "Take snapshot").rect;
            ImGui::BeginDisabled();
            // ImGui derives the identity from this string, so it has to differ from that of the
            // enabled button beside it.
            icon_button("##snapshot-off", IconKind::Snapshot, "Take snapshot (disabled)");
            ImGui::EndDisabled();
            icon_toggle_button(IconKind::Light, "Light", true, true);
            icon_toggle_button(IconKind::Mirror, "Mirror", false, true);
            icon_toggle_button(IconKind::MicOff, "Mic", false, false);
        }
        {
            Row row;
            tall_button("Refresh picture");
            primary_button("Connect");
            ImGui::BeginDisabled();
            primary_button("Apply");
            ImGui::EndDisabled();
            hyperlink("See all");
            // A fixed time freezes the spinner, so the picture is the same on each run.
            spinner(14, 0.3);
        }
        separator_line();
        section_heading("SETTING ROWS");
        setting_row("Frame rate", [&] {
            chip("60", false);
            marks_.chip_selected = chip("30", true).rect;
        });
        // The clock stands at 0.0 and the state is constant, so the switch has no motion to show.
        setting_row("Use the GPU to decode", [&] { marks_.switch_on = toggle_switch(true, "GPU", 0.0).rect; });
        setting_row("Keep running in the tray when closed",
                    [&] { marks_.switch_off = toggle_switch(false, "Tray", 0.0).rect; });
        section_heading("STATUS");
        {
            Row row;
            status_dot_label(palette::good, "Connected");
            status_dot_label(palette::caution, "Connecting");
            status_dot_label(palette::line, "");
        }
        wrapped_label("Video from the phone is scaled to fit this size, so changing the phone's resolution never "
                      "breaks your video call.",
                      TextLook{13, palette::text_weak});
    }

    void right_column() {
        section_heading("SLIDERS");
        control_row("Bitrate", "12 Mbps");
        marks_.slider = value_slider(bitrate_, 2, 60, 1, "Bitrate").rect;
        label_value_row("Smaller", "Sharper");
        control_row("Zoom (reversed range)", "—");
        // Going from 10 down to 1 is not a usable range, so the slider dims itself without
        // BeginDisabled.
        marks_.disabled_slider = value_slider(zoom_, 10, 1, 0.1, "Zoom").rect;
        label_value_row("1×", "10×");
        section_heading("SEGMENTED CHOICES");
        const std::string_view tabs[] = {"Video", "Picture", "Effects"};
        segmented_choice("tabs", tabs, 1, palette::panel_fill, false);
        const std::string_view lenses[] = {"0.5×", "1×", "3×"};
        segmented_choice("lens", lenses, std::nullopt, palette::raised_fill, true);
        section_heading("CARD");
        Frame card(FrameLook{});
        strong_text("Fast");
        label("1080p · 30", TextLook{12, palette::accent});
        // The card is closed before its rectangle is read to place the badges below it.
        card.end();
        const ImVec2 badge_at(card.rect().Min.x, card.rect().Max.y + 16);
        paint_badge(ImGui::GetWindowDrawList(), badge_at, HAlign::Left, VAlign::Top, palette::bad, "LIVE");
        paint_badge(ImGui::GetWindowDrawList(), ImVec2(badge_at.x + 100, badge_at.y), HAlign::Left, VAlign::Top,
                    std::nullopt, "1920×1080 · 30 fps");
    }

    Marks& marks_;
    int frame_ = 0;
    // Members rather than locals because the sliders take them as their values and they must last
    // from frame to frame.
    double bitrate_ = 12;
    double zoom_ = 2;
};

TEST(WidgetGallery, EveryWidgetInItsStatesWithTheFocusRingOnTheSecondButton) {
    Marks marks;
    WindowOptions options;
    options.title = "Widgets";
    options.app_id = "app.quorvel.Receiver.widgets-test";
    options.inner_size = ImVec2(1100, 640);
    const auto shot = testing::capture_window(
        options,
        [&](const CreationContext& context) -> std::unique_ptr<WindowApp> {
            return std::make_unique<Gallery>(context, marks);
        },
        [](std::uint64_t frame) { return frame < 10; }, testing::screenshot_dir() / "widgets.png");
    ASSERT_TRUE(shot) << shot.error().message();

    // Takes one point as one pixel and drops fractions, so the probes rely on a window that is not
    // scaled.
    const auto at = [&](ImVec2 p) { return pixel(*shot, static_cast<int>(p.x), static_cast<int>(p.y)); };
    // The focus ring follows two Tab presses to the second button.
    ASSERT_TRUE(marks.ring);
    EXPECT_EQ(marks.ring->Min.x, marks.second_button.Min.x);
    // The wide tolerance allows for the smoothed edge of a line only 2 points thick.
    EXPECT_TRUE(near(at(ImVec2(marks.second_button.GetCenter().x, marks.second_button.Min.y - 2)), palette::accent, 40));
    // The ring would still be here if only one of the two Tab presses had counted.
    EXPECT_FALSE(near(at(ImVec2(marks.first_button.GetCenter().x, marks.first_button.Min.y - 2)), palette::accent, 40));
    // Icon buttons at rest: `button_fill` inside a 1-point `outline`.
    const Rgba rest = at(ImVec2(marks.first_button.Min.x + 6, marks.first_button.Max.y - 6));
    EXPECT_TRUE(near(rest, palette::button_fill)) << fmt::format("{} at {},{}", rest, marks.first_button.Min.x, marks.first_button.Max.y);
    // The switch that is on has an `accent` track, the one that is off `track_fill`.
    EXPECT_TRUE(near(at(ImVec2(marks.switch_on.Min.x + 3, marks.switch_on.GetCenter().y)), palette::accent));
    // The knob of a switch that is off rests at the left, so the right end shows bare track; the
    // switch that is on is probed at the opposite end.
    EXPECT_TRUE(near(at(ImVec2(marks.switch_off.Max.x - 3, marks.switch_off.GetCenter().y)), palette::track_fill));
    // The slider's filled part is `accent`; the reversed one is dimmed and empty.
    EXPECT_TRUE(near(at(ImVec2(marks.slider.Min.x + 30, marks.slider.GetCenter().y)), palette::accent));
    // Nine points in is the left end of the track, where the knob of an unusable slider stands. It
    // must be brighter than the panel yet not accent, so a knob is there but nothing is filled.
    const Rgba dimmed = at(ImVec2(marks.disabled_slider.Min.x + 9, marks.disabled_slider.GetCenter().y));
    EXPECT_FALSE(near(dimmed, palette::accent, 30));
    EXPECT_GT(dimmed.r, palette::panel_fill.r + 40);
    // Near the right end only the empty track shows, mixed with the panel at the alpha ImGui uses
    // for disabled items.
    EXPECT_TRUE(near(at(ImVec2(marks.disabled_slider.Max.x - 30, marks.disabled_slider.GetCenter().y)),
                     blend(palette::track_fill, palette::panel_fill, marks.disabled_alpha), 6));
    // The selected chip is filled with `accent`.
    EXPECT_TRUE(near(at(ImVec2(marks.chip_selected.Min.x + 3, marks.chip_selected.GetCenter().y)), palette::accent));
}

}  // namespace
}  // namespace quorvel::app
