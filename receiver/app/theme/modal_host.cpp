/*
 * Runs modal dialogs directly on ImGui's pop-up stacks. begin() opens or continues a dialog,
 * stamps its entry with the frame number and decides at once whether this frame's input dismisses
 * it; the answer waits in a scope that dismissed(), close_current() and end() use. finish()
 * compares the stamps with the open stack, closes what was left out and saves the covered state
 * for the next frame's begin().
 */
#include "theme/modal_host.hpp"

#include <imgui_internal.h>

#include "theme/palette.hpp"

namespace quorvel::app {
namespace {

// A press of any mouse button counts, judged by where it went down.
bool pressed_outside(const ImRect& rect) {
    const ImGuiIO& io = ImGui::GetIO();
    for (int button = 0; button < IM_ARRAYSIZE(io.MouseClicked); ++button)
        if (io.MouseClicked[button] && !rect.Contains(io.MouseClickedPos[button])) return true;
    return false;
}

// Either source will do; `false` ignores key repeat, so a held Escape counts once.
bool escape_pressed(const FrameInput& input) {
    return input.escape_pressed || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
}

}  // namespace

// Hashed without ImGui's ID stack, so the enclosing window does not alter it.
ImGuiID modal_id(const char* name) { return ImHashStr(name); }

bool ModalHost::is_open(const char* name) {
    const ImGuiContext& g = *GImGui;
    const ImGuiID id = modal_id(name);
    for (const ImGuiPopupData& popup : g.OpenPopupStack)
        if (popup.PopupId == id) return true;
    return false;
}

bool ModalHost::begin(const char* name, const FrameInput& input) {
    ImGuiContext& g = *GImGui;
    const ImGuiID id = modal_id(name);
    const int level = g.BeginPopupStack.Size;
    // The number of pop-ups begun so far is this dialog's level. Opening only on a mismatch leaves
    // alone whatever already stands above it.
    const bool open_here = g.OpenPopupStack.Size > level && g.OpenPopupStack[level].PopupId == id;
    if (!open_here) ImGui::OpenPopupEx(id, ImGuiPopupFlags_None);

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(modal_margin, modal_margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, modal_radius);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, to_imgui(palette::window_fill));
    ImGui::PushStyleColor(ImGuiCol_Border, to_imgui(palette::line));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize;
    const bool drawn = ImGui::Begin(name, nullptr, flags);
    // Popped right after Begin, so the dialog's contents and nested windows get the usual style.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    // Begun, even when ImGui skips drawing it this frame: it stays open.
    Entry& entry = entries_[id];
    entry.shown_frame = g.FrameCount;
    entry.level = level;
    if (!drawn) {
        // ImGui's Begin needs its matching end even when it returns false.
        ImGui::EndPopup();
        return false;
    }
    Scope scope{id};
    const bool covered = g.OpenPopupStack.Size > level + 1 || entry.covered_last_frame;
    // A dialog just appearing ignores input, or the press that opened it could dismiss it.
    if (!covered && !ImGui::IsWindowAppearing())
        scope.dismissed = escape_pressed(input) || pressed_outside(ImGui::GetCurrentWindow()->Rect());
    scopes_.push_back(scope);
    return true;
}

// Asks the innermost open scope; after a nested end() that is the outer dialog again.
bool ModalHost::dismissed() const { return !scopes_.empty() && scopes_.back().dismissed; }

void ModalHost::close_current() {
    if (!scopes_.empty()) scopes_.back().close = true;
}

// Call only after a begin() that returned true, or an outer dialog's scope is popped instead.
void ModalHost::end() {
    if (scopes_.empty()) return;
    // Must precede EndPopup, while this dialog is still ImGui's current pop-up.
    if (scopes_.back().close) ImGui::CloseCurrentPopup();
    scopes_.pop_back();
    ImGui::EndPopup();
}

void ModalHost::finish() {
    ImGuiContext& g = *GImGui;
    for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
        const auto found = entries_.find(g.OpenPopupStack[level].PopupId);
        // Pop-ups without an entry, such as combo lists, are skipped. Closing the lowest stale
        // level also removes those above, so one pass is enough.
        if (found != entries_.end() && found->second.shown_frame != g.FrameCount) {
            ImGui::ClosePopupToLevel(level, true);
            break;
        }
    }
    // Runs after the closing above, so it sees the final stack: a dialog at level 0 is covered
    // when two or more pop-ups remain.
    for (auto& [id, entry] : entries_)
        entry.covered_last_frame = entry.shown_frame == g.FrameCount && g.OpenPopupStack.Size > entry.level + 1;
}

}  // namespace quorvel::app
