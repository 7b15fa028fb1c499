#include "theme/popup.hpp"

#include <algorithm>
#include <vector>

#include "shell/ui_context.hpp"
#include "theme/widgets.hpp"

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

struct RecordedEscape {
    int frame = -1;
};

// Escape closes the pop-up only when nothing stands above it (a modal or a
// combo list opened from inside gets the key first) and no field is being
// edited (Escape then just ends the edit). With keyboard navigation on, the
// toolkit already does exactly this for a press it saw; a press only the
// window recorded is left to us.
bool escape_closes(ImGuiID popup_id) {
    const ImGuiContext& g = *GImGui;
    const bool seen = ImGui::IsKeyPressedMap(ImGuiKey_Escape, false);
    const bool navigation = (g.IO.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) != 0;
    const bool recorded = per_context<RecordedEscape>().frame == g.FrameCount;
    if (!(seen && !navigation) && !(recorded && !seen)) return false;
    if (g.ActiveId != 0) return false;
    return g.OpenPopupStack.Size > 0 && g.OpenPopupStack.back().PopupId == popup_id;
}

// The anchored pop-ups begun and not yet ended in this frame.
struct OpenPopup {
    ImGuiID anchor_window = 0;
    ImGuiID height_key = 0;
    float margin = 0;
    bool scrolls = false;
};
using OpenPopups = std::vector<OpenPopup>;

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
    placement.width = frame.width;
    return placement;
}

PopupPlacement popup_placement(ImVec2 anchor_min, ImVec2 anchor_max, const PopupFrame& frame, float height,
                               const ImRect& bounds, float scrollbar) {
    PopupPlacement placement = popup_placement(anchor_min, anchor_max, frame);
    placement.max_height = std::max(0.0f, bounds.GetHeight());
    if (height > placement.max_height) {
        // Taller than the window: from its top to its bottom, scrolling.
        placement.position.y = bounds.Min.y;
        placement.pivot.y = 0;
        placement.width += scrollbar;
    } else {
        const ImRect wanted = popup_rect(placement, height);
        if (wanted.Max.y > bounds.Max.y) {
            placement.position.y = bounds.Max.y;
            placement.pivot.y = 1;
        } else if (wanted.Min.y < bounds.Min.y) {
            placement.position.y = bounds.Min.y;
            placement.pivot.y = 0;
        }
    }
    const ImRect wanted = popup_rect(placement, height);
    if (wanted.Min.x < bounds.Min.x || placement.width > bounds.GetWidth()) {
        placement.position.x = bounds.Min.x;
        placement.pivot.x = 0;
    } else if (wanted.Max.x > bounds.Max.x) {
        placement.position.x = bounds.Max.x;
        placement.pivot.x = 1;
    }
    return placement;
}

ImRect popup_rect(const PopupPlacement& p, float height) {
    height = std::min(height, p.max_height);
    const ImVec2 min(p.position.x - p.pivot.x * p.width, p.position.y - p.pivot.y * height);
    return ImRect(min, ImVec2(min.x + p.width, min.y + height));
}

ImRect popup_rect(ImVec2 anchor_min, ImVec2 anchor_max, const PopupFrame& frame, float height) {
    return popup_rect(popup_placement(anchor_min, anchor_max, frame), height);
}

void note_recorded_escape(bool pressed) {
    RecordedEscape& escape = per_context<RecordedEscape>();
    if (pressed) escape.frame = GImGui->FrameCount;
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

    // Placed by the height its content had in the last frame (a pop-up
    // just opened is measured in a first frame that is not shown).
    ImGuiWindow* anchor_window = ImGui::GetCurrentWindow();
    const ImGuiID height_key = ImHashStr("height", 0, popup_id);
    const float height = anchor_window->StateStorage.GetFloat(height_key, 0.0f);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImRect bounds(viewport->Pos.x + popup_edge_margin, viewport->Pos.y + popup_edge_margin,
                        viewport->Pos.x + viewport->Size.x - popup_edge_margin,
                        viewport->Pos.y + viewport->Size.y - popup_edge_margin);
    const PopupPlacement placement =
        popup_placement(anchor_min, anchor_max, frame, height, bounds, ImGui::GetStyle().ScrollbarSize);
    const bool scrolls = height > placement.max_height;
    ImGui::SetNextWindowPos(placement.position, ImGuiCond_Always, placement.pivot);
    ImGui::SetNextWindowSize(ImVec2(placement.width, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(ImVec2(placement.width, 0), ImVec2(placement.width, placement.max_height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(frame.margin, frame.margin));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, frame.radius);
    const bool open = ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                        ImGuiWindowFlags_NoSavedSettings |
                                                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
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
    // Content taller than the window scrolls in an area of its own, whose
    // scroll bar is drawn above the frame.
    if (scrolls)
        ImGui::BeginChild("##scrolled",
                          ImVec2(placement.width - 2 * frame.margin, placement.max_height - 2 * frame.margin), false,
                          ImGuiWindowFlags_NoBackground);
    per_context<OpenPopups>().push_back(OpenPopup{anchor_window->ID, height_key, frame.margin, scrolls});
    return true;
}

void end_anchored_popup() {
    OpenPopups& open = per_context<OpenPopups>();
    const OpenPopup popup = open.back();
    open.pop_back();
    // The content's height in this frame places the pop-up in the next.
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float content =
        std::max(window->DC.CursorMaxPos.y, window->DC.IdealMaxPos.y) - window->DC.CursorStartPos.y;
    if (popup.scrolls) ImGui::EndChild();
    if (ImGuiWindow* anchor = ImGui::FindWindowByID(popup.anchor_window))
        anchor->StateStorage.SetFloat(popup.height_key, content + 2 * popup.margin);
    ImGui::EndPopup();
}

}  // namespace quorvel::app
