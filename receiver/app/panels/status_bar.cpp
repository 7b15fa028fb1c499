/*
 * Builds the bar's items from the snapshot and draws them in one row. Plain functions choose
 * texts, colours and tooltips, and the drawing code only lays the results out: session items from
 * the left, then the row's direction is turned and the camera's item is placed from the right.
 * Without a session the left side is empty, while the camera's item is still shown.
 */
#include "panels/status_bar.hpp"

#include <fmt/format.h>

#include "shell/screens.hpp"
#include "theme/status_line.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

// The reason is matched exactly, including case; one that is not listed gets the general sentence,
// so an unfamiliar value is never shown raw. The caller filters out the empty reason, which means
// no pause message.
std::string paused_text(const std::string& reason) {
    if (reason == "call") return "The phone is in a call, so its camera is paused";
    if (reason == "inUse") return "Another app on the phone is using the camera";
    if (reason == "background") return "Quorvel isn't open on the phone's screen";
    if (reason == "overheated") return "The phone paused its camera because it's too hot";
    return "The phone paused its camera";
}

}  // namespace

std::vector<StatusItem> status_bar_items(const engine::EngineSnapshot& snapshot) {
    std::vector<StatusItem> items;
    if (!snapshot.session) return items;
    const engine::SessionView& session = *snapshot.session;
    const std::optional<link::State>& state = session.state;

    // Each figure is added only when it has something to show, and the join puts separators only
    // between those present. A round trip of 24 ms, a battery at 0.8 while charging and no skipped
    // frames give "Latency 24 ms · Battery 80% (charging)".
    std::vector<std::string> figures;
    if (session.rtt_ms) figures.push_back(fmt::format("Latency {:.0f} ms", *session.rtt_ms));
    if (state && state->battery)
        figures.push_back(fmt::format("Battery {:.0f}%{}", *state->battery * 100, state->charging ? " (charging)" : ""));
    if (session.frames_skipped > 0) figures.push_back(fmt::format("{} frames skipped", session.frames_skipped));
    if (!figures.empty()) items.push_back({fmt::format("{}", fmt::join(figures, " · ")), palette::text_weak, {}});

    if (state) {
        // Only these two levels make an item; any other thermal text is ignored. The level picks
        // the colour too: critical is drawn as bad, serious as caution.
        if (state->thermal == "serious" || state->thermal == "critical")
            items.push_back({fmt::format("Phone is hot ({})", state->thermal),
                             state->thermal == "critical" ? palette::bad : palette::caution, {}});
        if (!state->camera_paused.empty()) items.push_back({paused_text(state->camera_paused), palette::caution, {}});
    }
    if (session.skipped_recently)
        items.push_back({"This computer can't keep up with the video", palette::caution,
                         "Frames are being skipped so the picture doesn't fall behind. Pick a lower resolution or "
                         "frame rate, or turn on \"Use the GPU to decode\" in Settings."});
    return items;
}

// The last branch takes whatever status is not named before it, so a status type added later would
// read as starting until it gets a branch of its own.
StatusItem virtual_camera_item(const engine::EngineSnapshot& snapshot) {
    return std::visit(
        [&](const auto& status) -> StatusItem {
            using T = std::decay_t<decltype(status)>;
            if constexpr (std::is_same_v<T, engine::camera_status::Ready>)
                return {fmt::format("Virtual camera ready · {} × {}", snapshot.settings.width, snapshot.settings.height),
                        palette::good, {}};
            else if constexpr (std::is_same_v<T, engine::camera_status::NotSetUp>)
                return {"Virtual camera not set up", palette::caution, {}};
            else if constexpr (std::is_same_v<T, engine::camera_status::InUse>)
                return {"Virtual camera in use by another program", palette::caution, {}};
            else if constexpr (std::is_same_v<T, engine::camera_status::Stopped>)
                return {"Virtual camera stopped", palette::text_weak, {}};
            else
                return {"Starting virtual camera…", palette::text_weak, {}};
        },
        snapshot.camera);
}

namespace {

// The dot first, then the text, both in the status colour; in a right-to-left
// row the text is placed first so that the dot stays on its left.
void camera_item(const StatusItem& item) {
    const TextLook look{14, item.colour};
    label(item.text, look);
    // place_item gives the position the circle is drawn from, and the Dummy of the same size
    // claims that square in the layout. The centre lies half the square's side in from its corner.
    const ImVec2 at = place_item(ImVec2(status_dot_area, status_dot_area));
    ImGui::Dummy(ImVec2(status_dot_area, status_dot_area));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + status_dot_area / 2, at.y + status_dot_area / 2),
                                                status_dot_radius, themed(item.colour));
}

}  // namespace

void show_status_bar(const engine::EngineSnapshot& snapshot) {
    // The bar's area is the panel's clip rectangle (its margins already taken off).
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 min = list->GetClipRectMin(), max = list->GetClipRectMax();
    ImGui::SetCursorScreenPos(min);
    // The horizontal spacing sets the gap between items, while the vertical one keeps the style's
    // value. It is popped after the block below, when the row has ended.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(status_bar_gap, ImGui::GetStyle().ItemSpacing.y));
    {
        Row row(Flow::LeftToRight, max.y - min.y, max.x - min.x);
        for (const StatusItem& item : status_bar_items(snapshot)) {
            const ImRect rect = label(item.text, TextLook{14, item.colour});
            // The hover test uses the rectangle the label returned, so the tooltip answers over
            // the text itself and not over the gaps beside it.
            if (item.tooltip && ImGui::IsMouseHoveringRect(rect.Min, rect.Max)) text_tooltip(*item.tooltip);
        }
        // Turned only after the left items are placed; from here on, items start at the right
        // edge.
        row.set_flow(Flow::RightToLeft);
        camera_item(virtual_camera_item(snapshot));
    }
    ImGui::PopStyleVar();
}

}  // namespace quorvel::app
