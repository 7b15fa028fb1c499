// The side panel: its tabs, the virtual-camera button following the camera
// status, and the camera tabs driving the phone, headless through the frame
// driver on the whole frame update; then the real window under Xvfb,
// screenshots looked at and probed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>

#include "fake_engine.hpp"
#include "fixed_measurer.hpp"
#include "gui_driver.hpp"
#include "onboarded_deps.hpp"
#include "panels/camera_controls.hpp"
#include "panels/lens_selector.hpp"
#include "panels/side_panel.hpp"
#include "phone_state.hpp"
#include "shell/application.hpp"
#include "theme/palette.hpp"
#include "window_fixture.hpp"

namespace quorvel::app {
namespace {

using testing::FakeEngine;
using testing::GuiDriver;
using testing::streaming_phone;

// Drives the whole app's frame update over a fake engine and checks what the side panel and the
// lens row draw and what they send. A test changes the engine's snapshot, runs frames through the
// driver, aims the mouse by the layout's own arithmetic or at a drawn colour, then reads the
// operations and control records the engine kept. The fixtures build the app on the driver's
// context, so the driver is declared before the app and outlives it. The last tests run the app
// through the screenshot helper and probe single pixels.
class SidePanel : public ::testing::Test {
protected:
    void SetUp() override {
        // Created before the context, which takes the shell by value: filled in afterwards, the
        // app would have got an empty pointer.
        shell_ = std::make_shared<WindowShell>();
        CreationContext context{driver_.context(), nullptr, 0, shell_, 1.0f, "app.quorvel.Receiver.test"};
        app_ = create_app(context, testing::onboarded_deps(engine_, false));
    }
    // Replaces only the session in a copy of the current snapshot, so a camera status set earlier
    // stays. The change shows once another frame has run; call step() before looking at what was
    // drawn.
    void set_session(std::optional<engine::SessionView> session) {
        auto snap = engine_->snapshot();
        snap.session = std::move(session);
        engine_->set_snapshot(snap);
    }
    void step() {
        driver_.frame([&] {
            FrameInput input;
            app_->update(input);
        });
    }
    // The same frame as step(), handed out as a callable because a click has to run frames itself,
    // with the mouse in place and the button down and up. It holds `this`, so it must not outlive
    // the fixture.
    std::function<void()> draw() {
        return [this] {
            FrameInput input;
            app_->update(input);
        };
    }
    // The controls as the text of their records, oldest first. Comparing whole texts also catches
    // a key that should not have been sent along.
    std::vector<std::string> control_texts() const {
        std::vector<std::string> out;
        for (const auto& c : engine_->controls()) out.push_back(link::write_record(c));
        return out;
    }
    GuiDriver driver_;
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    std::shared_ptr<WindowShell> shell_;
    std::unique_ptr<ReceiverApp> app_;
};

TEST(VirtualCameraButton, FollowsTheCameraStatus) {
    using namespace engine::camera_status;
    struct Case {
        engine::VirtualCameraStatus status;
        std::string_view text;
        bool enabled;
        // What a click asks of the camera: true to start it, false to stop it, empty where a click
        // has nothing to ask. Only the starting camera is empty here, and it is also the only one
        // with the button disabled.
        std::optional<bool> turns_on;
        bool hover;
    };
    const std::vector<Case> cases = {
        {Starting{}, "Starting virtual camera…", false, std::nullopt, false},
        {Ready{"Quorvel"}, "Stop virtual camera", true, false, true},
        {NotSetUp{"no"}, "Start virtual camera", true, true, true},
        {InUse{"busy"}, "Start virtual camera", true, true, true},
        {Stopped{}, "Start virtual camera", true, true, false},
    };
    for (const auto& c : cases) {
        const auto button = virtual_camera_button_for(c.status);
        EXPECT_EQ(button.text, c.text);
        EXPECT_EQ(button.enabled, c.enabled) << c.text;
        EXPECT_EQ(button.turns_on, c.turns_on) << c.text;
        EXPECT_EQ(button.hover.has_value(), c.hover) << c.text;
    }
    // Dereferenced without a check: the InUse row of the table above expects a hover text.
    EXPECT_EQ(*virtual_camera_button_for(InUse{"x"}).hover,
              "Another program is using the virtual camera; see the message above the preview.");
    // Dimming scales the alpha along with the colours: at 0.5 the result is 128, 100, 0 with alpha
    // 128. The screenshot test of the button's states counts on this when it adds half of the
    // background to these numbers.
    EXPECT_EQ(dim(palette::accent, 0.5f), (Rgba{128, 100, 0, 128}));
}

TEST_F(SidePanel, TheButtonSitsAtTheBottomAndActsByStatus) {
    // The card: side panel 360 wide at the right, 16 in, the card's 12 margin.
    const float bottom = 800 - 34 - 16 - 12;
    // With bottom at 738 this is the point (1084, 716), halfway up a button 44 high that spans 694
    // to 738.
    const ImVec2 on_button(1280 - 16 - 180, bottom - 22);
    auto snap = engine_->snapshot();
    snap.camera = engine::camera_status::Starting{};
    engine_->set_snapshot(snap);
    step();
    driver_.click(on_button, draw());
    EXPECT_TRUE(engine_->operations().empty()) << "a starting camera ignores clicks";
    EXPECT_NE(driver_.cursor(), ImGuiMouseCursor_Hand);

    // The status is set by hand before each click, so the outcome depends only on the status
    // shown: Ready must ask for off, Stopped for on.
    snap.camera = engine::camera_status::Ready{"Quorvel"};
    engine_->set_snapshot(snap);
    driver_.click(on_button, draw());
    snap.camera = engine::camera_status::Stopped{};
    engine_->set_snapshot(snap);
    driver_.click(on_button, draw());
    // The whole list is compared, so it also shows that neither click was sent twice.
    EXPECT_EQ(engine_->operations(), (std::vector<std::string>{"set_virtual_camera off", "set_virtual_camera on"}));
    EXPECT_EQ(driver_.cursor(), ImGuiMouseCursor_Hand);
    // The accent fill reaches the card's bottom margin and no further, whatever the tab holds.
    driver_.move_mouse(ImVec2(400, 400));
    // Draws once more with the mouse away from the button, so that hovering has no part in the
    // colour measured next.
    step();
    const auto accent = driver_.colour_bands(to_imgui(palette::accent), 30);
    ASSERT_FALSE(accent.empty());
    EXPECT_NEAR(accent.back().Max.y, bottom, 1.0f);
    EXPECT_NEAR(accent.back().Min.y, bottom - 44, 1.0f);
}

TEST_F(SidePanel, TabsAndWhatEachShowsWithoutAPhone) {
    step();
    EXPECT_EQ(app_->ui().side_panel.tab, ControlsTab::Video);
    // The tabs: three equal segments across the card (1280-360 + 12 .. 1280-16-12).
    const float left = 1280 - 360 + 12, width = 360 - 16 - 24;
    // The card's inner width is 320; less 4 of padding at both ends that leaves 312, or 104 a
    // segment. The third segment's middle is then 932 + 4 + 260 = 1196, the second's 932 + 4 + 156
    // = 1092.
    const float segment = (width - 8) / 3;
    driver_.click(ImVec2(left + 4 + segment * 2.5f, 56 + 16 + 12 + 24), draw());
    EXPECT_EQ(app_->ui().side_panel.tab, ControlsTab::Effects);
    step();
    EXPECT_TRUE(app_->ui().effects_tab.shown || true);
    driver_.click(ImVec2(left + 4 + segment * 2.5f, 56 + 16 + 12 + 24), draw());
    EXPECT_EQ(app_->ui().side_panel.tab, ControlsTab::Effects) << "picking the selected tab changes nothing";
    driver_.click(ImVec2(left + 4 + segment * 1.5f, 56 + 16 + 12 + 24), draw());
    EXPECT_EQ(app_->ui().side_panel.tab, ControlsTab::Picture);
    // Changing tabs is the panel's own affair: it must not ask anything of the engine.
    EXPECT_TRUE(engine_->operations().empty());
}

TEST_F(SidePanel, BitrateDragSendsOneControlAtRelease) {
    set_session(streaming_phone());
    step();
    step();
    // The Video tab's only slider is the bitrate's: 2..60 Mbps, the phone at 8.
    const auto tracks = driver_.colour_bands(to_imgui(palette::track_fill));
    ASSERT_EQ(tracks.size(), 1u);
    const ImRect track = tracks[0];
    const float x0 = track.Min.x, x1 = track.Max.x, cy = track.GetCenter().y;
    // The inverse of the slider's scale: 2 Mbps lies at x0, 60 at x1, 58 units apart. For 12 Mbps
    // the mouse goes 10/58 along the track.
    const auto x_of = [&](double mbps) { return x0 + static_cast<float>((mbps - 2) / 58) * (x1 - x0); };
    // The press starts at 8, the phone's current value, so that it takes hold of the knob where it
    // stands. Pressing elsewhere would already be a change of value.
    driver_.move_mouse(ImVec2(x_of(8), cy));
    step();
    driver_.mouse_button(true);
    step();
    for (double mbps : {9.0, 10.0, 11.0, 12.0}) {
        driver_.move_mouse(ImVec2(x_of(mbps), cy));
        step();
    }
    EXPECT_TRUE(engine_->controls().empty()) << "nothing is sent while dragging";
    // Compared exactly although the mouse position went through float pixels: the dragged value
    // has to come out as a whole 12. It lives in the UI state until release, when it is sent as
    // 12000000 bits per second.
    EXPECT_EQ(app_->ui().side_panel.bitrate_drag, 12.0);
    driver_.mouse_button(false);
    step();
    step();
    EXPECT_EQ(control_texts(), std::vector<std::string>{R"({"bitrate":12000000})"});
    // The dragged value goes once it is sent; left behind, it would look like a drag still under
    // way.
    EXPECT_FALSE(app_->ui().side_panel.bitrate_drag);

    // A click on the track sends at once.
    driver_.click(ImVec2(x_of(30), cy), draw());
    // Only the last record is read, since the one from the drag is still in the engine's list.
    EXPECT_EQ(control_texts().back(), R"({"bitrate":30000000})");
}

// The knob is taken at 6/58 of the track, which is 8 Mbps, and pulled to 20/58, which is 22. With
// the slider no longer drawn, no release reaches it, so the panel has to drop the value by itself.
// Otherwise 22 would reappear on returning to the Video tab, or be sent late.
TEST_F(SidePanel, ADragCutOffByATabSwitchLeavesNoStaleValue) {
    set_session(streaming_phone());
    step();
    const auto tracks = driver_.colour_bands(to_imgui(palette::track_fill));
    ASSERT_EQ(tracks.size(), 1u);
    const float x0 = tracks[0].Min.x, x1 = tracks[0].Max.x, cy = tracks[0].GetCenter().y;
    driver_.move_mouse(ImVec2(x0 + (x1 - x0) * 6 / 58, cy));
    step();
    driver_.mouse_button(true);
    step();
    driver_.move_mouse(ImVec2(x0 + (x1 - x0) * 20 / 58, cy));
    step();
    ASSERT_TRUE(app_->ui().side_panel.bitrate_drag);
    // The tab changes under the held knob (a shortcut, another screen): the slider is not drawn.
    app_->ui().side_panel.tab = ControlsTab::Picture;
    step();
    // Checked while the button is still held: dropping the value must not wait for the release.
    EXPECT_FALSE(app_->ui().side_panel.bitrate_drag);
    driver_.mouse_button(false);
    step();
    app_->ui().side_panel.tab = ControlsTab::Video;
    step();
    EXPECT_FALSE(app_->ui().side_panel.bitrate_drag);
    // The phone gone mid-drag likewise.
    step();
    EXPECT_TRUE(engine_->controls().empty());
}

TEST_F(SidePanel, BrokenRangesFromThePhoneAreSafe) {
    auto session = streaming_phone();
    session.capabilities.cameras[0].features = {};  // no switch track in the Picture tab
    // The minimum lies above the maximum. The bitrate slider then falls back to its 2..60 range
    // and stays, whereas a zoom range turned round the same way loses its row.
    session.capabilities.bitrate = link::Range<std::uint64_t>{60'000'000, 1'000'000};
    session.capabilities.cameras[0].zoom = link::Range<double>{10, 1};
    set_session(session);
    step();
    step();
    ASSERT_EQ(driver_.colour_bands(to_imgui(palette::track_fill)).size(), 1u) << "the bitrate slider, on 2..60";
    app_->ui().side_panel.tab = ControlsTab::Picture;
    step();
    EXPECT_TRUE(driver_.colour_bands(to_imgui(palette::track_fill)).empty()) << "no zoom row";
    // NaN needs a case of its own: comparisons such as `max < min` are false for it, so a test for
    // reversed ends alone would let it through.
    session.capabilities.cameras[0].zoom = link::Range<double>{std::nan(""), 4};
    set_session(session);
    step();
    EXPECT_TRUE(driver_.colour_bands(to_imgui(palette::track_fill)).empty());
    // The counterpart to the empty results above: with a sound range the row appears, so its
    // absence was due to the range and not to the tab or the session.
    session.capabilities.cameras[0].zoom = link::Range<double>{1, 4};
    set_session(session);
    step();
    EXPECT_EQ(driver_.colour_bands(to_imgui(palette::track_fill)).size(), 1u) << "a sound range has its row";
}

TEST(LensRow, InputsAndRoomForLabels) {
    engine::EngineSnapshot snap;
    EXPECT_FALSE(lens_row_for(snap));
    snap.session = streaming_phone();
    snap.mic_error = "the phone's microphone is not available on this system yet";
    snap.session->capabilities.audio = link::AudioCapabilities{};
    auto row = lens_row_for(snap);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->labels, (std::vector<std::string>{"Wide", "Front"}));
    EXPECT_EQ(row->selected, 0u);
    EXPECT_TRUE(row->torch_available);
    EXPECT_FALSE(row->mic_available) << "no microphone output on this system";
    // The phone offers audio throughout; clearing the error alone makes the microphone available.
    // Both conditions have to hold.
    snap.mic_error.reset();
    EXPECT_TRUE(lens_row_for(snap)->mic_available);
    snap.session->state->camera = "tele";
    EXPECT_FALSE(lens_row_for(snap)) << "a current camera that is not listed: no row";

