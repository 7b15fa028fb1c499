/*
 * Places the theme's items at ImGui's cursor and paints frames around content. An open Row makes
 * itself the thread's innermost, so place_item finds it without being handed it and asks its
 * RowLayout for a corner; with no row open the cursor stays where it is. Frame instead narrows the
 * window's right limits and splits its draw list until it ends. Both therefore have to close in
 * the reverse order of opening, in the window where they began.
 */
#include "theme/widgets_row.hpp"

#include <algorithm>
#include <cmath>

#include "theme/fonts.hpp"
#include "theme/widgets_text.hpp"

namespace quorvel::app {
namespace {
// Top of a stack of open rows linked through outer_; null when none is open.
thread_local Row* innermost = nullptr;

float round_to_32nd(float v) { return std::round(v * 32.0f) / 32.0f; }
}  // namespace

RowLayout::RowLayout(ImVec2 origin, float width, float min_height, float spacing)
    : origin_(origin), width_(std::max(width, 0.0f)), height_(std::max(min_height, 0.0f)), spacing_(spacing) {}

// Each end keeps its own running total. In a band 100 wide at x 0 with spacing 8, items 20 and 30
// wide from the left land at 0 and 28, and one 10 wide from the right at 90. Growing the band
// moves no item placed earlier.
ImVec2 RowLayout::place(ImVec2 size, Flow flow) {
    float x = 0;
    if (flow == Flow::LeftToRight) {
        x = origin_.x + left_;
        left_ += size.x + spacing_;
    } else {
        x = origin_.x + width_ - right_ - size.x;
        right_ += size.x + spacing_;
    }
    height_ = std::max(height_, size.y);
    return ImVec2(x, origin_.y + (height_ - size.y) / 2);
}

float RowLayout::remaining() const { return std::max(0.0f, width_ - left_ - right_); }

Row::Row(Flow flow, float min_height, float width)
    : layout_(ImVec2(), 0, 0, 0), flow_(flow), outer_(innermost) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    if (outer_ != nullptr) {
        // Without a given width a nested row takes all that is left: beside an item of 100 in an
        // outer row of 300 with spacing 8 it gets 192, and remaining() then gives 0.
        const float w = width > 0 ? width : outer_->layout_.remaining();
        layout_ = RowLayout(outer_->place(ImVec2(w, min_height)), w, min_height, spacing);
    } else {
        const float w = width > 0 ? width : ImGui::GetContentRegionAvail().x;
        layout_ = RowLayout(ImGui::GetCursorScreenPos(), w, min_height, spacing);
    }
    innermost = this;
}

Row::~Row() {
    innermost = outer_;
    // A nested row has already used its width in the outer layout, so just the outermost submits
    // an item to ImGui.
    if (outer_ == nullptr) {
        ImGui::SetCursorScreenPos(layout_.origin());
        ImGui::Dummy(ImVec2(layout_.width(), layout_.height()));
    }
}

ImVec2 Row::place(ImVec2 size) { return layout_.place(size, flow_); }

Row* Row::current() { return innermost; }

ImVec2 place_item(ImVec2 size) {
    if (Row* row = Row::current()) {
        const ImVec2 at = row->place(size);
        ImGui::SetCursorScreenPos(at);
        return at;
    }
    return ImGui::GetCursorScreenPos();
}

void paint_frame(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 fill, ImU32 stroke, float rounding,
                 float stroke_width) {
    list->AddRectFilled(min, max, stroke, rounding);
    // Taking the stroke width off the radius keeps both corner arcs on one centre: 10 outside
    // gives 9 inside.
    list->AddRectFilled(ImVec2(min.x + stroke_width, min.y + stroke_width),
                        ImVec2(max.x - stroke_width, max.y - stroke_width), fill,
                        rounding > stroke_width ? rounding - stroke_width : 0.0f);
}

void paint_outline(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 stroke, float rounding, float stroke_width) {
    const float half = stroke_width / 2;
    list->AddRect(ImVec2(min.x + half, min.y + half), ImVec2(max.x - half, max.y - half), stroke, rounding, 0,
                  stroke_width);
}

