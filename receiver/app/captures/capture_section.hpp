#pragma once
// The Capture section of the bottom strip: its heading row with "See all",
// and the row of the Record/Stop button, the Take snapshot button and a tile
// for each recent capture, each tile with its context menu.

#include <imgui.h>

#include "engine/engine_api.hpp"
#include "engine/snapshot.hpp"

namespace quorvel::app {

struct StripState;

// The heading row; true when "See all" was clicked.
bool capture_section_header();
void show_capture_section(StripState& strip, engine::EngineApi& engine, bool can_record, float width);

// A context menu is opened by a right click, or by Shift+F10 while the item
// has keyboard focus.
bool context_menu_requested(bool secondary_clicked, ImGuiID id);
// Begins the strip's context-menu pop-up `id` in the strip's menu frame; true
// while it is open (then call end_strip_menu).
bool begin_strip_menu(const char* id);
void end_strip_menu();

}  // namespace quorvel::app
