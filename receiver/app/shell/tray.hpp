#pragma once
// The notification-area icon and its menu. The icon lives on a thread of its
// own, the tray thread, which runs the GTK loop; nothing else touches GTK.
// This header holds what the icon decides, apart from GTK: the texts of the
// menu from an engine snapshot, what a chosen item does, and which mouse
// events on the icon show or hide the window.
//
// Menu, top to bottom: the status line (never clickable), a separator, the
// window item, the connect item, a separator, "Open log folder",
// "Quit Quorvel". The texts start as "Waiting for a phone", "Hide window"
// and "Look for a phone" and follow the engine once a second.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine_api.hpp"
#include "shell/window_control.hpp"

namespace quorvel::app {

struct TrayTexts {
    std::string status;
    std::string window_item;
    std::string connect_item;
    bool connected = false;  // a session runs
    bool operator==(const TrayTexts&) const = default;
};

inline constexpr const char* tray_initial_status = "Waiting for a phone";

TrayTexts tray_texts(const engine::EngineSnapshot& snapshot, bool window_visible);

enum class TrayItem { Status, Window, Connect, LogFolder, Quit };
enum class TrayAction { None, ToggleWindow, Disconnect, LookForPhone, OpenLogFolder, Quit };

// `connected` is the flag of the last tick, not the engine's state now.
TrayAction tray_menu_action(TrayItem item, bool connected);

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Move } kind = Kind::Click;
    enum class Button { Left, Right, Middle } button = Button::Left;
    bool released = false;
};

// Only the release of a left click shows or hides the window.
bool tray_icon_toggles_window(const TrayIconEvent& event);

// The tray thread's one answer to the application construction: the icon
// exists (no failure), or why it does not.
struct TraySetupResult {
    std::optional<std::string> failure;
};

// The tray thread's body: makes the icon and its menu, answers through
// `setup`, then runs the GTK loop; returns only when the icon cannot be made
// or the loop ends.
void run_tray(std::shared_ptr<engine::EngineApi> engine, WindowControl window,
              std::promise<TraySetupResult> setup);

// Queues `body` on the tray thread's GTK loop and returns true, or returns
// false at once when no loop runs. GTK belongs to one thread at a time: other
// GTK work (file dialogs) runs here while the tray lives. `body` is dropped
// unrun when the loop ends first.
bool run_on_tray_loop(std::function<void()> body);

// Starts run_tray on a thread named "tray", detached.
std::future<TraySetupResult> spawn_tray(std::shared_ptr<engine::EngineApi> engine, WindowControl window);

// For tests: the labels of the menu's seven entries as GTK shows them now
// (separators empty), read on the tray thread; nothing when no tray runs.
std::optional<std::vector<std::string>> tray_menu_labels();
// For tests: chooses a menu item as a click would, on the tray thread.
void tray_choose(TrayItem item);
// For tests: ends the tray loop (the icon goes with it) and waits for that.
void stop_tray();

}  // namespace quorvel::app
