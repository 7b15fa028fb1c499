#include "popup.hpp"

#include "widgets.hpp"

namespace quorvel::app {
namespace {

// Where the pop-up of `popup_id` sits in the open-pop-up stack; -1 when closed.
int stack_level(ImGuiID popup_id) {
    const ImGuiContext& g = *GImGui;
    for (int i = 0; i < g.OpenPopupStack.Size; ++i)
        if (g.OpenPopupStack[i].PopupId == popup_id) return i;
    return -1;
}

void close_popup(ImGuiID popup_id) {
    if (const int level = stack_level(popup_id); level >= 0) ImGui::ClosePopupToLevel(level, true);
}

// Escape closes the pop-up only when nothing stands above it (a modal or a
// combo list opened from inside gets the key first) and no field is being
// edited (Escape then just ends the edit). With keyboard navigation on, the
// toolkit already does exactly this.
bool escape_closes(ImGuiID popup_id) {
    const ImGuiContext& g = *GImGui;
    if (g.IO.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) return false;
    if (!ImGui::IsKeyPressedMap(ImGuiKey_Escape, false)) return false;
    if (g.ActiveId != 0) return false;
    return g.OpenPopupStack.Size > 0 && g.OpenPopupStack.back().PopupId == popup_id;
}

}  // namespace

PopupPlacement popup_placement(ImVec2 anchor_min, ImVec2 anchor_max, const PopupFrame& frame) {
    PopupPlacement placement;
    switch (frame.align) {
        case PopupAlign::Start:
            placement.position.x = anchor_min.x;
            placement.pivot.x = 0;
            break;
        case PopupAlign::Centre:
            placement.position.x = (anchor_min.x + anchor_max.x) / 2;
            placement.pivot.x = 0.5f;
            break;
        case PopupAlign::End:
            placement.position.x = anchor_max.x;
            placement.pivot.x = 1;
            break;
    }
    if (frame.side == PopupSide::Below) {
        placement.position.y = anchor_max.y + frame.gap;
        placement.pivot.y = 0;
    } else {
        placement.position.y = anchor_min.y - frame.gap;
        placement.pivot.y = 1;
    }
    return placement;
}

ImRect popup_rect(ImVec2 anchor_min, ImVec2 anchor_max, const PopupFrame& frame, float height) {
    const PopupPlacement p = popup_placement(anchor_min, anchor_max, frame);
    const ImVec2 min(p.position.x - p.pivot.x * frame.width, p.position.y - p.pivot.y * height);
    return ImRect(min, ImVec2(min.x + frame.width, min.y + height));
}

bool anchored_popup_open(const char* id) {
    return ImGui::IsPopupOpen(ImGui::GetID(id), ImGuiPopupFlags_AnyPopupLevel);
}

bool begin_anchored_popup(const char* id, ImVec2 anchor_min, ImVec2 anchor_max, bool activated,
                          const PopupFrame& frame) {
    const ImGuiID popup_id = ImGui::GetID(id);
    const bool open_now = stack_level(popup_id) >= 0;
    bool& open_at_press = *ImGui::GetStateStorage()->GetBoolRef(ImHashStr("open-at-press", 0, popup_id), false);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) open_at_press = open_now;
    if (activated) {
        // A click is judged by the state its press found; a key by the state now.
        const bool by_mouse = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
        const bool was_open = by_mouse ? open_at_press : open_now;
        open_at_press = false;
        if (was_open)
            close_popup(popup_id);
        else if (!open_now)
            ImGui::OpenPopupEx(popup_id);
    }
    if (stack_level(popup_id) >= 0 && escape_closes(popup_id)) close_popup(popup_id);

    const PopupPlacement placement = popup_placement(anchor_min, anchor_max, frame);
    ImGui::SetNextWindowPos(placement.position, ImGuiCond_Always, placement.pivot);
    ImGui::SetNextWindowSize(ImVec2(frame.width, 0), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(frame.margin, frame.margin));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, frame.radius);
    const bool open = ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                        ImGuiWindowFlags_NoSavedSettings |
                                                        ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(3);
    if (!open) return false;

    // The frame under the content, painted crisply over the whole window
    // (the window's own clip stops half a margin inside its edge).
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(min, max, false);
    paint_frame(list, min, max, themed(frame.fill), themed(frame.stroke), frame.radius);
    list->PopClipRect();
    return true;
}

void end_anchored_popup() { ImGui::EndPopup(); }

}  // namespace quorvel::app
