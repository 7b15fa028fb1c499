// What the notification-area icon decides: its menu texts from the engine's
// state, what a chosen item does, and which clicks toggle the window.

#include <gtest/gtest.h>

#include "shell/tray.hpp"

namespace quorvel::app {
namespace {

namespace target = engine::connect_target;

// Sets LookForPhone as the target next to the session, so the cases show that a session decides
// the texts before the target is looked at.
engine::EngineSnapshot session_with(std::optional<std::string> name) {
    engine::EngineSnapshot s;
    s.session.emplace();
    if (name) s.session->hello = link::Hello{2, *name, "", "", "", std::nullopt};
    s.target = target::LookForPhone{};
    return s;
}

// The order is session, connection attempt, Disconnect target, then anything else. The connect
// item depends on the session alone: it offers to disconnect while there is one and to look for a
// phone otherwise, even during an attempt.
TEST(TrayTexts, StatusFollowsTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        engine::EngineSnapshot snapshot;
        std::string status;
        std::string connect_item;
    };
    engine::EngineSnapshot connecting;
    connecting.connecting_to = "Pixel 8";
    connecting.target = target::LookForPhone{};
    // Initialised, not assigned: g++ 12 under AddressSanitizer takes an
    // assignment of the target for a read of another alternative's string.
    const engine::EngineSnapshot disconnected{.target = target::Disconnect{}};
    engine::EngineSnapshot waiting;
    // The target names a phone, yet the expected status stays general, because the name is shown
    // only while connecting or connected.
    waiting.target = target::Phone{"Pixel 8"};
    // A name that looks like a format stays text.
    const std::vector<Case> cases = {
        {"session", session_with("Pixel 8"), "Connected to Pixel 8", "Disconnect phone"},
        {"session without a name", session_with(std::nullopt), "Connected to phone", "Disconnect phone"},
        {"session with a format-like name", session_with("%s{}%n"), "Connected to %s{}%n", "Disconnect phone"},
        {"connecting", connecting, "Connecting to Pixel 8\u2026", "Look for a phone"},
        {"target Disconnect", disconnected, "Disconnected", "Look for a phone"},
        {"any other target", waiting, "Waiting for a phone", "Look for a phone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window is visible in every case here; that flag concerns only the window item, which
        // has its own test.
        const TrayTexts texts = tray_texts(c.snapshot, true);
        EXPECT_EQ(texts.status, c.status);
        EXPECT_EQ(texts.connect_item, c.connect_item);
        EXPECT_EQ(texts.connected, c.snapshot.session.has_value());
    }
}

// An empty snapshot is enough, since the window item depends on the second argument and not on the
// engine.
TEST(TrayTexts, WindowItemFollowsVisibility) {
    EXPECT_EQ(tray_texts({}, true).window_item, "Hide window");
    EXPECT_EQ(tray_texts({}, false).window_item, "Show window");
}

// The second argument says whether a phone was connected when the menu texts were last made. It
// turns the Connect item into one of two actions, so that a click does what the shown text
// promised even if the state has changed since. The status line is only text and leads to no
// action.
TEST(TrayMenu, ItemsMapToActionsOnTheLastTicksState) {
    EXPECT_EQ(tray_menu_action(TrayItem::Window, false), TrayAction::ToggleWindow);
    EXPECT_EQ(tray_menu_action(TrayItem::Connect, true), TrayAction::Disconnect);
    EXPECT_EQ(tray_menu_action(TrayItem::Connect, false), TrayAction::LookForPhone);
    EXPECT_EQ(tray_menu_action(TrayItem::LogFolder, true), TrayAction::OpenLogFolder);
    EXPECT_EQ(tray_menu_action(TrayItem::Quit, false), TrayAction::Quit);
    EXPECT_EQ(tray_menu_action(TrayItem::Status, true), TrayAction::None);
}

TEST(TrayIcon, OnlyALeftButtonReleaseToggles) {
    using K = TrayIconEvent::Kind;
    using B = TrayIconEvent::Button;
    // The last field is true for a release. A full click reports a press and a release, so acting
    // on both would hide the window and show it again at once.
    EXPECT_TRUE(tray_icon_toggles_window({K::Click, B::Left, true}));
    EXPECT_FALSE(tray_icon_toggles_window({K::Click, B::Left, false}));
    // A double click is reported as its own kind and must not add another toggle.
    EXPECT_FALSE(tray_icon_toggles_window({K::DoubleClick, B::Left, true}));
    EXPECT_FALSE(tray_icon_toggles_window({K::Click, B::Right, true}));
    EXPECT_FALSE(tray_icon_toggles_window({K::Click, B::Middle, true}));
    EXPECT_FALSE(tray_icon_toggles_window({K::Move, B::Left, true}));
}

}  // namespace
}  // namespace quorvel::app
