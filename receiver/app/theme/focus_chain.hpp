#pragma once
// The keyboard focus order of the theme's widgets.
//
// ImGui 1.86 moves focus with Tab only between text fields, so the theme's
// own widgets would never be reached from the keyboard. Every focusable
// widget therefore adds its identity and rectangle to the chain of its ImGui
// context in each frame it is drawn, in drawing order. At the start of the
// next frame Tab moves ImGui's keyboard focus to the next entry of that list
// and Shift+Tab to the previous one (wrapping, ImGui's own Tab request is
// dropped, a widget scrolled out of view is scrolled back into it), and Enter on the focused entry counts as its activation, like
// Space, which ImGui already turns into a click. The same list gives the
// focused widget's rectangle for the focus ring.
//
// Tab reaches only the widgets of the window in front: the topmost modal's
// when one is open, else those of the frontmost window that has widgets in
// the chain (the Settings window over the main window), so the focus never
// goes behind a window, where its ring and tooltip would be drawn over it.
//
// One chain belongs to each ImGui context: it hooks the context's frame
// start and goes away with the context.

#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace quorvel::app {

class FocusChain {
public:
    struct Entry {
        ImGuiID id = 0;
        ImRect rect;
        ImGuiID window = 0;  // the ImGui window the widget was drawn in
    };

    // Adds a widget drawn this frame (disabled widgets are not added).
    void add(ImGuiID id, const ImRect& rect);

    // The widget that has keyboard focus, when it is in the chain: this
    // frame's rectangle when it was drawn already, else last frame's.
    std::optional<ImRect> focused_rect() const;
    ImGuiID focused() const;

    // Enter (or keypad Enter) was pressed in this frame while `id` had focus.
    bool activated(ImGuiID id) const { return id != 0 && id == activated_; }

    // The entries of the last finished frame, in drawing order (tests).
    const std::vector<Entry>& last_frame() const { return previous_; }

    // The pointer pressed `id`: Tab then goes on from it, as it would from
    // a widget reached with the keyboard. (ImGui also gives a window's first
    // item the focus when the window appears; Tab starts at the chain's
    // first entry then.)
    void pointer_pressed(ImGuiID id) { pointer_pressed_ = id; }

    // Called at the start of each frame of the context (by its hook): the
    // current list becomes last frame's, and Tab, Shift+Tab and Enter act.
    void new_frame();

private:
    void move(int direction);

    std::vector<Entry> current_;
    std::vector<Entry> previous_;
    ImGuiID activated_ = 0;
    ImGuiID pointer_pressed_ = 0;
};

// The chain of the current ImGui context, made on first use.
FocusChain& focus_chain();

// The focus ring's rectangle of the current context: the focused widget's,
// when it is one of the chain's.
std::optional<ImRect> focused_rect();

// Adds the last ImGui item (a stock combo box or text field) to the chain.
void register_focusable();

}  // namespace quorvel::app