Frame::Frame(const FrameLook& look) : look_(look) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    min_ = ImGui::GetCursorScreenPos();
    width_ = look.width > 0 ? look.width : ImGui::GetContentRegionAvail().x;
    saved_work_max_ = window->WorkRect.Max.x;
    saved_content_max_ = window->ContentRegionRect.Max.x;
    // Content that asks for the available width must stop at the inner margin: x 100, width 300
    // and margin 12 give 388. ImGui reads WorkRect inside columns and tables, ContentRegionRect
    // elsewhere.
    const float inner_right = min_.x + width_ - look.margin;
    window->WorkRect.Max.x = inner_right;
    window->ContentRegionRect.Max.x = inner_right;
    splitter_.Split(window->DrawList, 2);
    splitter_.SetCurrentChannel(window->DrawList, 1);
    ImGui::SetCursorScreenPos(ImVec2(min_.x + look.margin, min_.y + look.margin));
    ImGui::BeginGroup();
}

Frame::~Frame() { end(); }

void Frame::end() {
    if (!open_) return;
    open_ = false;
    ImGui::EndGroup();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The item rectangle is the group's just after EndGroup. The lower bound keeps an empty frame
    // two margins high.
    const float bottom = std::max(ImGui::GetItemRectMax().y, min_.y + look_.margin) + look_.margin;
    rect_ = ImRect(min_, ImVec2(min_.x + width_, bottom));
    splitter_.SetCurrentChannel(window->DrawList, 0);
    if (look_.stroke)
        paint_frame(window->DrawList, rect_.Min, rect_.Max, themed(look_.fill), themed(*look_.stroke), look_.rounding,
                    look_.stroke_width);
    else
        window->DrawList->AddRectFilled(rect_.Min, rect_.Max, themed(look_.fill), look_.rounding);
    splitter_.Merge(window->DrawList);
    window->WorkRect.Max.x = saved_work_max_;
    window->ContentRegionRect.Max.x = saved_content_max_;
    ImGui::SetCursorScreenPos(min_);
    ImGui::Dummy(rect_.GetSize());
}

Response label_value_row(std::string_view left, std::string_view right) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - round_to_32nd(ImGui::GetStyle().ItemSpacing.y));
    const TextLook caption{12, palette::text_faint};
    Response response;
    {
        Row row;
        label(left, caption);
        row.set_flow(Flow::RightToLeft);
        label(right, caption);
        response.rect = row.layout().rect();
    }
    response.hovered = ImGui::IsMouseHoveringRect(response.rect.Min, response.rect.Max);
    return response;
}

Response control_row(std::string_view label_text, std::string_view value) {
    Response response;
    {
        Row row;
        label(label_text, TextLook{14, palette::text});
        row.set_flow(Flow::RightToLeft);
        label(value, TextLook{14, palette::text, Family::Semibold});
        response.rect = row.layout().rect();
    }
    response.hovered = ImGui::IsMouseHoveringRect(response.rect.Min, response.rect.Max);
    return response;
}

void setting_row(std::string_view label_text, const std::function<void()>& add_control) {
    Row row(Flow::LeftToRight, spacing::interact_size);
    label(label_text, TextLook{14, palette::text});
    row.set_flow(Flow::RightToLeft);
    // An empty function leaves the label alone; calling it would throw.
    if (add_control) add_control();
}

void separator_line() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(0.0f, ImGui::GetContentRegionAvail().x);
    ImGui::Dummy(ImVec2(width, 1));
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + 1), themed(palette::line));
}

void spaced_separator(float space) {
    vertical_space(space);
    separator_line();
    vertical_space(space);
}

void vertical_space(float height) {
    // ImGui has already moved the cursor down by the item spacing, which is taken off here: with
    // spacing 8, a height of 20 moves it 12 further.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + height);
}

}  // namespace quorvel::app
