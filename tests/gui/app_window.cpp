// The application object and its window: construction from its
// dependencies, the top bar's ends, close and start-minimized handling,
// headless through the frame driver; then the real window under Xvfb,
// looked at through a screenshot and raised through the hand-over socket.

#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>

#include <atomic>
#include <thread>

#include "eventually.hpp"
#include "fake_engine.hpp"
#include "fixed_measurer.hpp"
#include "gui_driver.hpp"
#include "log_capture.hpp"
#include "panels/top_bar.hpp"
#include "shell/application.hpp"
#include "shell/instance_socket.hpp"
#include "stall.hpp"
#include "temp_dir.hpp"
#include "window_fixture.hpp"
#include "x11_probe.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;
using testing::GuiDriver;

// The promise is fulfilled before the function returns, so the future is ready at the first look
// and no thread is needed. An empty failure means the icon came up; a text is the reason it did
// not. The future keeps the shared state alive after the local promise is gone.
std::future<TraySetupResult> tray_answer(std::optional<std::string> failure) {
    std::promise<TraySetupResult> p;
    p.set_value(TraySetupResult{std::move(failure)});
    return p.get_future();
}

// A user who has been through the guide, so no dialog covers the window.
Settings onboarded_settings() {
    Settings settings;
    settings.onboarded = true;
    return settings;
}

// Builds the app's dependencies from values a test can change. The lambdas for the settings, the
// engine and the tray capture this, so a Harness must outlive the apps built from it. The
// autostart lambda holds its own shared pointer instead.
struct Harness {
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    Settings loaded = onboarded_settings();
    // The autostart entry, read on the app's workers: counted and answered
    // across threads, stalled until released while `stall` is set, and
    // shared with the reads, which may outlive an app the test dropped.
    struct Autostart {
        std::atomic<int> reads{0};
        std::atomic<bool> on{false};
        // A plain pointer that the workers copy, unlike the atomics beside it, so a test sets it
        // only while no read is running: before the app is built, or once the previous answer has
        // shown up in the UI.
        std::shared_ptr<testing::Stall> stall;
    };
    std::shared_ptr<Autostart> autostart = std::make_shared<Autostart>();
    // The outer level decides, when deps() is called, whether start_tray is set at all. The inner
    // one is the answer, read later when the app calls start_tray: empty for an icon that came up,
    // a text for one that failed.
    std::optional<std::optional<std::string>> tray;  // none: no tray thread at all
    std::vector<std::string> arguments = {"quorvel-app"};

    AppDeps deps(bool gpu) {
        AppDeps d;
        d.load_settings = [this] { return loaded; };
        d.start_engine = [this](const Settings& s) -> std::shared_ptr<engine::EngineApi> {
            // The loaded settings go into the fake's snapshot before the engine is handed over,
            // because pressing the settings button copies from the snapshot and not from what
            // load_settings returned.
            auto snap = engine->snapshot();
            snap.settings = s;
            engine->set_snapshot(snap);
            return engine;
        };
        if (tray)
            d.start_tray = [this](std::shared_ptr<engine::EngineApi>, WindowControl) { return tray_answer(*tray); };
        d.autostart_enabled = [entry = autostart] {
            // The stall is held before the count and the load. So reads counts only reads that
            // were let go, and a value stored in on during the stall is the one returned. The
            // local copy keeps the stall alive while a thread waits in it.
            if (const auto stall = entry->stall) stall->hold();
            ++entry->reads;
            return entry->on.load();
        };
        d.arguments = arguments;
        d.upload_textures = gpu;
        return d;
    }
};

