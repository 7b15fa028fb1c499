/*
 * Draws an offer as a row of QR code and instructions, with a section of phones to pair by code
 * below it. pair_view is the shared block; pair_dialog adds the title and the Close button around
 * it. The time left decides both halves of the row: while some remains they show the code and its
 * countdown, afterwards the expired box and a button for a new offer. The only thing carried from
 * frame to frame is the steps column's measured height, kept in PairViewLayout.
 */
#include "screens/pair_dialog.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "screens/pairing_widgets.hpp"
#include "screens/qr_painter.hpp"
#include "theme/status_line.hpp"
#include "theme/theme.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

constexpr float dialog_width = 500.0f;
constexpr float steps_width = 250.0f;

void expired_box() {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // Takes exactly the QR code's room, so the row does not shift when the code expires. The frame
    // and text are then painted over it without moving the layout.
    ImGui::Dummy(ImVec2(pairing_qr_size, pairing_qr_size));  // hovering only
    const ImVec2 max(min.x + pairing_qr_size, min.y + pairing_qr_size);
    ImDrawList* list = ImGui::GetWindowDrawList();
    paint_frame(list, min, max, themed(palette::button_fill), themed(palette::line), radius::window);
    constexpr std::string_view text = "Code expired";
    const TextLook look{14.0f, palette::text_weak, Family::Semibold};
    const ImVec2 extent = text_size(text, look);
    paint_text(list, ImVec2((min.x + max.x - extent.x) / 2, (min.y + max.y - extent.y) / 2), text, look);
}

void pairing_steps_column(engine::EngineApi& engine, std::chrono::nanoseconds time_left) {
    label("On your phone:", TextLook{15.0f, palette::text});
    vertical_space(4);
    constexpr std::string_view steps[] = {"Open Quorvel.", "Tap Pair with a computer.", "Point the camera at this code."};
    for (std::size_t i = 0; i < std::size(steps); ++i)
        wrapped_label(fmt::format("{}.  {}", i + 1, steps[i]), TextLook{14.0f, palette::text}, steps_width);
    vertical_space(10);
    // The same test as for the QR code, so the button appears in the frame where the code gives
    // way to the expired box.
    if (has_time_left(time_left)) {
        wrapped_label(fmt::format("This code works for {}.", countdown_text(time_left)),
                      TextLook{12.0f, palette::text_weak}, steps_width);
    } else if (primary_button("New code").clicked) {
        engine.new_pairing_offer();
    }
    vertical_space(4);
    wrapped_label("Pairing is once per phone. After that it connects by itself, and only paired phones can.",
                  TextLook{12.0f, palette::text_weak}, steps_width);
}

void pairing_qr_or_expired(PairViewLayout& layout, engine::EngineApi& engine, const std::string& link,
                           std::chrono::nanoseconds time_left) {
    // A row of the code and the steps column, each centred on the row's
    // height; the column's height is known from the last frame.
    const float column_height = layout.steps_height.value_or(pairing_qr_size);
    // The taller part sets the row's height and the other is centred in it. A column of 150 points
    // gives a row of 196 and starts (196 - 150) / 2 = 23 points down; one of 240 moves the code
    // down by 22 instead. With no height measured yet, both start at the top.
    const float row_height = std::max(pairing_qr_size, column_height);
    const ImVec2 origin = ImGui::GetCursorScreenPos();

    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + (row_height - pairing_qr_size) / 2));
    if (has_time_left(time_left))
        draw_qr(link, pairing_qr_size);
    else
        expired_box();
    const float column_x = origin.x + pairing_qr_size + 10;
    ImGui::SetCursorScreenPos(ImVec2(column_x, origin.y + (row_height - column_height) / 2));
    ImGui::BeginGroup();
    pairing_steps_column(engine, time_left);
    ImGui::EndGroup();
    const ImVec2 column = ImGui::GetItemRectSize();
    // Used by the next frame: when the countdown changes to the button, the column is centred by
    // its old height for one frame.
    layout.steps_height = column.y;

    // The row as one item, so what follows starts right below its height.
    ImGui::SetCursorScreenPos(origin);
    // Takes this frame's column height into account too, so a column that has just grown does not
    // run into what follows.
    ImGui::Dummy(ImVec2(column_x + column.x - origin.x, std::max(row_height, column.y)));
}

void code_pairing_phone_row(engine::EngineApi& engine, const std::string& name) {
    Row row(Flow::LeftToRight);
    status_line_with_dot(palette::text_weak, name);
    row.set_flow(Flow::RightToLeft);
    // The button's id is the same in each row; the PushID around this call is what tells the rows
    // apart.
    if (tall_button("Pair with code", "pair_with_code").clicked) engine.connect_to(engine::connect_target::Phone{name});
}

void code_pairing_section(engine::EngineApi& engine, const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));  // identities by place, never by the phone's name
        code_pairing_phone_row(engine, names[i]);
        ImGui::PopID();
    }
}

}  // namespace

std::vector<std::string> code_pairing_candidates(const engine::EngineSnapshot& snapshot) {
    std::vector<std::string> names;
    for (const link::DiscoveredPhone& phone : snapshot.phones)
        if (phone.protocol == 2 && !engine::phone_is_paired(snapshot.paired, phone)) names.push_back(phone.name);
    return names;
}

bool has_time_left(std::chrono::nanoseconds time_left) { return time_left.count() > 0; }

std::string countdown_text(std::chrono::nanoseconds time_left) {
    // The cast cuts towards zero and the maximum turns an overdue offer into 0. 65 seconds give 65
    // / 60 = 1 and 65 % 60 = 5, shown as "1:05".
    const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(time_left).count());
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

void pair_view(PairViewLayout& layout, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot,
               const std::string& link, std::chrono::nanoseconds time_left) {
    pairing_qr_or_expired(layout, engine, link, time_left);
    const std::vector<std::string> candidates = code_pairing_candidates(snapshot);
    if (candidates.empty()) return;
    vertical_space(12);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::text_weak));
    ImGui::PushFont(fonts().get(TextStyle::Body));
    const bool open = collapsing_section("Can't scan? Pair with a code instead##code_pairing");
    // Font and colour are popped before the section's rows are drawn, in the reverse order of
    // their pushes, so only the heading has them.
    ImGui::PopFont();
    ImGui::PopStyleColor();
    if (open) code_pairing_section(engine, candidates);
}

void pair_dialog(PairDialogState& state, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot,
                 const std::string& link, std::chrono::nanoseconds time_left) {
    fixed_content_width(dialog_width);
    label("Pair a phone", TextLook{24.0f, palette::text});
    vertical_space(10);
    pair_view(state.pair_view, engine, snapshot, link, time_left);
    vertical_space(14);
    Row row(Flow::RightToLeft);
    // No flag of the dialog's own is set: closing means cancelling the engine's offer.
    if (tall_button("Close").clicked) engine.cancel_pairing();
}

}  // namespace quorvel::app
