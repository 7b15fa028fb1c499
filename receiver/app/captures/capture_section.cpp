/*
 * Draws the capture row and its heading with ImGui and turns input into engine calls or entries in
 * StripState. Record acts on the engine within the click's own frame, while a snapshot or a
 * capture to open is only noted in the strip, for run_housekeeping to carry out. Tiles read the
 * thumbnails map that housekeeping fills and show a plain frame until a texture is there. Drawing
 * order matters throughout, because each item is placed from the cursor or the item rectangle that
 * the one before it left behind.
 */
#include "captures/capture_section.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include "captures/capture_actions.hpp"
#include "captures/captures_housekeeping.hpp"
#include "captures/strip.hpp"
#include "captures/strip_layout.hpp"
#include "media/capture/recorder.hpp"
#include "media/video/preview_slot.hpp"
#include "theme/focus_chain.hpp"
#include "theme/icons.hpp"
#include "theme/palette.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {

namespace {

// ImGui 1.86 under GLFW indexes its key table by GLFW key codes; F10 is 299.
constexpr int key_f10 = 299;

// Whether a recording runs is read from the recorder on each call, not kept in the strip. The
// button stays enabled while recording even if can_record has turned false, so a recording can
// still be stopped.
void record_button(StripState& strip, engine::EngineApi& engine, bool can_record) {
    auto recorder = engine.recorder();
    const auto status = recorder ? recorder->status() : std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::nanoseconds> elapsed;
    // A start time later than now gives zero instead of a negative duration. An elapsed value of
    // zero still counts as recording, because only its presence is tested below.
    if (status) elapsed = now > status->started_at ? now - status->started_at : std::chrono::nanoseconds(0);
    const bool recording = elapsed.has_value();
    const bool enabled = recording || can_record;
    const std::string caption = record_label(elapsed);

    const TextLook look{14, palette::text, Family::Semibold};
    const ImVec2 text = text_size(caption, look);
    AreaSense sense;
    sense.label = recording ? "Stop recording" : "Record";
    sense.clicks = enabled;
    sense.focusable = enabled;
    // The 52 beside the text is 36 on the left, which holds the dot, and 16 on the right. The dot
    // is centred at 21 with radius 3.5, so it spans 17.5 to 24.5 and clears the caption.
    const Response response = interactive_area("##record", ImVec2(text.x + 52, 40), sense);
    if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

    const float op = enabled ? 1.0f : 0.4f;
    Rgba fill = palette::widget_fill, border = palette::line;
    if (recording) {
        border = palette::bad;
    } else if (response.hovered && can_record) {
        fill = palette::hover_fill;
        border = palette::outline;
    }
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImRect& r = response.rect;
    paint_frame(list, r.Min, r.Max, themed(fill), themed(border), 10);
    const float dot = record_dot_alpha(elapsed, op);
    list->AddCircleFilled(ImVec2(r.Min.x + 21, (r.Min.y + r.Max.y) * 0.5f), 3.5f, themed(dim(palette::bad, dot)), 16);
    paint_text(list, ImVec2(r.Min.x + 36, (r.Min.y + r.Max.y - text.y) * 0.5f), caption,
               TextLook{14, dim(palette::text, op), Family::Semibold});
    if (!enabled && response.hovered) text_tooltip("Connect a phone to record.");

    if (!response.clicked) return;
    // recording is true only when a status came from the recorder, so the pointer is not null in
    // this branch.
    if (recording) {
        recorder->stop(std::nullopt);
    } else if (auto started = engine.start_recording(); !started) {
        strip.set_error(fmt::format("Couldn't start recording: {}", started.error().full()), now);
    }
}

// The button is off from the click until the writer's result is collected: first
// snapshot_requested_at is set, then snapshot_worker. One snapshot is therefore under way at a
// time.
void take_snapshot(StripState& strip, engine::EngineApi& engine, bool can_record) {
    const bool enabled = !strip.snapshot_requested_at && !strip.snapshot_worker && can_record;
    const Response response = snapshot_button(enabled);
    if (response.clicked && enabled) {
        if (auto preview = engine.preview()) preview->request_snapshot();
        // Set even when there is no preview slot, so that carry_snapshot_request can run out of
        // time and show its message instead of the click passing in silence.
        strip.snapshot_requested_at = std::chrono::steady_clock::now();
    }
    ImGui::SameLine(0, 0);
    // This becomes the last item of the row, so whatever follows is placed from its right edge, 4
    // plus the usual spacing away from the button.
    ImGui::Dummy(ImVec2(4, 0));
}

void capture_context_menu(const std::filesystem::path& path, StripState& strip, const std::string& name) {
    // An item without height that holds the menu at least 200 wide.
    ImGui::Dummy(ImVec2(200, 0));
    if (list_entry("Open", false)) strip.open_request = path;
    if (list_entry("Show in folder", false)) show_in_folder(path);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec(palette::bad));
    const bool remove = list_entry("Delete", false);
    ImGui::PopStyleColor();
    // Popping a colour submits no item, so this still asks about the Delete entry.
    if (ImGui::IsItemHovered()) text_tooltip("Moves the file to the Trash.");
    if (remove) delete_capture(strip, path, name);
}