// The bar spans x 16 to 1264 and is 56 high, and each item is centred in that height: the 28-point
// logo at (56 - 28) / 2 = 14, the 40-point buttons at (56 - 40) / 2 = 8. A measurer with a fixed
// width keeps the numbers independent of a font.
TEST(TopBarLayout, LogoNameAndButtonsSitWhereTheBarSays) {
    const testing::FixedMeasurer measure(7);
    const ImVec2 min(16, 0), max(1264, 56);
    const TopBarLayout with_logo = top_bar_layout(min, max, true, measure);
    ASSERT_TRUE(with_logo.logo);
    EXPECT_EQ(with_logo.logo->x, 16);
    EXPECT_EQ(with_logo.logo->y, 14);
    EXPECT_EQ(with_logo.name.x, 16 + 28 + 8);
    EXPECT_EQ(with_logo.name.y, 28 - 8) << "16-point name centred in the 56-point bar";
    EXPECT_EQ(with_logo.settings.x, 1264 - 40);
    EXPECT_EQ(with_logo.settings.y, 8);
    EXPECT_EQ(with_logo.guide_size.x, 5 * 7 + 2 * 14) << "text plus button padding";
    EXPECT_EQ(with_logo.guide_size.y, 40);
    // The right end is laid out from the edge inwards: settings takes 40 points, then a gap of 8,
    // then the guide button of 5 * 7 + 2 * 14 = 63, which puts its left edge at 1153.
    EXPECT_EQ(with_logo.guide.x, 1264 - 40 - 8 - 63);

    const TopBarLayout without_logo = top_bar_layout(min, max, false, measure);
    EXPECT_FALSE(without_logo.logo);
    EXPECT_EQ(without_logo.name.x, 16) << "the name stands at the left edge";
}

// Calls the press handlers directly, without a frame. The edited width is set to 640 before each
// settings press, so finding 1280 afterwards shows that opening and closing both overwrite the
// copy from the snapshot.
TEST(TopBarButtons, SettingsToggleRefillsTheCopyAndGuideRestarts) {
    UiState ui;
    engine::EngineSnapshot snapshot;
    snapshot.settings.width = 1280;
    ui.settings_window.edited.width = 640;  // unsaved edits are replaced
    press_settings(ui, snapshot);
    EXPECT_TRUE(ui.settings_window.open);
    EXPECT_EQ(ui.settings_window.edited, snapshot.settings);
    ui.settings_window.edited.width = 640;
    press_settings(ui, snapshot);
    EXPECT_FALSE(ui.settings_window.open) << "a second press closes the window";
    EXPECT_EQ(ui.settings_window.edited.width, 1280u) << "and still refills the copy";

    ui.guide.open = false;
    // A step other than 0 is needed here, or the check below could not tell a restarted guide from
    // an untouched one.
    ui.guide.step = 2;
    press_guide(ui);
    EXPECT_TRUE(ui.guide.open);
    EXPECT_EQ(ui.guide.step, 0u);
}

class HeadlessApp : public ::testing::Test {
protected:
    // Each call makes a new shell, so shell_ belongs to the app built last, even while an earlier
    // app is still alive. The harness is read here, so changes to its settings, tray or arguments
    // must come before the call.
    std::unique_ptr<ReceiverApp> build() {
        shell_ = std::make_shared<WindowShell>();
        CreationContext context{driver_.context(), nullptr, 0, shell_, 1.0f, "app.quorvel.Receiver.test"};
        return create_app(context, harness_.deps(false));
    }
    // One frame of the update.
    void step(ReceiverApp& app, bool close = false, FrameInput* out = nullptr) {
        // The update takes the input by reference and may set cancel_close in it. The copy to out
        // is made after the frame, so a caller that asks for a close can read the decision.
        FrameInput input{close, false};
        driver_.frame([&] { app.update(input); });
        if (out) *out = input;
    }
    // Uses the same bar rectangle as the layout test. The button starts at (1224, 8) and is 40
    // points square, so adding 20 both ways gives its centre, (1244, 28). The logo flag does not
    // matter, since it only moves the left end.
    static ImVec2 settings_button() {
        const TopBarLayout layout = top_bar_layout(ImVec2(16, 0), ImVec2(1264, 56), false, FontMeasurer());
        return ImVec2(layout.settings.x + 20, layout.settings.y + 20);
    }
    void click_settings(ReceiverApp& app) {
        // The driver needs a draw callback because a click is spread over frames. A click
        // therefore also runs app updates, which matters to tests that count frames.
        driver_.click(settings_button(), [&] {
            FrameInput input;
            app.update(input);
        });
    }
    GuiDriver driver_;
    Harness harness_;
    std::shared_ptr<WindowShell> shell_;
};

