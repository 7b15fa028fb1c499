/*
 * Shows the pairing dialog in which the user compares a code with the one on the phone. The dialog
 * keeps no state of its own: the pairing snapshot passed in selects the code, the line below it
 * and the buttons, and clicks go straight to the engine. The line and the buttons both rely on
 * waiting_for_phone, so they change together.
 */
#include "screens/code_dialog.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "screens/pairing_widgets.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

constexpr float dialog_width = 440.0f;
constexpr float code_size = 44.0f;

void comparison_code_label(const std::string& text) {
    const TextLook look{code_size, palette::accent, Family::Monospace};
    const ImVec2 extent = text_size(text, look);
    const float avail = ImGui::GetContentRegionAvail().x;
    // Half the spare width centres the code: 440 available and 200 of text shift it by 120. Text
    // wider than the space starts at the left instead of moving outside it.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - extent.x) / 2));
    label(text, look);
}

void tap_pair_hint() {
    Row row(Flow::LeftToRight, 0);
    spinner(spinner_size);
    label("Now tap Pair on the phone.", TextLook{14.0f, palette::text_weak});
}

void confirm_codes_buttons(bool waiting, engine::EngineApi& engine) {
    Row row(Flow::RightToLeft);
    // While waiting, the first operand is false, so the button is not even drawn and the codes
    // cannot be confirmed a second time. Cancel stays available.
    if (!waiting && primary_button("The codes match").clicked) engine.confirm_codes();
    if (tall_button("Cancel").clicked) engine.cancel_pairing();
}

}  // namespace

// "123456" becomes "123 456". Another length is returned as it is, and a missing code gives an
// empty string.
std::string grouped_code(const std::optional<std::string>& code) {
    if (!code) return {};
    if (code->size() != 6) return *code;
    return fmt::format("{} {}", code->substr(0, 3), code->substr(3));
}

bool waiting_for_phone(const link::CodePairing::Snapshot& state) {
    return state.decision == link::CodePairing::CodesMatch && !state.phone_accepted;
}

// The two tests cannot both hold, since waiting requires that the phone has not accepted yet.
CodeStateLine code_state_line(const link::CodePairing::Snapshot& state) {
    if (waiting_for_phone(state)) return CodeStateLine::TapPairOnPhone;
    if (state.phone_accepted) return CodeStateLine::PhoneSaidYes;
    return CodeStateLine::Instructions;
}

void confirm_codes_dialog(engine::EngineApi& engine, const std::string& phone_name,
                          const link::CodePairing::Snapshot& state) {
    fixed_content_width(dialog_width);
    wrapped_label(fmt::format("Pair with {}", phone_name), TextLook{24.0f, palette::text});
    vertical_space(6);
    wrapped_label("Your phone shows a code too. Check that it's the same:", TextLook{14.0f, palette::text});
    vertical_space(12);
    comparison_code_label(grouped_code(state.code));
    vertical_space(12);
    switch (code_state_line(state)) {
    case CodeStateLine::TapPairOnPhone: tap_pair_hint(); break;
    case CodeStateLine::PhoneSaidYes:
        wrapped_label("The phone said yes. Do the codes match?", TextLook{14.0f, palette::text_weak});
        break;
    case CodeStateLine::Instructions:
        wrapped_label("If they match, tap Pair on the phone and confirm here. If they don't, cancel: something "
                      "else answered.", TextLook{13.0f, palette::text_weak});
        break;
    }
    vertical_space(16);
    confirm_codes_buttons(waiting_for_phone(state), engine);
}

}  // namespace quorvel::app
