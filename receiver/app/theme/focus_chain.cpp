#include "theme/focus_chain.hpp"

#include <algorithm>

#include "shell/ui_context.hpp"

namespace quorvel::app {
namespace {

struct ChainHolder {
    FocusChain chain;
    bool hooked = false;
};

void chain_new_frame(ImGuiContext*, ImGuiContextHook* hook) { static_cast<FocusChain*>(hook->UserData)->new_frame(); }

bool pressed(ImGuiKey key) { return ImGui::IsKeyPressedMap(key, true); }

const ImGuiWindow* root_of(const FocusChain::Entry& entry) {
    const ImGuiWindow* window = ImGui::FindWindowByID(entry.window);
    return window != nullptr ? window->RootWindow : nullptr;
}

// The window whose widgets Tab may reach: the topmost modal's when one is
// open (focus never leaves a modal), else the frontmost window that has
// widgets in the chain (the Settings window over the main window): the
// keyboard stays in the window in front, never behind it where its focus
// ring and tooltip would be drawn over that window.
const ImGuiWindow* reachable_root(const std::vector<FocusChain::Entry>& entries) {
    if (const ImGuiWindow* modal = ImGui::GetTopMostPopupModal()) return modal;
    const ImGuiContext& g = *GImGui;
    const ImGuiWindow* front = nullptr;
    int front_order = -1;
    for (const FocusChain::Entry& entry : entries) {
        const ImGuiWindow* root = root_of(entry);
        if (root == nullptr || root == front) continue;
        // Windows are kept in display order, back to front.
        int order = -1;
        for (int i = 0; i < g.Windows.Size; ++i)
            if (g.Windows[i] == root) order = i;
        if (order > front_order) {
            front = root;
            front_order = order;
        }
    }
    return front;
}

}  // namespace

void FocusChain::add(ImGuiID id, const ImRect& rect) {
    ImGuiContext& g = *GImGui;
    if (id == 0 || (g.CurrentItemFlags & ImGuiItemFlags_Disabled) != 0 || g.CurrentWindow == nullptr) return;
    current_.push_back(Entry{id, rect, g.CurrentWindow->ID});
}

ImGuiID FocusChain::focused() const {
    const ImGuiContext* g = GImGui;
    return g != nullptr ? g->NavId : 0;
}

std::optional<ImRect> FocusChain::focused_rect() const {
    const ImGuiID id = focused();
    if (id == 0) return std::nullopt;
    for (const auto* list : {&current_, &previous_})
        for (const Entry& entry : *list)
            if (entry.id == id) return entry.rect;
    return std::nullopt;
}

void FocusChain::new_frame() {
    previous_ = std::move(current_);
    current_.clear();
    activated_ = 0;
    ImGuiContext& g = *GImGui;
    const ImGuiIO& io = g.IO;
    if (pressed(ImGuiKey_Tab) && !io.KeyCtrl && !io.KeyAlt && !io.KeySuper) {
        // ImGui's own Tab would look for text fields only; the chain decides.
        if (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0) ImGui::NavMoveRequestCancel();
        move(io.KeyShift ? -1 : +1);
    }
    const bool keyboard_focus = g.NavId != 0 && !g.NavDisableHighlight;
    if (keyboard_focus && g.ActiveId == 0 && (pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter)) &&
        std::any_of(previous_.begin(), previous_.end(), [&](const Entry& e) { return e.id == g.NavId; }))
        activated_ = g.NavId;
}

void FocusChain::move(int direction) {
    ImGuiContext& g = *GImGui;
    const ImGuiWindow* reachable = reachable_root(previous_);
    std::vector<const Entry*> candidates;
    for (const Entry& entry : previous_)
        if (root_of(entry) == reachable) candidates.push_back(&entry);
    if (candidates.empty()) return;
    const auto n = static_cast<std::ptrdiff_t>(candidates.size());
    // Without a visible keyboard focus only a widget the pointer pressed is
    // a place to go on from.
    const ImGuiID from = !g.NavDisableHighlight || g.NavId == pointer_pressed_ ? g.NavId : 0;
    const auto here =
        std::find_if(candidates.begin(), candidates.end(), [&](const Entry* e) { return e->id == from; });
    std::ptrdiff_t next = 0;
    if (here == candidates.end())
        next = direction > 0 ? 0 : n - 1;
    else
        next = ((here - candidates.begin()) + direction + n) % n;
    const Entry& target = *candidates[static_cast<std::size_t>(next)];
    ImGuiWindow* window = ImGui::FindWindowByID(target.window);
    if (window == nullptr) return;
    if (g.ActiveId != 0 && g.ActiveId != target.id) ImGui::ClearActiveID();
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(target.id, window);
    ImGui::ScrollToBringRectIntoView(window, target.rect);
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    g.NavInputSource = ImGuiInputSource_Keyboard;
}

FocusChain& focus_chain() {
    ChainHolder& holder = per_context<ChainHolder>();
    if (!holder.hooked) {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_NewFramePost;
        hook.Callback = chain_new_frame;
        hook.UserData = &holder.chain;
        ImGui::AddContextHook(ImGui::GetCurrentContext(), &hook);
        holder.hooked = true;
    }
    return holder.chain;
}

std::optional<ImRect> focused_rect() { return focus_chain().focused_rect(); }

void register_focusable() {
    ImGuiContext& g = *GImGui;
    focus_chain().add(g.LastItemData.ID, g.LastItemData.Rect);
}

}  // namespace quorvel::app