void capture_tile(StripState& strip, const CaptureItem& item, TileSize size, std::size_t index) {
    const std::string name = display_name(item.path);
    const std::string accessible = fmt::format("Open {}", name);
    AreaSense sense;
    sense.label = accessible;
    // Makes "##tile" and "##capture-menu" distinct for each tile. OpenPopup and begin_strip_menu
    // must both stay inside this scope, or the two would compute different pop-up ids and the menu
    // would not show.
    ImGui::PushID(static_cast<int>(index));
    const Response response = interactive_area("##tile", ImVec2(size.width, size.height), sense);
    if (response.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        text_tooltip(name + "\nClick to open. Right-click (or Shift+F10) for more.");
    }
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImRect& r = response.rect;
    const auto found = strip.thumbnails.find(item.path);
    const auto* loaded = found == strip.thumbnails.end() ? nullptr : std::get_if<thumb_state::Loaded>(&found->second);
    // A Loaded entry can lack a texture, since take_thumbnails makes none without make_texture;
    // such a tile gets the plain frame too.
    if (loaded && loaded->texture) {
        const UvRange uv = tile_crop(static_cast<float>(loaded->width), static_cast<float>(loaded->height));
        list->AddImageRounded(loaded->texture->id(), r.Min, r.Max, ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1),
                              themed(untinted), 8);
        // An outline only: the picture shows through.
        paint_outline(list, r.Min, r.Max, themed(response.hovered ? palette::outline : palette::line), 8);
    } else {
        paint_frame(list, r.Min, r.Max, themed(palette::widget_fill),
                    themed(response.hovered ? palette::outline : palette::line), 8);
    }
    if (!item.is_photo) {
        const ImVec2 centre(r.Min.x + 12, r.Max.y - 12);
        list->AddCircleFilled(centre, 8, themed(palette::badge_fill), 20);
        DrawListPainter painter(list);
        paint_icon(painter, ImVec2(centre.x - 4, centre.y - 4), 8, IconKind::Play, palette::text);
    }
    if (response.clicked) {
        strip.open_request = item.path;
        // Closes the pop-up the tile is drawn in, if there is one.
        ImGui::CloseCurrentPopup();
    }
    if (context_menu_requested(response.secondary_clicked, response.id)) ImGui::OpenPopup("##capture-menu");
    if (begin_strip_menu("##capture-menu")) {
        capture_context_menu(item.path, strip, name);
        end_strip_menu();
    }
    ImGui::PopID();
}

}  // namespace

bool context_menu_requested(bool secondary_clicked, ImGuiID id) {
    if (secondary_clicked) return true;
    const ImGuiIO& io = ImGui::GetIO();
    // The false turns off key repeat, so holding the keys asks once. An id of 0 is refused so that
    // it cannot match a focus value of 0.
    return io.KeyShift && ImGui::IsKeyPressed(key_f10, false) && id != 0 && focus_chain().focused() == id;
}

bool begin_strip_menu(const char* id) {
    // The style must be in place when BeginPopup reads it. It is popped straight after, open or
    // not, so the menu's contents do not inherit it and callers have nothing to restore. The
    // counts below must match the pushes: two colours and three variables.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 14);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, to_imgui_vec(palette::window_fill));
    ImGui::PushStyleColor(ImGuiCol_Border, to_imgui_vec(palette::line));
    const bool open = ImGui::BeginPopup(id);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    return open;
}

void end_strip_menu() { ImGui::EndPopup(); }

bool capture_section_header() {
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    const float top = ImGui::GetCursorScreenPos().y;
    section_heading("Capture");
    const ImVec2 link = text_size("See all", TextLook{12});
    ImGui::SetCursorScreenPos(ImVec2(right - link.x, top + (18 - link.y) * 0.5f));
    return see_all_link().clicked;
}

void show_capture_section(StripState& strip, engine::EngineApi& engine, bool can_record, float width) {
    const float top = ImGui::GetCursorScreenPos().y;
    // Places the next item by height in a row 40 high, keeping the cursor's x: a height of 40
    // starts at top, one of 30 starts 5 lower. It must follow SameLine, which sets the cursor
    // itself.
    const auto centred = [top](float height) {
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + (40 - height) * 0.5f));
    };
    centred(40);
    record_button(strip, engine, can_record);
    ImGui::SameLine();
    centred(40);
    take_snapshot(strip, engine, can_record);
    if (strip.captures.empty()) {
        // Placed beside the button without SameLine: a line shorter than the
        // row's would otherwise take the row's height below its own top and
        // push everything under the row down.
        const TextLook look{12, palette::text_faint};
        const ImVec2 size = text_size("Recordings and snapshots appear here.", look);
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x,
                                         top + (40 - size.y) * 0.5f));
        label("Recordings and snapshots appear here.", look);
        return;
    }
    ImGui::SameLine();
    const TileSize size = capture_tile_size(width);
    const std::vector<CaptureItem> items = strip.captures;  // menus may change the list while it is drawn
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        centred(size.height);
        capture_tile(strip, items[i], size, i);
    }
}

}  // namespace quorvel::app
