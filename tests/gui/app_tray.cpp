// The notification-area icon on a real GTK loop: without a
// StatusNotifierWatcher on the session bus there is no icon, and with one
// (owned by this test) the icon starts and its menu follows the engine.

#include <gtest/gtest.h>
#include <gio/gio.h>

#include "eventually.hpp"
#include "fake_engine.hpp"
#include "shell/tray.hpp"

namespace quorvel::app {
namespace {

using testing::FakeEngine;
using testing::eventually;

// Owns org.kde.StatusNotifierWatcher on the session bus while it lives.
class FakeWatcher {
public:
    // Opens a private connection instead of the process-wide shared one, so closing it in the
    // destructor cuts off nobody else in the test process. Any failure returns early and leaves
    // owned_ false, which is why a test has to ask owned() before relying on the watcher.
    FakeWatcher() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address == nullptr) return;
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (connection_ == nullptr) return;
        // In the D-Bus protocol flag 4 asks not to wait in the queue for a taken name, and a reply
        // of 1 means the caller became its primary owner. If a desktop already runs a watcher, the
        // reply differs and owned_ stays false.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        if (reply == nullptr) return;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        owned_ = result == 1;
    }
    ~FakeWatcher() {
        // Null when the constructor gave up before connecting. Closing the connection is also what
        // releases the name, since the bus drops the names of a peer that disconnects.
        if (connection_ != nullptr) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    bool owned() const { return owned_; }

private:
    GDBusConnection* connection_ = nullptr;
    bool owned_ = false;
};

// A snapshot with a phone connected: an engaged session is what the menu reads as connected, and
// the hello's name is the one shown in the status line.
engine::EngineSnapshot with_session(const std::string& name) {
    engine::EngineSnapshot s;
    s.session.emplace();
    s.session->hello = link::Hello{2, name, "", "", "", std::nullopt};
    s.target = engine::connect_target::LookForPhone{};
    return s;
}

TEST(Tray, WithoutAWatcherThereIsNoIcon) {
    auto engine = std::make_shared<FakeEngine>();
    auto setup = spawn_tray(engine, WindowControl(std::make_shared<WindowShell>(), false, "app.quorvel.Receiver.test"));
    // The wait is bounded before get(), which would otherwise block the test run for good if the
    // tray never reported back.
    ASSERT_EQ(setup.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const TraySetupResult result = setup.get();
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(*result.failure, "no notification area on this desktop");
    EXPECT_FALSE(tray_menu_labels()) << "the thread ended";
}

TEST(Tray, WithAWatcherTheMenuFollowsTheEngine) {
    // Has to exist before spawn_tray, which reports a failure when nobody owns the name. Declared
    // first, it is also destroyed last.
    FakeWatcher watcher;
    ASSERT_TRUE(watcher.owned()) << "the test could not own the watcher's name";
    auto engine = std::make_shared<FakeEngine>();
    auto shell = std::make_shared<WindowShell>();
    WindowControl control(shell, false, "app.quorvel.Receiver.test");
    auto setup = spawn_tray(engine, control);
    ASSERT_EQ(setup.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const TraySetupResult result = setup.get();
    ASSERT_FALSE(result.failure) << *result.failure;

    // The later checks index into this order: 0 is the status line, 2 the window item, 3 the
    // connect item.
    const std::vector<std::string> initial = {"Waiting for a phone", "", "Hide window", "Look for a phone", "",
                                              "Open log folder", "Quit Quorvel"};
    EXPECT_EQ(tray_menu_labels(), initial);

    // A session starts: the next tick, within a second, says so.
    engine->set_snapshot(with_session("Pixel 8"));
    // Polled because the menu catches up on a tick of its own. The labels are tested for presence
    // before indexing, as there are none while no tray runs.
    EXPECT_TRUE(eventually([&] {
        auto labels = tray_menu_labels();
        return labels && (*labels)[0] == "Connected to Pixel 8" && (*labels)[3] == "Disconnect phone";
    }));
    // The same item does the opposite of the current state: with a session it disconnects, and
    // further down, without one, it starts looking for a phone.
    tray_choose(TrayItem::Connect);
    EXPECT_EQ(engine->operations(), std::vector<std::string>{"connect_to Disconnect"});

    // The window hidden another way: the window item follows.
    control.hide();
    EXPECT_TRUE(eventually([&] { return (*tray_menu_labels())[2] == "Show window"; }));
    // Empties the queue of whatever hide() left there, so the list compared below holds only what
    // choosing the window item caused.
    shell->take_commands();
    tray_choose(TrayItem::Window);
    EXPECT_TRUE(control.visible());
    const auto commands = shell->take_commands();
    EXPECT_EQ(commands, std::vector<WindowCommand>{WindowCommand::Raise});

    // No session and a Disconnect target, unlike the initial state, where there was no session
    // either but the status line said it was waiting.
    engine::EngineSnapshot stopped;
    stopped.target = engine::connect_target::Disconnect{};
    engine->set_snapshot(stopped);
    EXPECT_TRUE(eventually([&] {
        auto labels = tray_menu_labels();
        return labels && (*labels)[0] == "Disconnected" && (*labels)[3] == "Look for a phone" &&
               (*labels)[2] == "Hide window";
    }));
    engine->clear_operations();
    tray_choose(TrayItem::Connect);
    EXPECT_EQ(engine->operations(), std::vector<std::string>{"connect_to LookForPhone"});
    tray_choose(TrayItem::Status);
    // Still the single connect_to from the line before; choosing the status line added nothing.
    EXPECT_EQ(engine->operations().size(), 1u) << "the status line does nothing";

    stop_tray();
    // Checked without polling, so stop_tray() may return only once the menu is gone.
    EXPECT_FALSE(tray_menu_labels());
}

}  // namespace
}  // namespace quorvel::app