TEST_F(HeadlessApp, ConstructionReadsSettingsTrayArgumentsAndAutostart) {
    harness_.loaded.onboarded = false;
    harness_.loaded.close_to_tray = true;
    harness_.autostart->on = true;
    auto app = build();
    EXPECT_TRUE(app->ui().guide.open) << "not onboarded: the guide opens";
    EXPECT_EQ(app->ui().guide.step, 0u);
    EXPECT_EQ(app->ui().settings_window.edited, harness_.loaded);
    // Each try steps the app, because a finished read reaches the UI only through an update.
    // Waiting without drawing frames would never see the switch change.
    EXPECT_TRUE(testing::eventually([&] {
        step(*app);
        return app->ui().settings_window.autostart_on;
    })) << "the autostart state comes in a frame after its read";
    EXPECT_FALSE(app->tray_available());
    EXPECT_EQ(app->logo(), nullptr);

    harness_.loaded.onboarded = true;
    // The second build checks the other branch with the same harness. The temporary app lives
    // until the end of the statement, so the reference from ui() is still good when open is read.
    EXPECT_FALSE(build()->ui().guide.open);
}

TEST_F(HeadlessApp, TrayStartsAfterTheFirstFrameAndItsAnswerDecidesAvailability) {
    testing::LogCapture log("quorvel_app::tray");
    // The tray thread starts only once the first frame has been drawn: its
    // libraries' loading would slow the window's.
    int started = 0;
    AppDeps counted = harness_.deps(false);
    counted.start_tray = [&started](std::shared_ptr<engine::EngineApi>, WindowControl) {
        ++started;
        return tray_answer(std::nullopt);
    };
    auto shell = std::make_shared<WindowShell>();
    CreationContext context{driver_.context(), nullptr, 0, shell, 1.0f, "app.quorvel.Receiver.test"};
    auto app = create_app(context, std::move(counted));
    step(*app);
    EXPECT_EQ(started, 0) << "the first frame";
    EXPECT_FALSE(app->tray_available());
    step(*app);
    step(*app);
    EXPECT_EQ(started, 1) << "once";
    EXPECT_TRUE(app->tray_available());

    // Answers, taken in the frame after the first.
    const auto answered = [&](std::unique_ptr<ReceiverApp> built) {
        step(*built);
        step(*built);
        return built->tray_available();
    };
    harness_.tray = std::optional<std::string>{};
    EXPECT_TRUE(answered(build()));
    harness_.tray = std::optional<std::string>{"logo did not load"};
    EXPECT_FALSE(answered(build()));
    EXPECT_EQ(log.count_containing("no tray icon: logo did not load"), 1u);

    // A tray thread that ends without answering.
    Harness silent;
    AppDeps dropped = silent.deps(false);
    dropped.start_tray = [](std::shared_ptr<engine::EngineApi>, WindowControl) {
        std::promise<TraySetupResult> p;
        // Destroying the local promise without a value stores a broken_promise error in the shared
        // state. The future is then ready but throws on get, which the app has to count as no
        // tray.
        return p.get_future();  // broken at once
    };
    EXPECT_FALSE(answered(create_app(context, std::move(dropped))));
    // Counts the whole capture, not just this case: the one line is the logo failure from above.
    // The successful answers must not have logged to this target either.
    EXPECT_EQ(log.lines().size(), 1u) << "a dropped answer is not logged";
}

TEST_F(HeadlessApp, ATrayThatNeverAnswersCountsAsNoneAtItsDeadline) {
    testing::LogCapture log("quorvel_app::tray");
    // The lambda shares ownership, so the promise stays alive and unanswered. If it were
    // destroyed, the future would turn ready with an error and the deadline would never be tested.
    // get_future may be called only once per promise, which fits a tray that is started once.
    auto never = std::make_shared<std::promise<TraySetupResult>>();
    AppDeps hanging = harness_.deps(false);
    hanging.tray_wait = 50ms;
    hanging.start_tray = [never](std::shared_ptr<engine::EngineApi>, WindowControl) { return never->get_future(); };
    auto shell = std::make_shared<WindowShell>();
    CreationContext context{driver_.context(), nullptr, 0, shell, 1.0f, "app.quorvel.Receiver.test"};
    auto app = create_app(context, std::move(hanging));
    step(*app);
    step(*app);
    EXPECT_EQ(log.count_containing("no tray icon: "), 0u) << "still within its time";
    // A close waits for the answer until the deadline, then closes: no icon
    // could bring the window back.
    FrameInput input;
    // This frame may block in the update for what is left of the 50 ms. Afterwards the tray counts
    // as missing, so the close goes through and the log line appears exactly once.
    step(*app, true, &input);
    EXPECT_FALSE(input.cancel_close);
    EXPECT_FALSE(app->tray_available());
    EXPECT_EQ(log.count_containing("no tray icon: the notification area did not answer in time"), 1u);
}