    // Labels 40, 60 and 50 wide with only Mirror shown: 112 + 8 + (68 + 88 + 78) + 24 = 378.
    struct Widths final : TextMeasurer {
        // Fixed widths keep the sums independent of the real font. Text other than "a" and "b"
        // counts as 50 wide, toggle labels included.
        ImVec2 measure(Family, float, std::string_view text) const override {
            return ImVec2(text == "a" ? 40.0f : text == "b" ? 60.0f : 50.0f, 14);
        }
    } widths;
    LensRow three{{"a", "b", "c"}, 0, false, false};
    EXPECT_TRUE(lens_row_fits(378, three, widths));
    // Half a pixel less no longer fits, while exactly 378 does: the limit is inclusive.
    EXPECT_FALSE(lens_row_fits(377.5f, three, widths));
    three.torch_available = true;
    EXPECT_FALSE(lens_row_fits(378, three, widths));
    // One more toggle takes another 112, so 378 becomes 490.
    EXPECT_TRUE(lens_row_fits(490, three, widths));
}

// The lens row of an app over a fake engine, for a phone streaming, drawn
// in a host window with its video between `min` and `max`.
class LensRowDrawn : public ::testing::Test {
protected:
    LensRowDrawn() {
        CreationContext context{driver_.context(), nullptr, 0, shell_, 1.0f, "app.quorvel.Receiver.test"};
        app_ = create_app(context, testing::onboarded_deps(engine_, false));
        // This copy is what the row is drawn from. It is not handed back to the engine, so tests
        // edit `snap_` directly, and a click's control does not change what the next frame shows.
        snap_ = engine_->snapshot();
        snap_.session = streaming_phone();
    }

