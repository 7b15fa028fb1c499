#include "screens/licences_window.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <imgui.h>
#include <imgui_internal.h>

#include "screens/notices.hpp"
#include "screens/pairing_widgets.hpp"
#include "theme/widgets_text.hpp"

namespace quorvel::app {
namespace {

constexpr float notices_size = 11.5f;

void show_notices_rows(RowRange range, const std::vector<std::string_view>& lines, float pitch) {
    const TextLook look{notices_size, palette::text_weak, Family::Monospace};
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Each line on its own row, unwrapped: one too long for the area is cut
    // at the area's edge rather than drawn over the rows below it.
    for (std::size_t i = range.first; i < range.end; ++i) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + pitch * static_cast<float>(i - range.first)));
        label(lines[i], look);
    }
}

// The notices hold no widget the keyboard could stop at: while their window
// has the focus, the arrows, Page Up and Down, Home and End scroll them.
void scroll_by_keyboard(float pitch) {
    if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) return;
    const float page = std::max(pitch, ImGui::GetWindowHeight() - pitch);
    float y = ImGui::GetScrollY();
    if (ImGui::IsKeyPressedMap(ImGuiKey_DownArrow)) y += pitch;
    if (ImGui::IsKeyPressedMap(ImGuiKey_UpArrow)) y -= pitch;
    if (ImGui::IsKeyPressedMap(ImGuiKey_PageDown)) y += page;
    if (ImGui::IsKeyPressedMap(ImGuiKey_PageUp)) y -= page;
    if (ImGui::IsKeyPressedMap(ImGuiKey_Home, false)) y = 0;
    if (ImGui::IsKeyPressedMap(ImGuiKey_End, false)) y = ImGui::GetScrollMaxY();
    if (y != ImGui::GetScrollY()) ImGui::SetScrollY(std::clamp(y, 0.0f, ImGui::GetScrollMaxY()));
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

const std::vector<std::string_view>& notice_lines() {
    static const std::vector<std::string_view> lines = split_lines(notices_text());
    return lines;
}

RowRange visible_rows(float top, float bottom, float pitch, std::size_t count) {
    if (!(pitch > 0) || count == 0) return {};
    // Far-off views are held to a bound that keeps the arithmetic exact.
    const auto row_at = [](double y) {
        return static_cast<std::size_t>(std::clamp(std::isnan(y) ? 0.0 : y, 0.0, 1e15));
    };
    RowRange range{row_at(std::floor(top / pitch)), row_at(std::ceil(bottom / pitch) + 1.0)};
    if (range.end > count) {
        const std::size_t length = range.end > range.first ? range.end - range.first : 0;
        range.end = count;
        range.first = count > length ? count - length : 0;
    }
    range.first = std::min(range.first, range.end);
    return range;
}

void licences_window() {
    wrapped_label("Quorvel 0.2.0 is built on the work of others. Thank you to everyone listed here.",
                  TextLook{14.0f, palette::text});
    vertical_space(8);
    const float pitch = notices_size + ImGui::GetStyle().ItemSpacing.y;
    const std::vector<std::string_view>& lines = notice_lines();
    ImGui::BeginChild("##notices", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
    const float content = std::max(0.0f, pitch * static_cast<float>(lines.size()) - ImGui::GetStyle().ItemSpacing.y);
    scroll_by_keyboard(pitch);
    const float top = ImGui::GetScrollY();
    const RowRange range = visible_rows(top, top + ImGui::GetWindowHeight(), pitch, lines.size());
    ImGui::SetCursorPosY(pitch * static_cast<float>(range.first));
    show_notices_rows(range, lines, pitch);
    // The content's full height, so the scroll range covers every line.
    ImGui::SetCursorPosY(0);
    ImGui::Dummy(ImVec2(1, content));
    ImGui::EndChild();
}

}  // namespace quorvel::app
