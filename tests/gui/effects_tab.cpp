// The Effects tab: its choices as plain functions, a brightness drag through
// the whole frame update (published every changed frame, saved once), and
// the tab under Xvfb with its look cards and picture tiles, looked at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include <imgui_internal.h>

#include "fake_engine.hpp"
#include "gui_driver.hpp"
#include "onboarded_deps.hpp"
#include "panels/effects_tab.hpp"
#include "panels/preview_fit.hpp"
#include "shell/application.hpp"
#include "theme/palette.hpp"
#include "window_fixture.hpp"

namespace quorvel::app {
namespace {

using testing::FakeEngine;
using testing::GuiDriver;

// Checks the tab at three depths: helpers called with literal values, the app driven headless
// frame by frame, and the app photographed in a real window. The slider and drag tests judge by
// what FakeEngine recorded: each effects call carries the effects and a commit flag, false for a
// value published during a drag and true for one to be saved. Between those two a value waits in
// pending_effects, which has to be empty again after the commit. The window test has no such
// record and counts pixels in fixed areas of the screenshot.
TEST(EffectsChoices, SizesFollowTheOutputAspect) {
    struct Case {
        std::uint32_t width, height;
        std::pair<std::uint32_t, std::uint32_t> thumbnail;
    };
    // The width stays 192 and the height is 192 divided by the aspect, rounded: 1080 / 1920 =
    // 0.5625 gives 341.3, so 341. The two extreme rows also meet limits on the height: 192 / 0.1
    // would be 1920 but 768 is expected, and 192 / 1920 = 0.1 comes out as 2.
    const Case cases[] = {
        {1920, 1080, {192, 108}},
        {1080, 1920, {192, 341}},
        {100, 10000, {192, 768}},  // an aspect below 0.1 counts as 0.1
        {1920, 0, {192, 2}},       // a height of 0 counts as 1
        {1280, 720, {192, 108}},
    };
    for (const auto& c : cases) {
        Settings s;
        s.width = c.width;
        s.height = c.height;
        EXPECT_EQ(builtin_thumbnail_size(output_aspect(s)), c.thumbnail) << c.width << "x" << c.height;
    }
    EXPECT_NEAR(output_aspect(Settings{}), 1.7778f, 1e-4f);
    // Cards of the side panel's usual width: 97 wide, 55 (16:9) or 172 (9:16) high pictures.
    EXPECT_FLOAT_EQ(three_card_width(308), 97);
    // The height is the width divided by the aspect, rounded to a whole point: 97 / 1.778 = 54.6
    // gives 55, and 97 / 0.5625 = 172.4 gives 172.
    EXPECT_FLOAT_EQ(look_card_thumbnail_height(97, 16.0f / 9), 55);
    EXPECT_FLOAT_EQ(look_card_thumbnail_height(97, 9.0f / 16), 172);
    // The aspect of 0.01 is raised to 0.1 here too, so the picture is 97 / 0.1 = 970 high rather
    // than 9700.
    EXPECT_FLOAT_EQ(look_card_thumbnail_height(97, 0.01f), 970);
}

TEST(EffectsChoices, ValuesResetAndBackgroundMemory) {
    // The float nearest 0.35 lies slightly below it, so the percentage has to be rounded; cutting
    // off the fraction could show 34.
    EXPECT_EQ(percent_value(0.35f), 35);
    EXPECT_EQ(percent_value(-0.2f), -20);
    EXPECT_EQ(percent_value(1.5f), 150) << "a hand-edited value beyond the range shows as it is";
    // 0.125 is exact in binary, so this is a true tie at 12.5; rounding halves to even would give
    // 12.
    EXPECT_EQ(percent_value(0.125f), 13) << "halves away from zero";
    EXPECT_EQ(percent_value(-0.125f), -13);

    Effects e;
    e.background = Background::Blur{0.3f};
    EXPECT_FALSE(reset_enabled(e)) << "the background plays no part";
    e.contrast = 0.1f;
    EXPECT_TRUE(reset_enabled(e));
    e.look = Look::Fade;
    const Effects reset = reset_effects(e);
    EXPECT_EQ(reset.look, Look::None);
    EXPECT_EQ(reset.contrast, 0);
    EXPECT_EQ(reset.background, e.background);

    // One state runs through all the checks below, so their order matters: each
    // remember_background call changes what a later switch of segment brings back. Segment 0 is
    // Off, 1 is Blur and 2 is Image.
    EffectsTabState tab;
    EXPECT_EQ(background_for_segment(2, tab), Background(Background::Image{"builtin:studio"}))
        << "the first switch to Image in a run";
    EXPECT_EQ(background_for_segment(1, tab), Background(Background::Blur{0.6f}));
    remember_background(tab, Background::Blur{0.25f});
    // Off has no settings worth keeping, and remembering it must leave the blur strength of 0.25
    // alone.
    remember_background(tab, Background::Off{});
    EXPECT_EQ(background_for_segment(1, tab), Background(Background::Blur{0.25f})) << "Blur, Off, Blur";
    remember_background(tab, Background::Image{"builtin:dusk"});
    EXPECT_FALSE(tab.own_picture_path);
    remember_background(tab, Background::Image{"/home/me/beach.png"});
    EXPECT_EQ(tab.own_picture_path, "/home/me/beach.png");
    // A built-in picture replaces what the Image segment returns to, but not own_picture_path, so
    // the user's own file can still be offered.
    remember_background(tab, Background::Image{"builtin:mint"});
    EXPECT_EQ(tab.own_picture_path, "/home/me/beach.png") << "kept for the run";
    EXPECT_EQ(background_for_segment(2, tab), Background(Background::Image{"builtin:mint"}));
    remember_background(tab, Background::Image{"built"});
    EXPECT_EQ(tab.own_picture_path, "built") << "shorter than the prefix: a file";
    EXPECT_EQ(background_segment(Background::Off{}), 0u);
    EXPECT_EQ(background_segment(Background::Image{"x"}), 2u);
}

TEST(EffectsChoices, SliderRulePublishesDragsAndCommitsOnce) {
    FakeEngine engine;
    Effects current, edited;
    edited.brightness = 0.1f;
    // Carries the unsaved value from one call to the next: set while a drag publishes, cleared by
    // the commit.
    std::optional<Effects> pending;
    const SliderEvent drag{.changed = true, .dragging = true};
    const SliderEvent idle{};
    apply_effects_sliders(std::array{drag, idle, idle, idle}, edited, current, pending, engine);
    EXPECT_EQ(pending, edited);
    // Held still: nothing new, and a dragged value equal to the current one is not sent again.
    apply_effects_sliders(std::array{drag, idle, idle, idle}, edited, edited, pending, engine);
    // Edited and current are equal here, so only drag_ended can cause this save. Without it the
    // last published value of a drag would never be committed.
    apply_effects_sliders(std::array{SliderEvent{.drag_ended = true}, idle, idle, idle}, edited, edited, pending,
                          engine);
    EXPECT_FALSE(pending);
    // The keyboard changes without a drag: saved at once.
    apply_effects_sliders(std::array{idle, SliderEvent{.changed = true}, idle, idle}, edited, current, pending,
                          engine);
    const auto calls = engine.effects_calls();
    // Four calls of the rule give three engine calls; the second one, held still, sends nothing.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[0].commit);
    EXPECT_TRUE(calls[1].commit) << "a drag ending on an unchanged value still saves";
    EXPECT_TRUE(calls[2].commit);
}

TEST(EffectsTabDrawn, ABrightnessDragIsPublishedEachFrameAndSavedOnce) {
    GuiDriver driver;
    auto engine = std::make_shared<FakeEngine>();
    auto shell = std::make_shared<WindowShell>();
    CreationContext context{driver.context(), nullptr, 0, shell, 1.0f, "app.quorvel.Receiver.test"};
    auto app = create_app(context, testing::onboarded_deps(engine, false));
    // The tab is chosen before the first frame, so the sliders are already drawn when their tracks
    // are measured.
    app->ui().side_panel.tab = ControlsTab::Effects;
    const auto step = [&] {
        driver.frame([&] {
            FrameInput input;
            app->update(input);
        });
    };
    // ImGui settles window sizes and positions over the first frames, so the tracks are measured
    // only after two of them.
    step();
    step();
    EXPECT_TRUE(app->ui().effects_tab.shown || engine->effects_calls().empty());
    // The four adjustment tracks, top to bottom (taller bands are not tracks); Brightness first, on -100..100.
    auto tracks = driver.colour_bands(to_imgui(palette::track_fill));
    std::erase_if(tracks, [](const ImRect& r) { return r.GetHeight() > 8; });
    ASSERT_EQ(tracks.size(), 4u);
    const float x0 = tracks[0].Min.x, x1 = tracks[0].Max.x, cy = tracks[0].GetCenter().y;
    // Maps a value on -100..100 to a point along the track: 0 is the middle, and 35 lies (35 +
    // 100) / 200 = 0.675 of the way across.
    const auto x_of = [&](double v) { return x0 + static_cast<float>((v + 100) / 200) * (x1 - x0); };
    // The pointer rests on the track for a frame before the press, so that ImGui sees it hovered.
    // It stands at 0, the brightness at the start, so the press itself changes nothing and adds no
    // call to the count.
    driver.move_mouse(ImVec2(x_of(0), cy));
    step();
    driver.mouse_button(true);
    step();
    // The repeated 20 is a frame with the button held and no change, so four moves make three
    // publications.
    for (double v : {10.0, 20.0, 20.0, 35.0}) {
        driver.move_mouse(ImVec2(x_of(v), cy));
        step();
    }
    auto calls = engine->effects_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const auto& c) { return c.commit; }))
        << "nothing saved during the drag";
    EXPECT_EQ(calls.size(), 3u) << "one publication per changed frame";
    EXPECT_FLOAT_EQ(calls.back().effects.brightness, 0.35f);
    ASSERT_TRUE(app->ui().effects_tab.pending_effects);
    driver.mouse_button(false);
    step();
    step();
    step();
    // The list is a copy, so it is fetched again. Two idle frames follow the one that sees the
    // release, to show that the save isn't repeated.
    calls = engine->effects_calls();
    const auto commits = std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.commit; });
    EXPECT_EQ(commits, 1) << "saved once, at the release";
    EXPECT_FLOAT_EQ(calls.back().effects.brightness, 0.35f);
    EXPECT_FALSE(app->ui().effects_tab.pending_effects);

    // A drag whose end the tab never sees: the frame update saves what was left pending.
    driver.move_mouse(ImVec2(x_of(35), cy));
    step();
    driver.mouse_button(true);
    step();
    driver.move_mouse(ImVec2(x_of(50), cy));
    step();
    // The button is still down when the tab changes, so the sliders are no longer drawn and can't
    // report the end of the drag. The value must then be committed from pending_effects by the
    // frame update.
    app->ui().side_panel.tab = ControlsTab::Video;
    step();
    calls = engine->effects_calls();
    EXPECT_TRUE(calls.back().commit);
    // The tolerance leaves room for a difference of one percent in where the pointer lands.
    EXPECT_NEAR(calls.back().effects.brightness, 0.5f, 0.011f) << "the value of the cut-off drag";
    EXPECT_FALSE(app->ui().effects_tab.pending_effects);
    driver.mouse_button(false);
    step();
}