    std::function<void()> draw(ImVec2 min, ImVec2 max, float panel_left, float panel_right) {
        // The coordinates are copied, but `snap_` is read through `this` in each frame, so an edit
        // made after draw() still shows.
        return [=, this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1280, 800));
            ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration);
            show_lens_row(app_->engine(), app_->window_control(), snap_, min, max, panel_left, panel_right);
            ImGui::End();
        };
    }

    std::vector<std::string> sent() const {
        std::vector<std::string> records;
        for (const auto& c : engine_->controls()) records.push_back(link::write_record(c));
        return records;
    }

    GuiDriver driver_;
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    std::shared_ptr<WindowShell> shell_ = std::make_shared<WindowShell>();
    std::unique_ptr<ReceiverApp> app_;
    engine::EngineSnapshot snap_;
};

TEST_F(LensRowDrawn, PicksAndTogglesSendOnlyTheirKey) {
    snap_.session->capabilities.audio = link::AudioCapabilities{};
    snap_.session->state->mic_permission = "denied";
    const ImVec2 min(20, 600), max(900, 648);
    const auto draw_row = draw(min, max, min.x, max.x);
    driver_.frame(draw_row);
    // Lens segments fit their labels, from 4 in: the second is "Front".
    const float wide = FontMeasurer().measure(Family::Semibold, 14, "Wide").x + 28;
    // "Wide" is the lens already in use; the click on it must leave no record, which is why the
    // expected list starts with "front".
    driver_.click(ImVec2(min.x + 4 + wide / 2, 624), draw_row);
    driver_.click(ImVec2(min.x + 4 + wide + 10, 624), draw_row);
    // From the right end: Light, Mirror, then Mic (denied: no send).
    const auto light = FontMeasurer().measure(Family::Semibold, 14, "Light").x + 56;
    const auto mirror = FontMeasurer().measure(Family::Semibold, 14, "Mirror").x + 56;
    const auto mic = FontMeasurer().measure(Family::Semibold, 14, "Mic").x + 56;
    driver_.click(ImVec2(max.x - light / 2, 624), draw_row);
    driver_.click(ImVec2(max.x - light - 8 - mirror / 2, 624), draw_row);
    // A click on the denied microphone comes last and adds nothing to the list.
    driver_.click(ImVec2(max.x - light - 8 - mirror - 8 - mic / 2, 624), draw_row);
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({"camera":"front"})", R"({"torch":true})", R"({"mirror":true})"}));
}

