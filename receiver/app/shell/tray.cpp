/*
 * Decides the tray menu's texts and what its items and icon events lead to from the arguments
 * alone, so it needs neither GTK nor a running engine.
 */
#include "shell/tray.hpp"

#include <type_traits>
#include <variant>

namespace quorvel::app {

TrayTexts tray_texts(const engine::EngineSnapshot& snapshot, bool window_visible) {
    TrayTexts texts;
    texts.connected = snapshot.session.has_value();
    // The first match wins: a session outranks a connection attempt, which outranks a chosen
    // disconnect, so the waiting text is left for when none of the three holds.
    if (snapshot.session) {
        const auto& hello = snapshot.session->hello;
        texts.status = "Connected to " + (hello && !hello->name.empty() ? hello->name : std::string("phone"));
    } else if (snapshot.connecting_to) {
        texts.status = "Connecting to " + *snapshot.connecting_to + "\u2026";
    } else if (std::holds_alternative<engine::connect_target::Disconnect>(snapshot.target)) {
        texts.status = "Disconnected";
    } else {
        texts.status = tray_initial_status;
    }
    texts.connect_item = texts.connected ? "Disconnect phone" : "Look for a phone";
    texts.window_item = window_visible ? "Hide window" : "Show window";
    return texts;
}

TrayAction tray_menu_action(TrayItem item, bool connected) {
    switch (item) {
    case TrayItem::Window: return TrayAction::ToggleWindow;
    // The flag has to be the one the label was made from, or a click on "Disconnect phone" could
    // start a search.
    case TrayItem::Connect: return connected ? TrayAction::Disconnect : TrayAction::LookForPhone;
    case TrayItem::LogFolder: return TrayAction::OpenLogFolder;
    case TrayItem::Quit: return TrayAction::Quit;
    case TrayItem::Status: break;
    }
    return TrayAction::None;
}

bool tray_icon_toggles_window(const TrayIconEvent& event) {
    return event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
           event.released;
}

}  // namespace quorvel::app
