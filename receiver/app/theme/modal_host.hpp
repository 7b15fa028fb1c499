#pragma once
// ModalHost: the main window's modal dialogs (the guide and the two pairing
// dialogs), each with a fixed identity of its own, in one frame style: fill
// `window_fill`, a 1-point `line` outline, corner radius 20, inner margin 26,
// no shadow, centred on the screen, the window behind dimmed.
//
// ImGui modals never close by themselves, so the host tells the caller when
// the user dismissed one: a pointer press outside it or Escape, but only for
// the topmost modal, and only when no pop-up (a combo list, a menu) stands
// above it, now or at the end of the last frame (ImGui closes such a pop-up
// on the same Escape or press before the dialog sees it, and one press must
// not close both). A single Escape therefore never closes two dialogs.
//
// ImGui keeps one stack of pop-ups: opening a second modal at the root
// replaces the first. A modal begun while another one's scope is still open
// stands above it instead, which is how the code dialog shows over the
// guide. A modal that the frame does not begin is closed at finish(), along
// with what stood above it.
//
// Used on the UI thread only, once per frame: begin/end pairs (nested
// where a dialog stands above another), then finish().

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "shell/window.hpp"

namespace quorvel::app {

inline constexpr float modal_radius = 20;
inline constexpr float modal_margin = 26;

class ModalHost {
public:
    // Begins the modal named `name` (its identity; a "##" name shows no
    // title), opening it when it is not open at this level. Returns false
    // when it is not drawn this frame; end() is then not called.
    // `input` carries this frame's Escape press as the window recorded it.
    bool begin(const char* name, const FrameInput& input = {});
    // Whether the user dismissed the modal begun last in this frame.
    bool dismissed() const;
    // Closes the current modal (and whatever stands above it) at its end().
    void close_current();
    void end();
    // After the frame's modals: closes those that were not begun, and notes
    // which of the shown ones have a pop-up above them.
    void finish();

    // Whether the modal named `name` is open (tests).
    static bool is_open(const char* name);

private:
    struct Entry {
        int shown_frame = -1;
        int level = 0;
        bool covered_last_frame = false;
    };
    struct Scope {
        ImGuiID id = 0;
        bool dismissed = false;
        bool close = false;
    };
    std::unordered_map<ImGuiID, Entry> entries_;
    std::vector<Scope> scopes_;
};

// A modal's fixed identity: the same wherever in the frame it is begun.
ImGuiID modal_id(const char* name);

}  // namespace quorvel::app
