// The top bar's phone picker in the running application: headless through
// the frame driver (the pop-up opened, kept open by a click inside, closed
// by a second click on the picker or by a click elsewhere), then the real
// window under Xvfb in its connection states, looked at through
// screenshots and pixel probes, with the pop-up opened by a real pointer.

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "fake_engine.hpp"
#include "gui_driver.hpp"
#include "link/fingerprint.hpp"
#include "onboarded_deps.hpp"
#include "panels/top_bar.hpp"
#include "shell/application.hpp"
#include "shell/screenshot.hpp"
#include "shell/window.hpp"
#include "theme/accessibility.hpp"
#include "theme/focus_chain.hpp"
#include "window_fixture.hpp"
#include "x11_probe.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include "x11_pointer.hpp"

namespace quorvel::app {
namespace {

using testing::FakeEngine;
using testing::GuiDriver;

// Sixteen pixels are left free at each side: 16 + 1248 + 16 = 1280. The layouts that clicks and
// pixel probes aim at are computed from these corners.
const ImVec2 bar_min(16, 0), bar_max(1264, 56);  // the top panel's area in a 1280-wide window

engine::EngineSnapshot with_phones() {
    engine::EngineSnapshot s;
    for (const char* name : {"Anna's phone", "Kitchen tablet"}) {
        link::DiscoveredPhone phone;
        phone.name = name;
        s.phones.push_back(phone);
    }
    return s;
}

// Measured with the program's own fonts: a frame driver must be alive.
PickerLayout measured_layout(const engine::EngineSnapshot& snapshot) {
    // The layout is computed from the sizes of the two texts, so it holds for one snapshot; a test
    // that changes the snapshot measures again.
    const PickerText text = picker_text(snapshot);
    const FontMeasurer measure;
    return picker_layout(bar_min, bar_max, measure.measure(Family::Semibold, picker_text_size, text.title),
                         measure.measure(Family::Proportional, picker_text_size, text.status));
}

ImVec2 centre(const PickerLayout& l) { return ImVec2((l.min.x + l.max.x) / 2, (l.min.y + l.max.y) / 2); }

int open_popups() { return GImGui->OpenPopupStack.Size; }

// Reads ImGui's internal pop-up stack, which must not be empty; the window in an entry stays null
// until the pop-up has been begun, and the rectangle is then empty.
ImRect popup_window_rect() {
    const ImGuiWindow* window = GImGui->OpenPopupStack.back().Window;
    return window ? window->Rect() : ImRect();
}

// The application headless on the frame driver, with two phones found.
class TopBarPicker : public ::testing::Test {
protected:
    std::shared_ptr<FakeEngine> engine = [] {
        auto made = std::make_shared<FakeEngine>();
        made->set_snapshot(with_phones());
        return made;
    }();
    // Member order matters: layout measures with the fonts of the driver's context, and app is
    // built from context, engine and shell. Destruction runs in reverse, so the application goes
    // before the ImGui context it draws in.
    GuiDriver driver;
    const PickerLayout layout = measured_layout(with_phones());
    std::shared_ptr<WindowShell> shell = std::make_shared<WindowShell>();
    CreationContext context{driver.context(), nullptr, 0, shell, 1.0f, "app.quorvel.Receiver.test"};
    std::unique_ptr<ReceiverApp> app = create_app(context, testing::onboarded_deps(engine, false));
    bool escape_recorded = false;  // for the next frame: an Escape the window saw and ImGui did not
    const std::function<void()> draw = [this] {
        FrameInput input;
        // Reads and clears the flag in one step, so one recorded Escape reaches one frame.
        input.escape_pressed = std::exchange(escape_recorded, false);
        app->update(input);
    };
    void frames(int n) {
        for (int i = 0; i < n; ++i) driver.frame(draw);
    }
};

// Walks through the menu's whole life on one application: hover, open, click inside, engine
// change, close by the picker, open again, close by another panel. Each step starts from the state
// the previous one left.
TEST_F(TopBarPicker, OpensThePhonesMenuKeepsItOpenInsideAndClosesOnTheNextClick) {
    frames(2);
    driver.move_mouse(centre(layout));
    frames(2);
    EXPECT_EQ(driver.cursor(), ImGuiMouseCursor_Hand);
    EXPECT_GT(driver.vertices_with_colour(ImGui::GetColorU32(to_imgui(palette::hover_fill)),
                                          ImRect(layout.min, layout.max)),
              0u)
        << "hovered capsule";
    EXPECT_EQ(open_popups(), 0);

    driver.click(centre(layout), draw);
    frames(2);
    ASSERT_EQ(open_popups(), 1);
    const ImRect popup = popup_window_rect();
    // The pop-up is centred under the capsule, one picker_popup_gap below its lower edge.
    EXPECT_EQ(popup.GetWidth(), picker_popup_width);
    EXPECT_EQ(popup.Min.y, layout.max.y + picker_popup_gap);
    EXPECT_FLOAT_EQ((popup.Min.x + popup.Max.x) / 2, centre(layout).x);
    EXPECT_GT(driver.vertices_with_colour(ImGui::GetColorU32(to_imgui(palette::window_fill)), popup), 0u)
        << "the pop-up's frame";

    // Inside the pop-up, on its margin and on its content.
    driver.click(ImVec2(popup.Max.x - 4, popup.Min.y + 4), draw);
    frames(1);
    EXPECT_EQ(open_popups(), 1) << "a click inside leaves it open";
    engine->set_snapshot(engine::EngineSnapshot{});  // the phones go away
    frames(2);
    EXPECT_EQ(open_popups(), 1) << "a change of the engine's state leaves it open";

    // The layout depends on the snapshot, which is now empty, so the centre is measured again. The
    // press lands outside the pop-up, and the expected count of 0 shows that the same click does
    // not open the menu anew.
    driver.click(centre(measured_layout(engine::EngineSnapshot{})), draw);
    frames(2);
    EXPECT_EQ(open_popups(), 0) << "a second click on the picker closes it";

    driver.click(centre(measured_layout(engine::EngineSnapshot{})), draw);
    frames(2);
    ASSERT_EQ(open_popups(), 1);
    driver.click(ImVec2(400, 400), draw);  // on the preview
    frames(2);
    EXPECT_EQ(open_popups(), 0) << "a click on another panel closes it";
    EXPECT_TRUE(engine->operations().empty()) << "the bar itself never acts on the engine";
}

TEST_F(TopBarPicker, IsAButtonToTheKeyboardAndToAssistiveTools) {
    RecordingSink sink;
    ScopedAccessibilitySink installed(sink);
    driver.frame(draw);
    driver.frame(draw);
    // The count in the name comes from the two phones of with_phones().
    const Description* described = sink.find("Phone: Pair a phone, 2 found");
    ASSERT_NE(described, nullptr);
    EXPECT_EQ(described->role, Role::Button);

    // Tab until the picker has the focus, then Enter opens the menu.
    bool reached = false;
    // The limit makes a picker that Tab cannot reach fail the test instead of looping forever;
    // each key() draws two frames, press and release.
    for (int i = 0; i < 30 && !reached; ++i) {
        driver.key(ImGuiKey_Tab, draw);
        const auto rect = focus_chain().focused_rect();
        reached = rect && rect->Contains(centre(layout));
    }
    ASSERT_TRUE(reached) << "Tab never reached the picker";
    EXPECT_EQ(open_popups(), 0);
    driver.key(ImGuiKey_Enter, draw);
    driver.frame(draw);
    EXPECT_EQ(open_popups(), 1);
}

TEST_F(TopBarPicker, AnEscapePressedAndReleasedBetweenTwoFramesClosesTheMenu) {
    frames(2);
    driver.click(centre(layout), draw);
    frames(2);
    ASSERT_EQ(open_popups(), 1);
    // Sets FrameInput's escape_pressed for the next frame alone, without touching KeysDown.
    escape_recorded = true;  // ImGui's key state never shows it down
    frames(1);
    EXPECT_EQ(open_popups(), 0);

    // A press that ImGui saw too closes it the same way.
    driver.click(centre(layout), draw);
    frames(2);
    ASSERT_EQ(open_popups(), 1);
    // Both routes carry the same press in the first of key()'s two frames; the menu must be closed
    // after the second.
    escape_recorded = true;
    driver.key(ImGuiKey_Escape, draw);
    EXPECT_EQ(open_popups(), 0);
}

TEST_F(TopBarPicker, TabReachesTheGuideButtonAndEnterOpensTheGuide) {
    frames(2);
    // Takes the button's place from the bar's own layout function, with the logo's presence read
    // from the running application, instead of from fixed coordinates.
    const TopBarLayout bar = top_bar_layout(bar_min, bar_max, app->logo() != nullptr, FontMeasurer());
    const ImRect guide(bar.guide, ImVec2(bar.guide.x + bar.guide_size.x, bar.guide.y + bar.guide_size.y));
    bool reached = false;
    for (int i = 0; i < 40 && !reached; ++i) {
        driver.key(ImGuiKey_Tab, draw);
        const auto rect = focus_chain().focused_rect();
        reached = rect && rect->Contains(guide.GetCenter());
    }
    ASSERT_TRUE(reached) << "Tab never reached the Guide button";
    EXPECT_FALSE(app->ui().guide.open);
    driver.key(ImGuiKey_Enter, draw);
    frames(1);
    EXPECT_TRUE(app->ui().guide.open);
}

// Runs the application on `engine` in a real window; `act` runs after each
// frame (with the frame's number) and the frame `frames` is returned.
Result<RgbaImage> shoot(std::shared_ptr<FakeEngine> engine, std::uint64_t frames, const std::string& name,
                        const std::function<void(std::uint64_t)>& act = {}) {
    // capture_window returns after the loop has ended, so the lambdas may hold engine, act and
    // frames by reference. Textures are uploaded here because a real window has an OpenGL context.
    return testing::capture_window(
        testing::test_window_options(),
        [&](const CreationContext& context) -> std::unique_ptr<WindowApp> {
            return create_app(context, testing::onboarded_deps(engine, true));
        },
        [&](std::uint64_t frame) {
            // act also runs after the frame that is captured, unlike between_frames in
            // screenshot_app; input it sends then comes too late for the picture.
            if (act) act(frame);
            return frame < frames;
        },
        testing::screenshot_dir() / name);
}

// Finds the highest red value in a half-open rectangle, 0 when it is empty. Antialiased glyphs may
// have few pixels in the full text colour, so the maximum tells a text's colour better than one
// probe would.
int brightest(const RgbaImage& image, ImVec2 min, ImVec2 max) {
    int best = 0;
    for (int y = static_cast<int>(min.y); y < static_cast<int>(max.y); ++y)
        for (int x = static_cast<int>(min.x); x < static_cast<int>(max.x); ++x)
            best = std::max<int>(best, testing::pixel(image, x, y).r);
    return best;
}

void expect_picker(const RgbaImage& shot, const PickerLayout& l, Rgba dot, const PickerText& text) {
    using testing::near;
    using testing::pixel;
    const auto at = [&](float x, float y) { return pixel(shot, static_cast<int>(x), static_cast<int>(y)); };
    const int mid = 28;
    EXPECT_TRUE(near(at(l.min.x + 29, mid), palette::raised_fill, 1)) << "capsule fill " << fmt::format("{}", at(l.min.x + 29, mid));
    EXPECT_TRUE(near(at(centre(l).x, l.min.y), palette::outline, 2)) << "capsule outline, top";
    // max is exclusive, so the last drawn row is max.y - 1.
    EXPECT_TRUE(near(at(centre(l).x, l.max.y - 1), palette::outline, 2)) << "capsule outline, bottom";
    EXPECT_TRUE(near(at(l.min.x - 3, mid), palette::button_fill, 1)) << "the bar beside the capsule";
    // This point is inside the capsule's box but outside its rounded corner, so the bar's colour
    // has to show.
    EXPECT_TRUE(near(at(l.min.x + 5, l.min.y + 2), palette::button_fill, 2)) << "the capsule's round end";
    EXPECT_TRUE(near(at(l.dot.x, l.dot.y), dot, 12)) << "status dot " << fmt::format("{}", at(l.dot.x, l.dot.y));
    // Ends 10 pixels before the status text, so that text cannot count towards the title.
    const ImVec2 title_max(l.status.x - 10, l.max.y - 10);
    EXPECT_GT(brightest(shot, ImVec2(l.title.x, l.min.y + 10), title_max), 215) << "title in text colour";
    const int status = brightest(shot, ImVec2(l.status.x, l.min.y + 10), ImVec2(l.chevron.x - 8, l.max.y - 10));
    EXPECT_GT(status, 120) << "status text";
    // The two limits admit 121 to 174: missing text stays below them, and text as bright as the
    // title, above 215, exceeds them.
    EXPECT_LT(status, 175) << "status text is the weak colour";
    const int chevron = brightest(shot, l.chevron, ImVec2(l.chevron.x + 14, l.chevron.y + 14));
    EXPECT_GT(chevron, 90);
    EXPECT_LT(chevron, 175);
    (void)text;
}

TEST(TopBarScreens, NoPhoneConnectingAndConnected) {
    struct State {
        const char* file;
        engine::EngineSnapshot snapshot;
        Rgba dot;
    };
    std::vector<State> states;
    states.push_back({"top-bar-no-phone.png", engine::EngineSnapshot{}, palette::text_weak});
    {
        // Phones are found and a connection is under way at once; the expected caution dot means
        // that connecting takes precedence.
        engine::EngineSnapshot s = with_phones();
        s.connecting_to = "Anna's phone";
        states.push_back({"top-bar-connecting.png", s, palette::caution});
    }
    {
        engine::EngineSnapshot s;
        s.session.emplace();
        s.session->hello = link::Hello{2, "Anna's phone", "", "", "", std::nullopt};
        s.session->frames_received = 300;
        s.session->rtt_ms = 24.4;
        s.session->state.emplace();
        s.session->state->battery = 0.8;
        states.push_back({"top-bar-connected.png", s, palette::good});
    }
    for (const State& state : states) {
        SCOPED_TRACE(state.file);
        auto engine = std::make_shared<FakeEngine>();
        engine->set_snapshot(state.snapshot);
        // A short-lived driver supplies the fonts for measuring. It is destroyed when the lambda
        // returns, before shoot opens the real window.
        const PickerLayout layout = [&] {
            GuiDriver fonts;
            return measured_layout(state.snapshot);
        }();
        auto shot = shoot(engine, 5, state.file);
        ASSERT_TRUE(shot) << shot.error().full();
        expect_picker(*shot, layout, state.dot, picker_text(state.snapshot));
    }
}

TEST(TopBarScreens, ThePointerOpensThePhonesMenuBelowThePicker) {
    auto engine = std::make_shared<FakeEngine>();
    engine->set_snapshot(with_phones());
    const PickerLayout layout = [&] {
        GuiDriver fonts;
        return measured_layout(with_phones());
    }();
    testing::XPointer pointer;
    testing::X11Probe x11;
    bool moved = false;
    // The steps are spread over frames because input travels through the X server and reaches the
    // window's event queue some time later: move at 3, press at 6, release at 8, move away at 10,
    // picture at 16.
    auto shot = shoot(engine, 16, "top-bar-phones-menu.png", [&](std::uint64_t frame) {
        if (frame == 3) {
            // The title is the one that test_window_options() sets.
            const auto window = x11.find("Quorvel");
            moved = window && pointer.move_into(*window, centre(layout));
        }
        if (frame == 6) pointer.button(true);
        if (frame == 8) pointer.button(false);
        if (frame == 10) {
            pointer.move_into(*x11.find("Quorvel"), ImVec2(400, 500));  // away, so nothing is hovered
        }
    });
    ASSERT_TRUE(moved) << "no pointer on the test display";
    ASSERT_TRUE(shot) << shot.error().full();
    using testing::near;
    using testing::pixel;
    const int top = static_cast<int>(layout.max.y + picker_popup_gap);
    const int cx = static_cast<int>(centre(layout).x);
    EXPECT_TRUE(near(pixel(*shot, cx, top - 2), palette::button_fill, 1)) << "the gap under the picker";
    EXPECT_TRUE(near(pixel(*shot, cx, top), palette::line, 2)) << "the pop-up's outline, top";
    // With cx = 640, a pop-up 340 wide covers columns 470 to 809, so its outlines are at cx - 170
    // and cx + 169.
    EXPECT_TRUE(near(pixel(*shot, cx - 170, top + 30), palette::line, 2)) << "left outline, 340 wide";
    EXPECT_TRUE(near(pixel(*shot, cx + 169, top + 30), palette::line, 2)) << "right outline";
    EXPECT_TRUE(near(pixel(*shot, cx - 165, top + 6), palette::window_fill, 1)) << "the pop-up's fill";
    EXPECT_TRUE(near(pixel(*shot, cx - 172, top + 8), palette::panel_fill, 1)) << "outside the pop-up";
}

}  // namespace
}  // namespace quorvel::app