// A read of the autostart entry that stalls, at start-up and at a press of
// the settings button: the frames go on, the switch shows the last read
// until the new one returns, and presses meanwhile start no second read.
TEST_F(HeadlessApp, AutostartIsReadOnAWorkerAtStartUpAndAtEachSettingsPress) {
    harness_.autostart->on = true;
    const auto starting = std::make_shared<testing::Stall>();
    harness_.autostart->stall = starting;
    auto app = build();
    // Waits until the worker is inside the stall. From here until release the read is certain to
    // be pending, so the three frames that follow run against an unanswered read without depending
    // on timing.
    ASSERT_TRUE(starting->entered(10s)) << "autostart was never read";
    EXPECT_NE(starting->thread(), std::this_thread::get_id()) << "autostart was read on the window's thread";
    for (int i = 0; i < 3; ++i) step(*app);
    EXPECT_FALSE(app->ui().settings_window.autostart_on) << "not known before the read returns";
    starting->release();
    ASSERT_TRUE(testing::eventually([&] {
        step(*app);
        return app->ui().settings_window.autostart_on;
    }));

    // The new value and the new stall are set only after the first answer has reached the UI. The
    // switch therefore still shows true from start-up while the entry already says false, and the
    // two can be told apart.
    harness_.autostart->on = false;
    const auto pressed = std::make_shared<testing::Stall>();
    harness_.autostart->stall = pressed;
    click_settings(*app);
    EXPECT_TRUE(app->ui().settings_window.open);
    ASSERT_TRUE(pressed->entered(10s)) << "the press read nothing";
    EXPECT_NE(pressed->thread(), std::this_thread::get_id()) << "autostart was read on the window's thread";
    for (int i = 0; i < 3; ++i) step(*app);
    EXPECT_TRUE(app->ui().settings_window.autostart_on) << "the switch shows the last read meanwhile";
    // The window is open, so these two presses close it and open it again while the read is held.
    // The stall has recorded one arrival, so neither press started another read.
    click_settings(*app);
    click_settings(*app);
    EXPECT_EQ(pressed->paths().size(), 1u) << "one read at a time";
    pressed->release();
    ASSERT_TRUE(testing::eventually([&] {
        step(*app);
        return !app->ui().settings_window.autostart_on;
    }));
    // One read at start-up and one for the first press. The count is taken after the release,
    // since a read is counted only once it leaves the stall.
    EXPECT_EQ(harness_.autostart->reads, 2);
}

TEST_F(HeadlessApp, TopBarButtonsActOnClicks) {
    auto app = build();
    engine::EngineSnapshot snapshot = harness_.engine->snapshot();
    // Changed after construction, so finding 60 in the edited copy shows that the press takes the
    // engine's current snapshot and not the settings loaded at start-up.
    snapshot.settings.fps = 60;
    harness_.engine->set_snapshot(snapshot);
    const TopBarLayout layout = top_bar_layout(ImVec2(16, 0), ImVec2(1264, 56), false, FontMeasurer());
    const auto draw = [&] {
        FrameInput input;
        app->update(input);
    };
    step(*app);
    driver_.move_mouse(settings_button());
    step(*app);
    step(*app);
    EXPECT_EQ(driver_.cursor(), ImGuiMouseCursor_Hand);
    // A press during a pending read starts no new one. The start-up read has to be over first, or
    // the press below would not bring the count to 2.
    ASSERT_TRUE(testing::eventually([&] { return harness_.autostart->reads == 1; })) << "start-up's read";
    click_settings(*app);
    EXPECT_TRUE(app->ui().settings_window.open);
    EXPECT_EQ(app->ui().settings_window.edited.fps, 60u);
    EXPECT_TRUE(testing::eventually([&] { return harness_.autostart->reads == 2; }));
    click_settings(*app);
    EXPECT_FALSE(app->ui().settings_window.open);

    app->ui().guide.open = false;
    app->ui().guide.step = 1;
    driver_.click(ImVec2(layout.guide.x + 10, layout.guide.y + 20), draw);
    EXPECT_TRUE(app->ui().guide.open);
    EXPECT_EQ(app->ui().guide.step, 0u);
    EXPECT_TRUE(harness_.engine->operations().empty()) << "neither button talks to the engine";
}

