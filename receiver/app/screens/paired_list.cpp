/*
 * Draws the paired phones in name order, one row each, with the button for a new pairing
 * underneath. A click on Forget goes straight to the engine, while the list itself is sorted
 * afresh from the caller's vector on each call, so a forgotten phone leaves the screen only when
 * the caller passes a vector without it.
 */
#include "screens/paired_list.hpp"

#include <algorithm>

#include <imgui.h>

#include "screens/pairing_widgets.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

constexpr std::string_view forget_tooltip = "This phone can't connect again until you pair it again.";

void paired_phone_row(engine::EngineApi& engine, const link::PairedPhone& phone) {
    Row row(Flow::RightToLeft);
    // The button is drawn before the name because its rectangle gives the right-hand limit for
    // clipping the name.
    const Response forget = tall_button("Forget");
    if (forget.clicked) engine.forget_phone(phone);
    if (forget.hovered) text_tooltip(forget_tooltip);
    // The name is the phone's own text: drawn as it is, clipped before the button.
    row.set_flow(Flow::LeftToRight);
    const ImVec2 origin = row.layout().origin();
    // The height of 200 is far more than a 14-point line needs, so only the width cuts the name.
    // The last argument intersects this with the clip already in force, so a partly scrolled row
    // stays inside its window.
    ImGui::PushClipRect(origin, ImVec2(forget.rect.Min.x - ImGui::GetStyle().ItemSpacing.x, origin.y + 200), true);
    label(phone.name, TextLook{14.0f, palette::text});
    ImGui::PopClipRect();
}

}  // namespace

std::vector<link::PairedPhone> sorted_paired_phones(std::vector<link::PairedPhone> phones) {
    std::stable_sort(phones.begin(), phones.end(),
                     [](const link::PairedPhone& a, const link::PairedPhone& b) { return a.name < b.name; });
    return phones;
}

void paired_phones_list(engine::EngineApi& engine, const std::vector<link::PairedPhone>& paired, bool& settings_open) {
    if (paired.empty()) {
        label("No phones yet.", TextLook{14.0f, palette::text_weak});
    } else {
        const std::vector<link::PairedPhone> phones = sorted_paired_phones(paired);
        for (std::size_t i = 0; i < phones.size(); ++i) {
            // Each row has a button with the same label, and two phones may share a name, so the
            // index keeps their identities apart.
            ImGui::PushID(static_cast<int>(i));
            paired_phone_row(engine, phones[i]);
            ImGui::PopID();
        }
    }
    if (tall_button("Pair a phone").clicked) {
        settings_open = false;
        engine.new_pairing_offer();
    }
}

}  // namespace quorvel::app
