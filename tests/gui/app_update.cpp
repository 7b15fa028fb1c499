// The frame update's orchestration, headless against the fake engine: the
// focus ring's mode and drawing, the commit of effect edits, the guide's
// offer and close rules, which pairing dialog shows and what dismissing a
// dialog does, Apply, and the preview upload per frame id.

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "fake_engine.hpp"
#include "gui_driver.hpp"
#include "media/video/preview_slot.hpp"
#include "onboarded_deps.hpp"
#include "shell/application.hpp"
#include "shell/screenshot.hpp"
#include "theme/focus_chain.hpp"
#include "theme/focus_ring.hpp"
#include "theme/modal_host.hpp"
#include "theme/palette.hpp"
#include "window_fixture.hpp"

namespace quorvel::app {
namespace {

using testing::FakeEngine;
using testing::GuiDriver;

// Counts whole-string matches: an operation recorded with an argument, such as "connect_to
// LookForPhone", is not found under "connect_to" alone.
std::size_t count(const std::vector<std::string>& operations, const std::string& name) {
    return static_cast<std::size_t>(std::count(operations.begin(), operations.end(), name));
}

engine::pairing_view::Qr qr_offer() { return {"quorvel://pair?v=2", std::chrono::seconds(200)}; }

// Without a code the pairing is under way but there is nothing to show yet; finished means the
// code has served its purpose. The code dialog needs a code and an unfinished state.
engine::pairing_view::Code code_pairing(std::optional<std::string> code, bool finished = false) {
    engine::pairing_view::Code view;
    view.phone_name = "Pixel";
    view.state.code = std::move(code);
    view.state.finished = finished;
    return view;
}

// Runs the application object without a window: driver_ provides the ImGui context and the frames,
// engine_ plays the engine and records the operations asked of it. driver_ is declared before app_
// and so outlives it, which matters because the application is created with the driver's context.
class AppUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the guide from opening by itself at start; tests that need it set guide.open by
        // hand.
        loaded_.onboarded = true;
        app_ = build();
    }

    std::unique_ptr<ReceiverApp> build() {
        AppDeps deps;
        deps.load_settings = [this] { return loaded_; };
        // Copies the loaded settings into the fake's snapshot, as the application and the tests
        // read the applied settings from there. The same engine_ is handed out, so a test can
        // prepare it and inspect it from outside.
        deps.start_engine = [this](const Settings& settings) -> std::shared_ptr<engine::EngineApi> {
            set([&](engine::EngineSnapshot& s) { s.settings = settings; });
            return engine_;
        };
        deps.arguments = {"quorvel-app"};
        deps.upload_textures = false;  // no GPU here
        shell_ = std::make_shared<WindowShell>();
        CreationContext context{driver_.context(), nullptr, 0, shell_, 1.0f, "app.quorvel.Receiver.test"};
        return create_app(context, std::move(deps));
    }

    // Changes part of the snapshot: the current one is copied, edited and put back whole, so
    // fields the callback leaves alone keep their values from earlier in the test.
    void set(const std::function<void(engine::EngineSnapshot&)>& change) {
        engine::EngineSnapshot snapshot = engine_->snapshot();
        change(snapshot);
        engine_->set_snapshot(std::move(snapshot));
    }

    // One frame with the given window-level input. FrameInput is passed by hand here, separate
    // from the key and mouse state that ImGui keeps.
    void step(FrameInput input = {}) {
        driver_.frame([&] { app_->update(input); });
    }
    // The frame body handed to the driver's key() and click(). Its FrameInput stays empty, so
    // those presses can reach the application only through ImGui's own input state.
    std::function<void()> draw() {
        return [this] {
            FrameInput input;
            app_->update(input);
        };
    }
    UiState& ui() { return app_->ui(); }
    std::vector<std::string> operations() const { return engine_->operations(); }

    GuiDriver driver_;
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    Settings loaded_;
    std::shared_ptr<WindowShell> shell_;
    std::unique_ptr<ReceiverApp> app_;
};

// A point far from the centred dialogs, and the centre of the screen.
const ImVec2 outside(20, 400);
const ImVec2 centre(640, 400);

