#include "panels/phones_menu.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include "panels/address_parser.hpp"
#include "screens/pairing_widgets.hpp"
#include "theme/status_line.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {

std::vector<PhoneRow> phone_rows(const engine::EngineSnapshot& snapshot) {
    std::optional<std::string> connected;
    if (snapshot.session && snapshot.session->hello) connected = snapshot.session->hello->name;

    std::vector<PhoneRow> rows;
    for (const link::DiscoveredPhone& phone : snapshot.phones) {
        PhoneRow row;
        row.name = phone.name;
        row.kind = phone_row_kind(snapshot.paired, phone);
        row.fingerprint = phone.fingerprint;
        row.id = phone.id;
        rows.push_back(std::move(row));
    }
    if (connected && std::none_of(rows.begin(), rows.end(), [&](const PhoneRow& r) { return r.name == *connected; })) {
        PhoneRow row;
        row.name = *connected;
        rows.push_back(std::move(row));
    }
    for (PhoneRow& row : rows) {
        row.connected = connected && *connected == row.name;
        row.connecting = !row.connected && snapshot.connecting_to && *snapshot.connecting_to == row.name;
    }
    return rows;
}

engine::ConnectTarget row_target(const PhoneRow& row) { return engine::connect_target::Phone{row.name, row.fingerprint}; }

bool shows_disconnected(const engine::EngineSnapshot& snapshot) {
    return !snapshot.phones.empty() && !snapshot.session &&
           std::holds_alternative<engine::connect_target::Disconnect>(snapshot.target);
}

void connect_by_address(PhonesMenuState& menu, engine::EngineApi& engine) {
    auto address = parse_typed_address(menu.address_text);
    if (!address) {
        menu.address_error = std::move(address.error());
        return;
    }
    engine.connect_to(engine::connect_target::Address{*address});
    menu.address_error.reset();
}

std::string elide_to_width(std::string_view text, float width, const TextMeasurer& measure) {
    const auto fits = [&](std::string_view t) { return measure.measure(Family::Proportional, 14, t).x <= width; };
    if (fits(text)) return std::string(text);
    // The longest prefix of whole characters that fits with the ellipsis.
    std::size_t best = 0;
    for (std::size_t end = 1; end <= text.size(); ++end) {
        if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
        if (!fits(std::string(text.substr(0, end)) + "…")) break;
        best = end;
    }
    return std::string(text.substr(0, best)) + "…";
}

namespace {

constexpr float row_height = 40;

void phone_row(const PhoneRow& row, engine::EngineApi& engine, const std::vector<link::DiscoveredPhone>& listed) {
    // The action at the row's right end first, so the name gets what is left.
    Row line(Flow::RightToLeft, row_height);
    phone_row_buttons(row.connected, engine, listed, row.connecting, row.kind, row.name, row.fingerprint);

    // The name: text only, cut to what is left of the row, whole in the tooltip.
    const float room = line.layout().remaining() - status_dot_area - 2 * ImGui::GetStyle().ItemSpacing.x;
    const std::string shown = elide_to_width(row.name, std::max(room, 0.0f), FontMeasurer());
    const Rgba dot = row.connected ? palette::good : row.connecting ? palette::caution : palette::line;
    line.set_flow(Flow::LeftToRight);
    status_line_with_dot(dot, shown);
    if (shown != row.name && ImGui::IsItemHovered()) text_tooltip(row.name);
}

void looking_for_phones_label() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    spinner(spinner_size, ImGui::GetTime());
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y + (spinner_size - ImGui::GetTextLineHeight()) / 2));
    label("Looking for phones on your Wi-Fi…", TextLook{14, palette::text_weak});
}

// In place of the search's spinner while no search can run: what is wrong,
// and the way that still works.
void discovery_failed_notice(const std::string& cause) {
    label("Phones can't be found on the network", TextLook{14, palette::caution});
    wrapped_label(fmt::format("Discovery failed: {}", cause), TextLook{12, palette::text_weak});
    wrapped_label("A phone's address typed under Connect by IP address still works.", TextLook{12, palette::text_weak});
}

void connect_by_ip_form(PhonesMenuState& menu, engine::EngineApi& engine) {
    wrapped_label("Use this if your network blocks automatic discovery. The phone shows its address in the app.",
                  TextLook{12, palette::text_weak});
    // A field 40 high with its text centred: the frame padding makes up the height.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, (row_height - ImGui::GetFontSize()) / 2));
    ImGui::SetNextItemWidth(170);
    ImGui::InputTextWithHint("##address", "192.168.1.42", &menu.address_text);
    ImGui::PopStyleVar();
    ImGui::SameLine();
    // Only the button reads the address: Enter in the field does nothing.
    if (primary_button("Connect", "connect-address").clicked) connect_by_address(menu, engine);
    // The message holds what was typed, of any length: it wraps within the menu.
    if (menu.address_error) wrapped_label(*menu.address_error, TextLook{12, palette::bad});
}

}  // namespace

void phones_menu(PhonesMenuState& menu, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot) {
    section_heading("Phones");

    const std::vector<PhoneRow> rows = phone_rows(snapshot);
    if (rows.empty() && !snapshot.discovery_error) looking_for_phones_label();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Identities by position: names are the network's and never ids.
        ImGui::PushID(static_cast<int>(i));
        phone_row(rows[i], engine, snapshot.phones);
        ImGui::PopID();
    }
    if (snapshot.discovery_error) discovery_failed_notice(*snapshot.discovery_error);

    vertical_space(4);
    if (primary_button("Pair a phone", "pair-a-phone").clicked) engine.new_pairing_offer();
    if (shows_disconnected(snapshot)) label("Disconnected", TextLook{14, palette::text_weak});

    vertical_space(4);
    separator_line();
    vertical_space(2);

    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec(palette::text_weak));
    const bool open = collapsing_section("Connect by IP address");
    ImGui::PopStyleColor();
    if (open) connect_by_ip_form(menu, engine);
}

}  // namespace quorvel::app