TEST_F(HeadlessApp, CloseHidesOnlyWithATrayAndTheSetting) {
    struct Case {
        bool tray;
        bool close_to_tray;
        bool hides;
    };
    // Only the first case has both a tray and the setting, and only there is the close cancelled,
    // the shell marked hidden and one command queued. The other two each lack one condition and
    // must close with no command.
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(::testing::Message() << c.tray << c.close_to_tray);
        // The harness is shared by all the cases, so the tray left by the previous one is cleared
        // before this one decides whether to set it.
        harness_.tray.reset();
        if (c.tray) harness_.tray = std::optional<std::string>{};
        harness_.loaded.close_to_tray = c.close_to_tray;
        auto app = build();
        FrameInput input;
        // The close comes in the app's very first frame, before the tray would normally be
        // started. The app has to settle the tray's answer within this frame to decide between
        // hiding and closing.
        step(*app, true, &input);
        EXPECT_EQ(input.cancel_close, c.hides);
        EXPECT_EQ(shell_->shown(), !c.hides);
        const auto commands = shell_->take_commands();
        EXPECT_EQ(commands.size(), c.hides ? 1u : 0u);
    }
}

TEST_F(HeadlessApp, MinimizedStartHidesAtTheTenthFrameOnlyWithATray) {
    harness_.arguments = {"quorvel-app", "--minimized"};
    harness_.tray = std::optional<std::string>{};
    auto app = build();
    EXPECT_TRUE(app->start_minimized());
    // Nine frames leave the window shown and the next one hides it. start_minimized() stays true
    // until then and false afterwards, which is why showing the window again and drawing five more
    // frames does not hide it.
    for (int i = 0; i < 9; ++i) step(*app);
    EXPECT_TRUE(shell_->shown());
    step(*app);
    EXPECT_FALSE(shell_->shown());
    EXPECT_FALSE(app->start_minimized());
    shell_->set_shown(true);
    for (int i = 0; i < 5; ++i) step(*app);
    EXPECT_TRUE(shell_->shown()) << "once per run";

    harness_.tray.reset();
    // Without a tray the flag is already false after construction, as nothing could bring a hidden
    // window back. The build also replaces shell_, so the last check looks at the new app's
    // window. Twelve frames go past the tenth, where a hide would come.
    auto without_tray = build();
    EXPECT_FALSE(without_tray->start_minimized());
    for (int i = 0; i < 12; ++i) step(*without_tray);
    EXPECT_TRUE(shell_->shown());
}

// Under Xvfb, with the real window layer and renderer.