// --- Under Xvfb ---------------------------------------------------------------

TEST(EffectsTabWindow, LookCardsAndPictureTiles) {
    // Builds a fresh engine and fresh settings on each call, because the two screenshots are
    // separate runs of the app.
    const auto deps = [] {
        auto engine = std::make_shared<FakeEngine>();
        // A colourful look frame: luma across, both chroma planes down.
        constexpr std::size_t w = 160, h = 90;
        std::vector<std::uint8_t> yuy2(w * h * 2);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; x += 2) {
                // YUY2 stores two pixels in four bytes, Y0 U Y1 V, hence the step of 2 in x and
                // the even start. Luma runs from 40 to 198, U from 60 to 193 and V from 200 down
                // to 66, so no value overflows its byte.
                std::uint8_t* p = &yuy2[(y * w + x) * 2];
                p[0] = p[2] = static_cast<std::uint8_t>(40 + x);
                p[1] = static_cast<std::uint8_t>(60 + y * 1.5);
                p[3] = static_cast<std::uint8_t>(200 - y * 1.5);
            }
        engine->preview()->set_look_preview(w, h, std::move(yuy2));
        AppDeps d = testing::onboarded_deps(engine, true);
        d.load_settings = [] {
            Settings s;
            s.onboarded = true;
            s.effects.look = Look::Cool;
            s.effects.background = Background::Image{"builtin:ocean"};
            return s;
        };
        return d;
    };
    const auto prepare = [](ReceiverApp& app) {
        app.ui().side_panel.tab = ControlsTab::Effects;
        app.ui().effects_tab.own_picture_path = "/home/me/beach.png";
    };
    auto top = testing::screenshot_app(deps(), 5, testing::screenshot_dir() / "effects-tab.png", prepare);
    ASSERT_TRUE(top) << top.error().full();
    // The selected "Cool" card (third in the first row) has its 2-point accent outline.
    int accent = 0;
    for (int y = 150; y < 215; ++y)
        for (int x = 1136; x < 1240; ++x) accent += testing::near(testing::pixel(*top, x, y), palette::accent, 8);
    // Such an outline covers about 2 * (96 + 52) * 2 = 592 pixels. The lower bound of 200 allows
    // for rounded corners and blended edges that miss the colour tolerance.
    EXPECT_GT(accent, 200) << "a 2-point outline around a 96 x 52 picture";
    int other = 0;  // and the unselected "Warm" card has none
    // The area ends at x = 1133, short of the Cool card's area at 1136, so that card's outline
    // can't be counted here.
    for (int y = 150; y < 215; ++y)
        for (int x = 1034; x < 1134; ++x) other += testing::near(testing::pixel(*top, x, y), palette::accent, 8);
    EXPECT_EQ(other, 0);
    // Scrolled to the end of the tab: the picture tiles with the built-in pictures.
    const auto to_the_end = [](std::uint64_t) {
        // The scroll area is found by part of its name, as ImGui adds the parent's name and an id
        // to a child window's. ScrollMax is from the last layout; aiming 1000 beyond it covers
        // content that grows, and ImGui clamps the target to the real end.
        for (ImGuiWindow* window : GImGui->Windows)
            if (std::string_view(window->Name).find("##tab-body") != std::string_view::npos)
                ImGui::SetScrollY(window, window->ScrollMax.y + 1000);
    };
    auto end = testing::screenshot_app(deps(), 6, testing::screenshot_dir() / "effects-tab-pictures.png", prepare,
                                       to_the_end);
    ASSERT_TRUE(end) << end.error().full();
    // Built-in tiles are pictures, not the empty placeholder: many distinct colours in the tile rows.
    int lit = 0;
    for (int y = 300; y < 600; y += 3)
        for (int x = 935; x < 1230; x += 3) {
            const Rgba p = testing::pixel(*end, x, y);
            // Counts a sample as lit when its channels add up to more than 200, about 67 each. The
            // grid has 100 by 99 samples, so 500 is roughly a twentieth of them.
            lit += p.r + p.g + p.b > 200;
        }
    EXPECT_GT(lit, 500) << "no picture tiles drawn";
}

}  // namespace
}  // namespace quorvel::app