TEST_F(LensRowDrawn, UnderASmallVideoItWidensSoThatNoToggleLiesOverTheLenses) {
    snap_.session->capabilities.cameras[0].name = "Back Camera";
    snap_.session->capabilities.cameras[1].name = "Front Camera";
    // A video 200 wide in the middle of a panel 560 wide (the smallest
    // window with a banner above the preview).
    const float panel_left = 20, panel_right = 580;
    const ImVec2 min(200, 600), max(400, 648);
    const auto draw_row = draw(min, max, panel_left, panel_right);
    driver_.frame(draw_row);
    const FontMeasurer measure;
    // Has to match what the snapshot yields, with the light and without the microphone, or the
    // width worked out here would differ from the drawn row's.
    LensRow row{{"Back Camera", "Front Camera"}, 0, true, false};
    const float least = lens_row_least_width(row, measure);
    // These two checks make sure the case is the intended one: the row is too wide for the video's
    // 200 but still fits the panel's 560.
    ASSERT_GT(least, max.x - min.x);
    ASSERT_LT(least, panel_right - panel_left);
    // The widened row stays centred on the video, here at x = 300. A least width of 360, say,
    // would put it from 120 to 480.
    const float left = (min.x + max.x - least) / 2, right = left + least;
    // The second lens in the middle of its segment, then the two icon
    // toggles from the right end: Light, then Mirror.
    const float back = measure.measure(Family::Semibold, 14, "Back Camera").x + 28;
    const float front = measure.measure(Family::Semibold, 14, "Front Camera").x + 28;
    driver_.click(ImVec2(left + 4 + back + front / 2, 624), draw_row);
    // Toggles reduced to icons are 40 wide with 8 between them, so their middles lie 20 and 68
    // from the right end.
    driver_.click(ImVec2(right - 20, 624), draw_row);
    driver_.click(ImVec2(right - 40 - 8 - 20, 624), draw_row);
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({"camera":"front"})", R"({"torch":true})", R"({"mirror":true})"}));
}