TEST(AppWindow, IdleWindowShowsTheThemesPanelsAndTopBar) {
    Harness harness;
    const auto png = testing::screenshot_dir() / "idle-window.png";
    auto shot = testing::screenshot_app(harness.deps(true), 5, png);
    ASSERT_TRUE(shot) << shot.error().full();
    ASSERT_EQ(shot->width, 1280);
    ASSERT_EQ(shot->height, 800);
    using testing::near;
    using testing::pixel;
    // One pixel to look at, with the colour expected there. The points follow the layout: the
    // bar's borders are rows 0 and 55 of its 56, the settings button starts at x 1224, and x 30 is
    // the middle of the 28-point logo that starts at 16.
    struct Probe {
        const char* what;
        int x, y;
        Rgba expected;
        int tolerance;
    };
    const std::vector<Probe> probes = {
        {"top bar fill", 400, 28, palette::button_fill, 1},
        {"top bar border, top", 640, 0, palette::line, 1},
        {"top bar border, bottom", 640, 55, palette::line, 1},
        {"central area margin", 8, 400, palette::panel_fill, 1},
        {"side panel margin", 1272, 400, palette::panel_fill, 1},
        {"side panel card", 1100, 400, palette::window_fill, 1},
        {"card border", 920, 400, palette::line, 1},
        {"status bar", 640, 783, palette::button_fill, 1},
        {"settings button outline", 1224, 28, palette::outline, 1},
        {"logo ring", 30, 19, palette::accent, 60},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(near(pixel(*shot, p.x, p.y), p.expected, p.tolerance))
            << p.what << " at " << p.x << "," << p.y << ": " << fmt::format("{}", pixel(*shot, p.x, p.y));
    // The name is drawn in text colour between the logo and the middle.
    int brightest = 0;
    // The area covers the name's place: it starts at x 16 + 28 + 8 = 52 and is 16 points high from
    // y 20. Taking the brightest red value avoids depending on the exact shape of the glyphs.
    for (int y = 18; y < 40; ++y)
        for (int x = 52; x < 120; ++x) brightest = std::max<int>(brightest, pixel(*shot, x, y).r);
    EXPECT_GT(brightest, 200) << "no light text where the name belongs";
}

// ImGui draws with neither a depth nor a stencil buffer, so the window's
// framebuffer has none (4 MB at 1280 x 800 with a software renderer).
TEST(AppWindow, TheFramebufferHasNoDepthOrStencilBuffer) {
    Harness harness;
    struct Attachment {
        GLenum which, size_query;
        // -1 is not a value the query gives, so it marks a callback that never ran. GL_NONE is 0
        // and could not be told from a real answer if the field started at 0.
        GLint type = -1, size = -1;
    };
    std::vector<Attachment> attachments = {{GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE},
                                           {GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE}};
    auto shot = testing::screenshot_app(harness.deps(true), 2, testing::screenshot_dir() / "no-depth.png", nullptr,
                                        [&](std::uint64_t) {
                                            // The queries need the window's GL context, so they
                                            // run in the frame callback and the results are
                                            // checked after the run. GL_DEPTH and GL_STENCIL are
                                            // the names for the default framebuffer; framebuffer
                                            // objects use the _ATTACHMENT names.
                                            for (Attachment& a : attachments) {
                                                glGetFramebufferAttachmentParameteriv(
                                                    GL_DRAW_FRAMEBUFFER, a.which,
                                                    GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &a.type);
                                                a.size = 0;
                                                // GL raises an error when asked for the size of an
                                                // attachment that does not exist. The size is set to
                                                // 0 beforehand, so a missing buffer and one of zero
                                                // bits both pass.
                                                if (a.type != GL_NONE)
                                                    glGetFramebufferAttachmentParameteriv(
                                                        GL_DRAW_FRAMEBUFFER, a.which, a.size_query, &a.size);
                                            }
                                        });
    ASSERT_TRUE(shot) << shot.error().full();
    for (const Attachment& a : attachments) {
        EXPECT_NE(a.type, -1) << "never asked";
        EXPECT_EQ(a.size, 0) << std::hex << a.which;
    }
}

TEST(AppWindow, AHiddenWindowIsRaisedByTheHandOver) {
    testing::TempDir dir;
    const auto socket = dir / "quorvel-app.sock";
    Harness harness;
    std::unique_ptr<InstanceListener> listener;
    // Empty until the creation callback fills it from the app. The frame callback, both threads
    // and the listener use it by reference, and they do so only after that.
    WindowControl control;
    std::atomic<bool> raised_by_watchdog{false}, finished{false};
    std::thread watchdog, second_start;
    bool viewable_after = false;
    const auto go_on = [&](std::uint64_t frame) {
        // Hides the window from within the loop and starts the two threads that could bring it
        // back. The 300 ms pause puts the request after the hide, so that it meets a hidden
        // window.
        if (frame == 2) {
            control.hide();
            // A second start asks this one to show itself.
            second_start = std::thread([&] {
                std::this_thread::sleep_for(300ms);
                EXPECT_TRUE(ask_to_show(socket));
            });
            // Keeps a failed hand-over from hanging the test. It polls every 20 ms, and if the
            // window is still hidden after 10 s it shows the window itself and records that, which
            // fails the test with a clear message.
            watchdog = std::thread([&] {
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (!finished && !control.visible() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(20ms);
                if (!finished && !control.visible()) {
                    raised_by_watchdog = true;
                    control.show();
                }
            });
            return true;
        }
        // The first frame after the hide is taken as the sign that the window is back. X is asked
        // directly whether it is viewable, so the result does not rest on the app's own flag.
        // Returning false ends the run.
        if (frame > 2) {
            testing::X11Probe x11;
            const auto window = x11.find("Quorvel");
            viewable_after = window && x11.viewable(*window);
            finished = true;
            return false;
        }
        return true;
    };
    auto ran = testing::capture_window(
        testing::test_window_options(),
        [&](const CreationContext& context) -> std::unique_ptr<WindowApp> {
            auto app = create_app(context, harness.deps(true));
            control = app->window_control();
            // Started after control is set, because the callback shows the window through it. The
            // listener is then moved to the outer variable, or it would be destroyed when this
            // lambda returns, before the second start connects.
            auto started = InstanceListener::start(socket, [&] { control.show(); });
            EXPECT_TRUE(started);
            if (started) listener = std::move(*started);
            return app;
        },
        go_on);
    second_start.join();
    watchdog.join();
    ASSERT_TRUE(ran) << ran.error().full();
    EXPECT_FALSE(raised_by_watchdog) << "the hand-over never showed the window";
    EXPECT_TRUE(viewable_after);
}

TEST(AppWindow, TheTrayThreadHidesAndShowsThroughTheLoop) {
    Harness harness;
    WindowControl control;
    // Tells the loop that the second toggle has been made. It is set last in the thread, so the
    // final look cannot happen while the window is still meant to be hidden.
    std::atomic<bool> shown_again{false};
    bool hidden_seen = false, viewable_after = false, still_visible_to_loop = true;
    std::thread tray;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto go_on = [&](std::uint64_t frame) {
        if (frame == 2) {
            // The notification-area thread asks; the window commands are the loop's.
            tray = std::thread([&] {
                control.toggle();
                testing::X11Probe x11;
                hidden_seen = testing::eventually([&] {
                    const auto window = x11.find("Quorvel");
                    return window && !x11.viewable(*window);
                });
                // X may show the window unmapped a moment before the loop
                // has read it back; the loop must come to see it hidden.
                still_visible_to_loop = !testing::eventually([&] { return !control.shell()->visible(); });
                control.toggle();
                shown_again = true;
            });
            return true;
        }
        if (shown_again) {
            testing::X11Probe x11;
            const auto window = x11.find("Quorvel");
            viewable_after = window && x11.viewable(*window);
            return false;
        }
        // Keeps frames coming until the thread is done, but for no more than 30 s in total, so a
        // toggle that is never carried out ends in failed checks.
        return std::chrono::steady_clock::now() < deadline;
    };
    auto ran = testing::capture_window(
        testing::test_window_options(),
        [&](const CreationContext& context) -> std::unique_ptr<WindowApp> {
            auto app = create_app(context, harness.deps(true));
            control = app->window_control();
            return app;
        },
        go_on);
    // The thread exists only if frame 2 was reached. Joining also makes its writes to the plain
    // bools visible here, so they must not be read earlier.
    if (tray.joinable()) tray.join();
    ASSERT_TRUE(ran) << ran.error().full();
    EXPECT_TRUE(hidden_seen) << "the hide asked from another thread never happened";
    EXPECT_FALSE(still_visible_to_loop) << "the loop saw the window hidden";
    EXPECT_TRUE(viewable_after);
    EXPECT_TRUE(control.visible());
}

// The icon does not hold up the first frame: it reaches the window system
// once that frame has been handed to the screen.
TEST(AppWindow, TheIconComesOnceTheFirstFrameIsOnTheScreen) {
    Harness harness;
    // Width and height differ, so swapped dimensions would show. Four bytes per pixel give 6 * 4 *
    // 4 = 96. The icon callback returns a reference to this variable, so it has to outlive the
    // run.
    const std::optional<RgbaImage> picture = RgbaImage{6, 4, std::vector<std::uint8_t>(6 * 4 * 4, 0xC0)};
    WindowOptions options = testing::test_window_options();
    options.icon = [&picture]() -> const std::optional<RgbaImage>& { return picture; };
    bool found = false;
    std::optional<std::pair<long, long>> at_first_frame, later;
    const auto go_on = [&](std::uint64_t frame) {
        testing::X11Probe x11;
        const auto window = x11.find("Quorvel");
        if (frame == 1) {
            // Kept apart from the icon's size, since an empty at_first_frame could also mean that
            // the window was not found. Only with found true does it show that the icon was still
            // missing.
            found = window.has_value();
            if (window) at_first_frame = x11.icon_size(*window);
            return true;
        }
        // Polls inside the second callback until X reports an icon, and the assignment in the
        // condition keeps the last reading. If none appears, later stays empty and the final
        // comparison fails.
        if (window) testing::eventually([&] { return (later = x11.icon_size(*window)).has_value(); });
        return false;
    };
    auto ran = testing::capture_window(
        options, [&](const CreationContext& context) { return create_app(context, harness.deps(true)); }, go_on);
    ASSERT_TRUE(ran) << ran.error().full();
    ASSERT_TRUE(found);
    EXPECT_EQ(at_first_frame, std::nullopt);
    EXPECT_EQ(later, std::pair(6L, 4L));
}

}  // namespace
}  // namespace quorvel::app
