/*
 * Turns a phones-menu row's state into one widget, and a click on that widget into calls on the
 * engine. The phone's kind is found first, then combined with the two connection flags into an
 * action, and the drawing switch shows that action. Connect and Pair send the engine the same
 * target, but only Connect also remembers the phone.
 */
#include "panels/phone_row_actions.hpp"

#include <algorithm>
#include <optional>

#include <imgui.h>

#include "screens/pairing_widgets.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

constexpr std::string_view pair_tooltip = "Pair by comparing a 6-digit code on both screens";
constexpr std::string_view too_old_tooltip =
    "This phone's Quorvel app is too old to connect to this computer. Update it from the App Store or Play Store.";

// The id of the first phone of that name (and fingerprint, when the row has
// one) in the list.
std::optional<std::string> listed_id(const std::vector<link::DiscoveredPhone>& listed, const std::string& name,
                                     const std::optional<link::Fingerprint>& fingerprint) {
    // A row without a fingerprint matches on the name alone. With one, a listed phone of the same
    // name that announced none does not match.
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const link::DiscoveredPhone& phone) {
        return phone.name == name && (!fingerprint || phone.fingerprint == fingerprint);
    });
    return found != listed.end() ? found->id : std::nullopt;
}

}  // namespace

PhoneRowKind phone_row_kind(const std::vector<link::PairedPhone>& paired, const link::DiscoveredPhone& phone) {
    // Tested before pairing, so a paired phone with another protocol still counts as too old and
    // gets no Connect button.
    if (phone.protocol != 2) return PhoneRowKind::TooOld;
    return engine::phone_is_paired(paired, phone) ? PhoneRowKind::Paired : PhoneRowKind::Unpaired;
}

PhoneRowAction phone_row_action(bool connected, bool connecting, PhoneRowKind kind) {
    // The flags come before the kind: a connected phone can be ended whatever its kind, and
    // connected wins if both flags are set.
    if (connected) return PhoneRowAction::Disconnect;
    if (connecting) return PhoneRowAction::Spinner;
    switch (kind) {
    case PhoneRowKind::Paired: return PhoneRowAction::Connect;
    case PhoneRowKind::Unpaired: return PhoneRowAction::Pair;
    case PhoneRowKind::TooOld: break;
    }
    return PhoneRowAction::UpdateApp;
}

void phone_row_buttons(bool connected, engine::EngineApi& engine, const std::vector<link::DiscoveredPhone>& listed,
                       bool connecting, PhoneRowKind kind, const std::string& name,
                       const std::optional<link::Fingerprint>& fingerprint) {
    switch (phone_row_action(connected, connecting, kind)) {
    case PhoneRowAction::Disconnect:
        if (tall_button("Disconnect").clicked) engine.connect_to(engine::connect_target::Disconnect{});
        break;
    case PhoneRowAction::Spinner: spinner(spinner_size, ImGui::GetTime()); break;
    case PhoneRowAction::Connect:
        if (primary_button("Connect").clicked) {
            engine.connect_to(engine::connect_target::Phone{name, fingerprint});
            engine.remember_phone(name, listed_id(listed, name, fingerprint));
        }
        break;
    case PhoneRowAction::Pair: {
        const Response pair = tall_button("Pair");
        if (pair.clicked) engine.connect_to(engine::connect_target::Phone{name, fingerprint});
        if (pair.hovered) text_tooltip(pair_tooltip);
        break;
    }
    case PhoneRowAction::UpdateApp: {
        // The notice is no button, so hovering is tested against the rectangle it was drawn in.
        const ImRect notice = label("Update the app", TextLook{14.0f, palette::text_weak});
        if (ImGui::IsMouseHoveringRect(notice.Min, notice.Max)) text_tooltip(too_old_tooltip);
        break;
    }
    }
}

}  // namespace quorvel::app
