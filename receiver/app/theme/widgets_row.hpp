#pragma once
// Layout pieces of the theme: the response every widget returns, rows whose
// items are centred vertically and may run right to left, frames drawn
// around content of unknown size with their stroke inside the edge, and the
// labelled rows built on them.
//
// ImGui 1.86 lays items out top to bottom and left to right only, aligned at
// their tops. A Row is a band of known width and at least a starting height:
// each theme item asks it for a place (place_item) with its size, and the row
// puts it at its left or right end, centred vertically; the band grows when
// an item is taller. Items outside a row go where ImGui's cursor is. Stock
// ImGui widgets inside a row are placed by calling place_item with their
// size first.

#include <functional>
#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "theme/palette.hpp"
#include "theme/theme.hpp"

namespace quorvel::app {

// What a widget did in this frame.
struct Response {
    ImGuiID id = 0;
    ImRect rect;
    bool clicked = false;     // primary click, or Space/Enter with keyboard focus
    bool secondary_clicked = false;
    bool hovered = false;     // the pointer is over it (or it has keyboard focus with the ring on)
    bool active = false;      // held by the pointer or being dragged
    bool changed = false;     // the value changed in this frame
    bool drag_ended = false;  // a press or drag on it ended in this frame
};

enum class Flow { LeftToRight, RightToLeft };

// The arithmetic of a row, without ImGui: items placed from either end of a
// band, centred vertically in its current height.
class RowLayout {
public:
    RowLayout(ImVec2 origin, float width, float min_height, float spacing);

    // The top-left corner of the next item of `size`, in `flow` from the
    // left end (after the items placed so far from the left) or from the
    // right end. The band grows to the item's height.
    ImVec2 place(ImVec2 size, Flow flow);

    ImVec2 origin() const { return origin_; }
    float width() const { return width_; }
    float height() const { return height_; }
    // The room left between the items of both ends.
    float remaining() const;
    ImRect rect() const { return {origin_, ImVec2(origin_.x + width_, origin_.y + height_)}; }

private:
    ImVec2 origin_;
    float width_;
    float height_;
    float spacing_;
    float left_ = 0;   // used from the left, spacing included
    float right_ = 0;  // used from the right, spacing included
};

// A row at ImGui's cursor, current until it is destroyed; afterwards the
// cursor continues below it with the normal item spacing. Rows nest: a row
// opened inside another takes its place in the outer one.
class Row {
public:
    // `width` 0 takes the available width; `flow` is where items go first.
    explicit Row(Flow flow = Flow::LeftToRight, float min_height = spacing::interact_size, float width = 0);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    void set_flow(Flow flow) { flow_ = flow; }
    Flow flow() const { return flow_; }
    ImVec2 place(ImVec2 size);
    const RowLayout& layout() const { return layout_; }

    // The innermost open row of the current thread, or null.
    static Row* current();

private:
    RowLayout layout_;
    Flow flow_;
    Row* outer_;
};

// Positions ImGui's cursor for the next item of `size` (in the current row,
// else where the cursor is) and returns that position.
ImVec2 place_item(ImVec2 size);

// A filled shape with a crisp stroke lying inside its edge: the stroke's
// colour fills the shape and the fill covers it inset by the stroke width
// (ImGui's anti-aliased outlines would smear a 1-point stroke over two
// pixels). Colours are ImGui colours (already dimmed by the style alpha).
void paint_frame(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 fill, ImU32 stroke, float rounding,
                 float stroke_width = 1.0f);
// A stroke alone lying inside the edge of `min`..`max`, for outlines over
// what shows through them (a picture, a fill of the toolkit's own).
void paint_outline(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 stroke, float rounding, float stroke_width = 1.0f);

// A frame around content whose size is known only once it is drawn (cards,
// banners): the content goes on the draw list's upper channel and the frame
// is painted beneath it when the Frame ends. The content starts `margin` in
// from the frame's edges; `width` 0 takes the available width.
struct FrameLook {
    Rgba fill = palette::window_fill;
    std::optional<Rgba> stroke = palette::line;
    float stroke_width = 1;
    float rounding = radius::window;
    float margin = 12;
    float width = 0;
};

class Frame {
public:
    explicit Frame(const FrameLook& look);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    // The frame's rectangle once ended (tests and callers that paint on it).
    ImRect rect() const { return rect_; }
    void end();

private:
    FrameLook look_;
    ImVec2 min_;
    float width_ = 0;
    float saved_work_max_ = 0;
    float saved_content_max_ = 0;
    ImDrawListSplitter splitter_;
    ImRect rect_;
    bool open_ = true;
};

// A caption row directly under the control above it (the item spacing above
// is taken back): the left text at its left end and the right text at its
// right end, both size 12 in `text_faint`.
Response label_value_row(std::string_view left, std::string_view right);

// A heading row above a control: the label in `text` (Body) at the left,
// the value as strong text flush right.
Response control_row(std::string_view label, std::string_view value);

// A settings row at least 40 high: the label in `text` (Body) at the left,
// and `add_control` run once inside the row with its flow set to right to
// left, so the first item it adds sits at the row's right edge.
void setting_row(std::string_view label, const std::function<void()>& add_control);

// While it lives and `disabled` holds, the items drawn sense nothing and are
// faded by the toolkit's disabled opacity (ImGui::BeginDisabled).
class DisabledArea {
public:
    explicit DisabledArea(bool disabled) { ImGui::BeginDisabled(disabled); }
    ~DisabledArea() { ImGui::EndDisabled(); }
    DisabledArea(const DisabledArea&) = delete;
    DisabledArea& operator=(const DisabledArea&) = delete;
};

// A 1-point line in `line` across the available width.
void separator_line();
// `space` points of empty space, the separator line, and `space` again.
void spaced_separator(float space);

// Puts the next item `height` points below the end of the one before it, in
// place of the usual item spacing: "N points of space" between two items is
// exactly N, on every screen.
void vertical_space(float height);

}  // namespace quorvel::app