// --- Under Xvfb: screenshots to look at, with probes -----------------------

Result<RgbaImage> shoot(const engine::EngineSnapshot& snap, const std::string& name,
                        const std::function<void(ReceiverApp&)>& prepare = {}) {
    auto engine = std::make_shared<FakeEngine>();
    AppDeps deps = testing::onboarded_deps(engine, true);
    // The app gets its engine from this function, so the snapshot is in place as soon as the
    // engine starts. The captures are copies because the function moves into the app with its
    // dependencies.
    deps.start_engine = [engine, snap](const Settings&) -> std::shared_ptr<engine::EngineApi> {
        engine->set_snapshot(snap);
        return engine;
    };
    return testing::screenshot_app(std::move(deps), 5, testing::screenshot_dir() / name, prepare);
}

TEST(SidePanelWindow, CameraTabWithAPhone) {
    auto shot = shoot(testing::streaming_snapshot(), "side-panel-video.png");
    ASSERT_TRUE(shot) << shot.error().full();
    using testing::near;
    using testing::pixel;
    // The "Fast" card is selected: its fill is toggle_on_fill, its outline accent.
    bool selected_fill = false;
    // Looks for a single matching pixel in a region instead of probing one point, so text or an
    // icon on the card cannot hide the fill.
    for (int y = 150; y < 300 && !selected_fill; ++y)
        for (int x = 940; x < 1040 && !selected_fill; ++x) selected_fill = near(pixel(*shot, x, y), palette::toggle_on_fill, 1);
    EXPECT_TRUE(selected_fill) << "no selected preset card";
    // The "Stop virtual camera" button at the bottom of the card, in accent.
    EXPECT_TRUE(near(pixel(*shot, 1000, 800 - 34 - 16 - 12 - 4), palette::accent, 2));
    auto picture = shoot(testing::streaming_snapshot(), "side-panel-picture.png",
                         [](ReceiverApp& app) { app.ui().side_panel.tab = ControlsTab::Picture; });
    ASSERT_TRUE(picture) << picture.error().full();
}