TEST_F(AppUpdate, TabTurnsTheRingOnAndAnyPointerPressTurnsItOff) {
    struct Frame {
        bool tab, pointer, ring_after;
    };
    // The rows are consecutive frames of one run, not separate cases: ring_after depends on the
    // rows above. Row 2 has no input and stays on because row 1 had a Tab; row 6 has Tab and
    // pointer together and goes off although row 5 had switched it on. Reordering the rows changes
    // what is expected.
    const std::vector<Frame> frames = {
        {false, false, false}, {true, false, true},  {false, false, true},  // kept between frames
        {false, true, false},  {true, true, false},                         // both at once: off
        {true, false, true},   {true, true, false},  {false, false, false},
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        FrameInput input;
        input.tab_pressed = frames[i].tab;
        input.pointer_pressed = frames[i].pointer;
        step(input);
        EXPECT_EQ(ui().focus_ring_visible, frames[i].ring_after) << "frame " << i;
    }
}

TEST(InputRecord, PressesBetweenFramesCountOnceAndReleasesNever) {
    InputRecord record;
    FrameInput frame;
    // Releases are recorded as nothing, so letting go of a key that was pressed before recording
    // began cannot switch the ring on.
    record.key(GLFW_KEY_TAB, GLFW_RELEASE);
    record.mouse_button(GLFW_RELEASE);
    record.take_into(frame);
    EXPECT_FALSE(frame.tab_pressed);
    EXPECT_FALSE(frame.pointer_pressed);

    // A press and its release both before the next frame still count.
    record.key(GLFW_KEY_TAB, GLFW_PRESS);
    // The release must not undo the press. Looking at the key's state once per frame would miss
    // this pair entirely, which is why presses are collected as they happen.
    record.key(GLFW_KEY_TAB, GLFW_RELEASE);
    record.mouse_button(GLFW_PRESS);
    record.mouse_button(GLFW_RELEASE);
    record.key(GLFW_KEY_ESCAPE, GLFW_PRESS);
    record.take_into(frame);
    EXPECT_TRUE(frame.tab_pressed);
    EXPECT_TRUE(frame.pointer_pressed);
    EXPECT_TRUE(frame.escape_pressed);
    // The same frame object is reused with its flags still true, so this also shows that take_into
    // writes false over old values and does not merely add new presses.
    record.take_into(frame);
    EXPECT_FALSE(frame.tab_pressed || frame.pointer_pressed || frame.escape_pressed) << "taken once";

    // A repeat counts as a press, so a held Tab keeps reporting. The A key next to it must set
    // none of the flags.
    record.key(GLFW_KEY_TAB, GLFW_REPEAT);  // held down
    record.key(GLFW_KEY_A, GLFW_PRESS);
    record.take_into(frame);
    EXPECT_TRUE(frame.tab_pressed);
    EXPECT_FALSE(frame.pointer_pressed);
}

TEST(FocusRing, StrokeLiesOutsideTheRectangleGrownByTwo) {
    // Worked through for the left edge: 100 grown by 2 is 98, and the middle of a 2-point stroke
    // lying outside that is 97. The stroke then covers 96 to 98, which is 2 to 4 points outside
    // the widget. The right edge mirrors it: 140, 142, 143.
    const FocusRingPath path = focus_ring_path(ImRect(100, 50, 140, 90));
    // A 2-point stroke centred 1 point outside the grown rectangle.
    EXPECT_EQ(path.centre.Min.x, 97);
    EXPECT_EQ(path.centre.Min.y, 47);
    EXPECT_EQ(path.centre.Max.x, 143);
    EXPECT_EQ(path.centre.Max.y, 93);
    EXPECT_EQ(path.radius, 13);
}