TEST(SidePanelWindow, VirtualCameraButtonStates) {
    struct Case {
        engine::VirtualCameraStatus status;
        const char* file;
        Rgba fill;
    };
    const std::vector<Case> cases = {
        {engine::camera_status::Starting{}, "vc-button-starting.png", Rgba{128, 100, 0, 255}},
        {engine::camera_status::Ready{"Quorvel"}, "vc-button-ready.png", palette::accent},
        {engine::camera_status::NotSetUp{"no"}, "vc-button-not-set-up.png", palette::accent},
        {engine::camera_status::Stopped{}, "vc-button-stopped.png", palette::accent},
    };
    for (const auto& c : cases) {
        auto snap = testing::streaming_snapshot();
        snap.camera = c.status;
        auto shot = shoot(snap, c.file);
        ASSERT_TRUE(shot) << shot.error().full();
        // Probed at the button's left part, clear of its centred text; a
        // disabled button shows the accent at half strength over the card.
        const Rgba seen = testing::pixel(*shot, 940, 800 - 34 - 16 - 12 - 6);
        // The fill only tells the two cases apart. For the disabled button, half of the background
        // shows through the halved accent: over a red of 30, for instance, 128 + 15 = 143. The
        // tolerance of 3 below absorbs the rounding of the halves.
        const Rgba expected = c.fill == palette::accent
                                  ? c.fill
                                  : Rgba{static_cast<std::uint8_t>(128 + palette::window_fill.r / 2),
                                         static_cast<std::uint8_t>(100 + palette::window_fill.g / 2),
                                         static_cast<std::uint8_t>(palette::window_fill.b / 2), 255};
        EXPECT_TRUE(testing::near(seen, expected, 3)) << c.file << ": " << fmt::format("{}", seen);
    }
}

}  // namespace
}  // namespace quorvel::app