TEST_F(AppUpdate, TheRingIsDrawnAroundTheFocusedWidgetOnTopOfEverything) {
    // A widget of a window of its own, focused from the keyboard.
    ImRect button;
    // Draws the probe window and then the application in one ImGui frame. The rectangle is stored
    // again each time, because an auto-resizing window may settle only after its first frame.
    const auto frame = [&](FrameInput input) {
        driver_.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(300, 300));
            ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
            ImGui::Button("focused", ImVec2(80, 40));
            button = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            // Takes the focus only when the button does not have it yet. This has to happen before
            // End(), while the probe is still the current window that SetFocusID is given.
            if (ImGui::GetFocusID() != ImGui::GetItemID()) ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
            ImGui::End();
            app_->update(input);
        });
    };
    const ImU32 accent = to_imgui(palette::accent);
    const auto ring_vertices = [&] {
        // Starts inside out, so the first Add() sets both corners. With no accent vertex the
        // bounds are meaningless, hence the count returned beside them.
        ImRect bounds(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
        std::size_t n = 0;
        for (const ImDrawVert& v : ImGui::GetForegroundDrawList()->VtxBuffer)
            if (v.col == accent) {
                bounds.Add(v.pos);
                ++n;
            }
        return std::pair(n, bounds);
    };
    // The button already holds the focus in these frames, so the check shows that focus alone
    // draws no ring; it takes a Tab.
    frame({});
    frame({});
    EXPECT_EQ(ring_vertices().first, 0u) << "no ring before Tab";

    FrameInput tab;
    tab.tab_pressed = true;
    frame(tab);
    const auto [n, bounds] = ring_vertices();
    ASSERT_GT(n, 0u);
    // The 2-point stroke ends 4 points outside the widget; anti-aliasing
    // adds at most one more.
    for (const float inset : {button.Min.x - bounds.Min.x, button.Min.y - bounds.Min.y, bounds.Max.x - button.Max.x,
                              bounds.Max.y - button.Max.y}) {
        // Measured per side, so a ring that is shifted and not just too large fails as well. The
        // extra 0.01 leaves room for float rounding.
        EXPECT_GE(inset, 4.0f);
        EXPECT_LE(inset, 5.01f);
    }

    FrameInput both = tab;
    both.pointer_pressed = true;
    frame(both);
    EXPECT_EQ(ring_vertices().first, 0u) << "Tab and a click in one frame leave it off";
}

TEST_F(AppUpdate, AnEffectsEditIsSavedOnceAfterTheButtonIsLetGo) {
    // ImGui tracks five mouse buttons, and holding any one of them has to delay the save.
    for (int button = 0; button < 5; ++button) {
        SCOPED_TRACE(button);
        engine_->clear_operations();
        Effects edit;
        edit.brightness = 0.25f;
        ui().effects_tab.pending_effects = edit;
        driver_.mouse_button(true, button);
        for (int i = 0; i < 3; ++i) {
            // The tab itself is not drawn in this test, so its mark is set by hand. The update
            // clears it each frame; without setting it again, the next step would look like the
            // tab had been left and would save early.
            ui().effects_tab.shown = true;  // the tab is drawn while the slider is dragged
            step();
        }
        EXPECT_TRUE(operations().empty()) << "nothing saved during the drag";
        EXPECT_TRUE(ui().effects_tab.pending_effects);
        driver_.mouse_button(false, button);
        ui().effects_tab.shown = true;
        step();
        // A second frame after the release: had the pending edit survived the save, it would be
        // sent again and the list below would hold two entries.
        ui().effects_tab.shown = true;
        step();
        EXPECT_EQ(operations(), std::vector<std::string>{"set_effects commit"});
        EXPECT_FALSE(ui().effects_tab.pending_effects);
        EXPECT_FALSE(ui().effects_tab.shown) << "cleared by the update";
    }

    // Leaving the tab with the button still held saves too.
    engine_->clear_operations();
    ui().effects_tab.pending_effects = Effects{};
    driver_.mouse_button(true, 0);
    // shown stays false here, which stands for the tab having been left. That alone triggers the
    // save, although the button is still down.
    step();
    // Puts the driver's button back up; no frame is run after it, so the save below came from the
    // step with the button held.
    driver_.mouse_button(false, 0);
    EXPECT_EQ(operations(), std::vector<std::string>{"set_effects commit"});
}

TEST_F(AppUpdate, TheGuideWithdrawsOnlyAnOfferItMadeWhenItLeavesThePairingStep) {
    // cancels is the expected number of cancel_pairing calls. A withdrawal needs three things at
    // once: the guide made the offer, the guide is off step 1, and the pairing is still a QR
    // offer.
    struct Case {
        const char* what;
        std::uint64_t step;
        bool made_offer;
        engine::PairingView pairing;
        std::size_t cancels;
    };
    const std::vector<Case> cases = {
        {"own offer, first step", 0, true, qr_offer(), 1},
        {"own offer, third step", 2, true, qr_offer(), 1},
        {"own offer kept on the pairing step", 1, true, qr_offer(), 0},
        {"an offer made elsewhere", 0, false, qr_offer(), 0},
        {"own flag but a code pairing now", 2, true, code_pairing(std::nullopt), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set([&](engine::EngineSnapshot& s) { s.pairing = c.pairing; });
        engine_->clear_operations();
        ui().guide.open = true;
        ui().guide.step = c.step;
        ui().guide.made_offer = c.made_offer;
        step();
        // The second frame checks that a withdrawal is not repeated and that a kept offer stays
        // kept.
        step();
        EXPECT_EQ(count(operations(), "cancel_pairing"), c.cancels);
        // The flag is dropped off the pairing step even when nothing was cancelled: in the last
        // row a code pairing has replaced the offer, so it goes on undisturbed while the guide
        // forgets its claim.
        EXPECT_EQ(ui().guide.made_offer, c.made_offer && c.step == 1);
        EXPECT_TRUE(ui().guide.open);
        EXPECT_EQ(ui().guide.step, c.step);
    }
}

TEST_F(AppUpdate, DismissingTheGuideClosesItWithdrawsItsOfferAndMarksOnboardingOnce) {
    set([](engine::EngineSnapshot& s) {
        s.pairing = qr_offer();
        s.settings.onboarded = false;
    });
    ui().guide.open = true;
    ui().guide.step = 1;
    ui().guide.made_offer = true;
    step();
    EXPECT_TRUE(ModalHost::is_open("##guide"));
    EXPECT_FALSE(ModalHost::is_open("##pair")) << "no pair dialog while the guide is open";
    engine_->clear_operations();

    driver_.key(ImGuiKey_Escape, draw());
    EXPECT_FALSE(ui().guide.open);
    // Back to the first step, so the next opening does not resume in the middle.
    EXPECT_EQ(ui().guide.step, 0u);
    EXPECT_FALSE(ui().guide.made_offer);
    const auto ops = operations();
    EXPECT_EQ(count(ops, "cancel_pairing"), 1u) << "its own offer withdrawn";
    EXPECT_EQ(count(ops, "update_settings"), 1u);
    EXPECT_EQ(count(ops, "apply_settings"), 0u) << "onboarding changes that one field only";
    EXPECT_TRUE(engine_->snapshot().settings.onboarded);
    EXPECT_FALSE(ModalHost::is_open("##guide"));

    // Opened again by the Guide button and dismissed by an outside click:
    // already onboarded, nothing to save; the offer is not the guide's.
    engine_->clear_operations();
    ui().guide.open = true;
    // Draws the guide once before the click, since a click can only fall outside a dialog that is
    // already there.
    step();
    driver_.click(outside, draw());
    EXPECT_FALSE(ui().guide.open);
    EXPECT_TRUE(operations().empty()) << fmt::format("{}", fmt::join(operations(), ", "));
}

TEST_F(AppUpdate, AtMostOnePairingDialogShowsAndOnlyWhenItsRulesSay) {
    struct Case {
        const char* what;
        engine::PairingView pairing;
        bool guide_open;
        bool pair, code;
    };
    // The two dialogs follow different rules. A QR offer shows only while the guide is closed; a
    // code shows with or without the guide, but only while it is known and unfinished.
    const std::vector<Case> cases = {
        {"nothing", engine::pairing_view::None{}, false, false, false},
        {"offer", qr_offer(), false, true, false},
        {"offer under the guide", qr_offer(), true, false, false},
        {"code not known yet", code_pairing(std::nullopt), false, false, false},
        {"code known", code_pairing("123456"), false, false, true},
        {"code over the guide", code_pairing("123456"), true, false, true},
        {"code finished", code_pairing("123456", true), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set([&](engine::EngineSnapshot& s) { s.pairing = c.pairing; });
        ui().guide.open = c.guide_open;
        step();
        // Two frames per row, because the dialogs of the previous row may still have to close
        // while those of this one open.
        step();
        EXPECT_EQ(ModalHost::is_open("##pair"), c.pair);
        EXPECT_EQ(ModalHost::is_open("##code"), c.code);
        EXPECT_EQ(ModalHost::is_open("##guide"), c.guide_open) << "the code dialog never replaces the guide";
    }
    // Checked over all rows together: a dialog that goes away because the pairing changed was not
    // dismissed by the user and must not cancel anything.
    EXPECT_TRUE(operations().empty());
}

TEST_F(AppUpdate, DismissingAPairingDialogCancelsThePairingOnce) {
    struct Case {
        const char* what;
        engine::PairingView pairing;
        const char* dialog;
        bool escape;  // else a click outside
    };
    const std::vector<Case> cases = {
        {"pair dialog, Escape", qr_offer(), "##pair", true},
        {"pair dialog, outside click", qr_offer(), "##pair", false},
        {"code dialog, Escape", code_pairing("123456"), "##code", true},
        {"code dialog, outside click", code_pairing("123456"), "##code", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set([&](engine::EngineSnapshot& s) { s.pairing = c.pairing; });
        step();
        ASSERT_TRUE(ModalHost::is_open(c.dialog));
        engine_->clear_operations();
        // The click inside comes first, so the single cancel_pairing expected below can only stem
        // from the Escape or the click outside.
        driver_.click(centre, draw());
        EXPECT_TRUE(operations().empty()) << "a click inside dismisses nothing";
        if (c.escape)
            driver_.key(ImGuiKey_Escape, draw());
        else
            driver_.click(outside, draw());
        EXPECT_EQ(operations(), std::vector<std::string>{"cancel_pairing"});
        set([](engine::EngineSnapshot& s) { s.pairing = engine::pairing_view::None{}; });
        // With the pairing gone from the snapshot, this frame takes the dialog down, which also
        // gives the next row a clean start.
        step();
        EXPECT_FALSE(ModalHost::is_open(c.dialog));
    }
}

TEST_F(AppUpdate, EscapeOverTheGuideGoesToTheCodeDialogAlone) {
    set([](engine::EngineSnapshot& s) { s.pairing = code_pairing("123456"); });
    ui().guide.open = true;
    ui().guide.step = 1;
    // The guide and the code dialog are open together here, the code dialog on top.
    step();
    step();
    ASSERT_TRUE(ModalHost::is_open("##code"));

    FrameInput escape;
    escape.escape_pressed = true;  // as the window recorded it
    // One frame carries one Escape, and only the topmost dialog may use it. If both did, the guide
    // would close along with the pairing and the user would lose their place in it.
    step(escape);
    EXPECT_EQ(operations(), std::vector<std::string>{"cancel_pairing"});
    EXPECT_TRUE(ui().guide.open) << "the guide below was not dismissed";
    set([](engine::EngineSnapshot& s) { s.pairing = engine::pairing_view::None{}; });
    // Only the code dialog follows the pairing; the guide has its own open flag and is still there
    // underneath.
    step();
    EXPECT_FALSE(ModalHost::is_open("##code"));
    EXPECT_TRUE(ModalHost::is_open("##guide"));

    // Now the guide is the topmost one.
    driver_.click(outside, draw());
    EXPECT_FALSE(ui().guide.open);
}

TEST_F(AppUpdate, APopUpAboveADialogTakesTheEscapeThatClosesIt) {
    // A dialog with a pop-up of its own (a combo list, say) open on top of it.
    ModalHost host;
    // open_popup is used up in the first frame, so the list is not opened again after the Escape
    // closes it. probe_dismissed is rewritten in each frame in which the dialog is drawn, so it
    // tells about the latest one only.
    bool open_popup = true, probe_dismissed = false;
    const auto frame = [&](FrameInput input = {}) {
        driver_.frame([&] {
            if (host.begin("##probe", input)) {
                if (open_popup) {
                    ImGui::OpenPopup("list");
                    open_popup = false;
                }
                if (ImGui::BeginPopup("list")) ImGui::EndPopup();
                // Asked between begin() and end(), after the dialog's own content. finish()
                // follows outside the condition, so it also runs in a frame whose begin() returned
                // false.
                probe_dismissed = host.dismissed();
                host.end();
            }
            host.finish();
        });
    };
    frame();
    // The pop-up opened in the first frame is now established, which the assertion below makes
    // sure of; without it the test would prove nothing.
    frame();
    ASSERT_TRUE(ImGui::IsPopupOpen("list", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
    FrameInput escape;
    escape.escape_pressed = true;
    // Both routes are needed: ImGui reads its own key state to close the list, while the host is
    // told through escape_pressed. ImGui handles the key as a frame starts, so the list may
    // already be gone when dismissed() is asked, and looking only for pop-ups open at that moment
    // would give the Escape to the dialog.
    ImGui::GetIO().KeysDown[ImGuiKey_Escape] = true;  // ImGui closes the list on it
    frame(escape);
    ImGui::GetIO().KeysDown[ImGuiKey_Escape] = false;
    EXPECT_FALSE(probe_dismissed) << "the Escape was the pop-up's";
    // A frame without Escape in between, so the host sees the next one with no pop-up above the
    // dialog.
    frame();
    frame(escape);
    EXPECT_TRUE(probe_dismissed) << "the next Escape is the dialog's";
}

TEST_F(AppUpdate, ApplyKeepsThePhoneUnlessAutomaticConnectionWasJustSwitchedOn) {
    // applied_auto is what the engine runs with, edited_auto what the window holds, and looks
    // whether Apply should start looking for a phone. That happens only for off to on with no
    // session; in the other rows the current target is left alone.
    struct Case {
        const char* what;
        bool applied_auto, edited_auto, session;
        bool looks;
    };
    const std::vector<Case> cases = {
        {"auto-connect off", false, false, false, false},
        {"auto-connect stays on, phone connected", true, true, true, false},
        {"auto-connect stays on, nobody connected", true, true, false, false},
        {"switched on, nobody connected", false, true, false, true},
        {"switched on while a phone streams", false, true, true, false},
        {"switched off", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set([&](engine::EngineSnapshot& s) {
            s.settings.auto_connect = c.applied_auto;
            s.session.reset();
            if (c.session) s.session.emplace();
        });
        engine_->clear_operations();
        // The edit starts as a copy of the applied settings and differs in the capture format in
        // all rows, so Apply has a change to pass on even where automatic connection stays as it
        // was.
        ui().settings_window.edited = engine_->snapshot().settings;
        ui().settings_window.edited.auto_connect = c.edited_auto;
        ui().settings_window.edited.capture_format = CaptureFormat::Mkv;
        app_->apply_edited_settings(engine_->snapshot());
        // The order is compared too: the settings are applied before the engine is told to look.
        std::vector<std::string> expected = {"apply_settings"};
        if (c.looks) expected.push_back("connect_to LookForPhone");
        EXPECT_EQ(operations(), expected);
    }
}

TEST_F(AppUpdate, ApplyKeepsWhatChangedElsewhereWhileTheWindowWasOpen) {
    ui().settings_window.open = true;
    // Taken before the changes below, so this copy is out of date for the look, the scene and the
    // phone by the time Apply runs.
    ui().settings_window.edited = engine_->snapshot().settings;  // the Settings button's copy
    // Meanwhile: a look, a scene and a phone.
    set([](engine::EngineSnapshot& s) {
        s.settings.effects.look = Look::Warm;
        s.settings.scenes[0].reset();
        s.settings.last_phone = "Pixel";
    });
    ui().settings_window.edited.fps = 60;
    // Apply has to merge and not write the copy back whole: fps comes from the window, the other
    // three from the engine's current snapshot. Writing it whole would bring back the old look and
    // scene and forget the phone.
    app_->apply_edited_settings(engine_->snapshot());
    const Settings now = engine_->snapshot().settings;
    EXPECT_EQ(now.fps, 60u);
    EXPECT_EQ(now.effects.look, Look::Warm);
    EXPECT_FALSE(now.scenes[0]);
    EXPECT_EQ(now.last_phone, "Pixel");
    EXPECT_TRUE(ui().settings_window.open) << "Apply leaves the window open";
}

TEST_F(AppUpdate, APreviewFrameIsUploadedOncePerId) {
    const auto slot = engine_->preview();
    step();
    EXPECT_EQ(app_->preview_uploads(), 0u) << "no frame yet";
    // Two pixels by one at four bytes each make 8. Since 0 is a valid id, it cannot also stand for
    // "nothing uploaded yet", or this first frame would be skipped.
    slot->set(2, 1, std::vector<std::uint8_t>(8, 255));  // the first frame's id is 0
    step();
    step();
    EXPECT_EQ(app_->preview_uploads(), 1u);
    slot->set(2, 1, std::vector<std::uint8_t>(8, 0));
    // Same size, new id: the frame is uploaded again, and the second step adds nothing. The
    // counter moves although the fixture turns off real texture uploads.
    step();
    step();
    EXPECT_EQ(app_->preview_uploads(), 2u);
}

// Under Xvfb, with the real window layer: the floating windows, the dialogs
// and the focus ring as they are drawn.

struct Shot {
    RgbaImage image;
    std::optional<ImRect> focused;  // the focus chain's rectangle in the last frame
};

// Runs the real window for `frames` frames on the fake engine; `setup`
// prepares the application object, `at_frame` acts after a drawn frame.
Result<Shot> shoot(std::shared_ptr<FakeEngine> engine, Settings loaded, const std::function<void(ReceiverApp&)>& setup,
                   std::uint64_t frames, const std::string& name,
                   const std::function<void(GLFWwindow*, std::uint64_t)>& at_frame = {}) {
    std::optional<ImRect> focused;
    AppDeps deps = testing::fake_engine_deps(engine, std::move(loaded));
    auto image = testing::capture_window(
        testing::test_window_options(), testing::app_maker(std::move(deps), setup),
        [&](std::uint64_t frame) {
            // Called after a drawn frame, so input sent from here takes effect in the next frame
            // at the earliest. The current GLFW context is the window under test.
            if (at_frame) at_frame(glfwGetCurrentContext(), frame);
            if (frame < frames) return true;
            // Read in the last callback, so the rectangle belongs to the same layout as the
            // captured picture.
            focused = focused_rect();
            return false;
        },
        testing::screenshot_dir() / name);
    if (!image) return fail(image.error());
    return Shot{std::move(*image), focused};
}

using testing::near;
using testing::pixel;

// The left and right outline columns of a window frame crossing row `y`.
std::pair<int, int> frame_edges(const RgbaImage& image, int y, int from, int to) {
    // -1 stands for an edge that was not found, so a missing window gives a pair that matches no
    // expected one.
    int left = -1, right = -1;
    for (int x = from; x < to; ++x) {
        if (!near(pixel(image, x, y), palette::line, 3)) continue;
        // A line-coloured column counts as an edge only with window fill two pixels further in,
        // which rules out lines lying on other backgrounds. The first match wins on the left and
        // the last on the right, so matching lines inside the window do not move the result.
        // Callers keep the range at least two pixels away from the image's sides.
        if (left < 0 && near(pixel(image, x + 2, y), palette::window_fill, 3)) left = x;
        if (near(pixel(image, x - 2, y), palette::window_fill, 3)) right = x;
    }
    return {left, right};
}

TEST(AppUpdateWindow, SettingsAndLicencesWindowsFloatInTheirFrames) {
    auto engine = std::make_shared<FakeEngine>();
    Settings loaded;
    loaded.onboarded = true;
    // On a screen 1280 wide, a centred window of 400 starts at (1280 - 400) / 2 = 440 and its last
    // column is 839. For the 620 wide window below, the same sum gives 330 and 949.
    auto settings = shoot(engine, loaded, [](ReceiverApp& app) { app.ui().settings_window.open = true; }, 6, "settings-window.png");
    ASSERT_TRUE(settings) << settings.error().full();
    // 400 wide and centred, outlined in `line`, filled with `window_fill`.
    // On the title row: the content below is taller than the screen, and its scroll bar covers the right edge.
    EXPECT_EQ(frame_edges(settings->image, 30, 300, 980), std::pair(440, 839));
    EXPECT_TRUE(near(pixel(settings->image, 640, 400), palette::window_fill, 2));
    EXPECT_TRUE(near(pixel(settings->image, 8, 700), palette::panel_fill, 1)) << "nothing is dimmed behind a window";

    auto both = shoot(engine, loaded, [](ReceiverApp& app) {
        app.ui().settings_window.open = true;
        app.ui().licences.open = true;
    }, 6, "licences-window.png");
    ASSERT_TRUE(both) << both.error().full();
    // 620 x 520 at first, centred, above the Settings window that opened it.
    EXPECT_EQ(frame_edges(both->image, 400, 300, 980), std::pair(330, 949));
    // A second row well below the first. Centred on row 400 with a height of 520, the window
    // reaches down to about row 660, so 600 must still lie inside it.
    EXPECT_EQ(frame_edges(both->image, 600, 300, 980), std::pair(330, 949));
}

TEST(AppUpdateWindow, TheGuideDimsTheWindowAndTheCodeDialogStandsAboveIt) {
    auto engine = std::make_shared<FakeEngine>();
    engine::EngineSnapshot snapshot;
    // The pairing is in place before the application starts, so the guide and the code dialog are
    // both due from the beginning.
    snapshot.pairing = code_pairing("123456");
    engine->set_snapshot(snapshot);
    Settings loaded;
    loaded.onboarded = false;  // the guide opens at start
    auto shot = shoot(engine, loaded, {}, 30, "guide-and-code-dialog.png");
    ASSERT_TRUE(shot) << shot.error().full();
    // Behind the dialogs the window is darkened to half.
    EXPECT_TRUE(near(pixel(shot->image, 8, 700), rgb(7, 7, 8), 1))
        << fmt::format("{}", pixel(shot->image, 8, 700));
    // The middle keeps the full window fill: the dimming lies behind the topmost dialog and not
    // over it.
    EXPECT_TRUE(near(pixel(shot->image, 640, 400), palette::window_fill, 2));
    EXPECT_TRUE(engine->operations().empty()) << "neither dialog was dismissed";
}

TEST(AppUpdateWindow, TabDrawsTheRingAroundTheFirstWidgetAndAClickTakesItAway) {
    auto engine = std::make_shared<FakeEngine>();
    Settings loaded;
    loaded.onboarded = true;
    // The window's own key and button callbacks, as GLFW would call them.
    const auto key = [](GLFWwindow* w, int k, int action) {
        // GLFW has no getter for callbacks; setting one returns the previous. So it is swapped out
        // for a moment and put straight back, then called directly, which takes the event through
        // the window's real handler without a physical key.
        GLFWkeyfun installed = glfwSetKeyCallback(w, nullptr);
        glfwSetKeyCallback(w, installed);
        installed(w, k, glfwGetKeyScancode(k), action, 0);
    };
    auto shot = shoot(engine, loaded, {}, 6, "focus-ring.png", [&](GLFWwindow* w, std::uint64_t frame) {
        // Pressed after frame 3 is drawn, so the ring can show from frame 4 on, in time for the
        // picture at frame 6.
        if (frame == 3) key(w, GLFW_KEY_TAB, GLFW_PRESS);
        if (frame == 4) key(w, GLFW_KEY_TAB, GLFW_RELEASE);
    });
    ASSERT_TRUE(shot) << shot.error().full();
    ASSERT_TRUE(shot->focused) << "Tab focused no widget";
    const ImRect r = *shot->focused;
    // Halfway down the widget, where the ring's sides are straight and its rounded corners play no
    // part.
    const int y = static_cast<int>((r.Min.y + r.Max.y) / 2);
    // The stroke lies 2 to 4 points outside the widget; inside the gap, not.
    EXPECT_TRUE(near(pixel(shot->image, static_cast<int>(r.Min.x) - 4, y), palette::accent, 40))
        << fmt::format("{}", pixel(shot->image, static_cast<int>(r.Min.x) - 4, y));
    // The offsets differ because a pixel column is named by its left side. For a widget from 100
    // to 140 the stroke covers 96 to 98 and 142 to 144, so columns 96 and 97 on the left, 142 and
    // 143 on the right: Min - 4 and Max + 3 are the outermost ones.
    EXPECT_TRUE(near(pixel(shot->image, static_cast<int>(r.Max.x) + 3, y), palette::accent, 40));
    // This column is in the 2-point gap between widget and stroke. The wider tolerance makes the
    // check stricter here, as even a faint accent tint would fail it.
    EXPECT_FALSE(near(pixel(shot->image, static_cast<int>(r.Min.x) - 1, y), palette::accent, 60));

    // A pointer press in the frame after the Tab: the ring is gone.
    const auto button = [](GLFWwindow* w, int action) {
        GLFWmousebuttonfun installed = glfwSetMouseButtonCallback(w, nullptr);
        glfwSetMouseButtonCallback(w, installed);
        installed(w, GLFW_MOUSE_BUTTON_LEFT, action, 0);
    };
    // The same run with a click added and one more frame, so the rectangle and row measured in the
    // first run still point at the place where the ring would be.
    auto clicked = shoot(engine, loaded, {}, 7, "focus-ring-clicked.png", [&](GLFWwindow* w, std::uint64_t frame) {
        if (frame == 3) key(w, GLFW_KEY_TAB, GLFW_PRESS);
        if (frame == 4) key(w, GLFW_KEY_TAB, GLFW_RELEASE);
        if (frame == 5) {  // shorter than a frame: pressed and let go before the next one
            button(w, GLFW_PRESS);
            button(w, GLFW_RELEASE);
        }
    });
    ASSERT_TRUE(clicked) << clicked.error().full();
    // The same column that held the accent in the first picture, now without it.
    EXPECT_FALSE(near(pixel(clicked->image, static_cast<int>(r.Min.x) - 4, y), palette::accent, 40));
}

}  // namespace
}  // namespace quorvel::app
