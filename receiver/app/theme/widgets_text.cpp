/*
 * Measures, places and paints text, from plain labels to badges. A label is measured first, then
 * given a position by place_item, then submitted to ImGui and painted if it is visible, so
 * measuring and painting must advance through the text in the same way. The badge and pill
 * functions skip that path: they draw straight onto a given list around an anchor or rectangle and
 * take up no room in the layout.
 */
#include "theme/widgets_text.hpp"

#include <algorithm>
#include <cfloat>

#include "theme/accessibility.hpp"

namespace quorvel::app {
namespace {

// The byte length of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    // The lead byte's top bits give the length: 0xC3 shifted right by 5 is 0x6, so two bytes.
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;  // a stray byte: ImGui shows it as one unknown glyph
}

template <class Each>
void for_each_character(std::string_view text, Each each) {
    std::size_t i = 0;
    while (i < text.size()) {
        // A sequence cut off by the end of the text is shortened to the bytes left. Each step
        // takes at least one byte, so the loop ends even on malformed text.
        const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
        each(text.substr(i, n));
        i += n;
    }
}

ImFont* font_of(const TextLook& look) { return fonts().get(look.family, look.size); }

// Labels take part in the toolkit's text log (ImGui::LogToBuffer and the
// like) as its own texts do.
void log_text(ImVec2 at, std::string_view text) {
    // The position lets ImGui's log decide whether this text starts a new line.
    if (GImGui->LogEnabled) ImGui::LogRenderedText(&at, text.data(), text.data() + text.size());
}

}  // namespace

float spaced_text_width(const TextMeasurer& measurer, Family family, float size, std::string_view text,
                        float letter_spacing) {
    if (letter_spacing == 0) return measurer.measure(family, size, text).x;
    float width = 0;
    std::size_t characters = 0;
    for_each_character(text, [&](std::string_view c) {
        width += measurer.measure(family, size, c).x;
        ++characters;
    });
    // Spacing counts between characters, not after the last: three characters 5 wide with 0.6
    // between them make 16.2.
    return characters > 1 ? width + letter_spacing * static_cast<float>(characters - 1) : width;
}

ImVec2 text_size(std::string_view text, const TextLook& look) {
    const FontMeasurer measurer;
    const float height = measurer.measure(look.family, look.size, "").y;
    // The height does not depend on the text, so labels of one look line up, and it is at least
    // the font size.
    return ImVec2(spaced_text_width(measurer, look.family, look.size, text, look.letter_spacing),
                  std::max(height, look.size));
}

void paint_text(ImDrawList* list, ImVec2 pos, std::string_view text, const TextLook& look) {
    ImFont* font = font_of(look);
    const ImU32 colour = themed(look.colour);
    if (look.letter_spacing == 0) {
        list->AddText(font, look.size, pos, colour, text.data(), text.data() + text.size());
        return;
    }
    for_each_character(text, [&](std::string_view c) {
        list->AddText(font, look.size, pos, colour, c.data(), c.data() + c.size());
        // Advances by the character's own width plus the spacing, matching the sum in
        // spaced_text_width; pos is a copy, so the caller's position stays put.
        pos.x += font->CalcTextSizeA(look.size, FLT_MAX, 0.0f, c.data(), c.data() + c.size()).x + look.letter_spacing;
    });
}

ImRect label(std::string_view text, const TextLook& look) {
    const ImVec2 size = text_size(text, look);
    const ImVec2 at = place_item(size);
    const ImRect rect(at, ImVec2(at.x + size.x, at.y + size.y));
    ImGui::ItemSize(size);
    // ItemSize has already advanced the cursor, so a label scrolled out of view still takes its
    // room and only the painting is skipped. Id 0 makes it an item that cannot be activated.
    if (ImGui::ItemAdd(rect, 0)) {
        paint_text(ImGui::GetWindowDrawList(), at, text, look);
        log_text(at, text);
    }
    return rect;
}

ImVec2 wrapped_text_size(std::string_view text, const TextLook& look, float wrap_width) {
    return font_of(look)->CalcTextSizeA(look.size, FLT_MAX, wrap_width, text.data(), text.data() + text.size());
}

void paint_wrapped_text(ImDrawList* list, ImVec2 pos, std::string_view text, const TextLook& look, float wrap_width) {
    list->AddText(font_of(look), look.size, pos, themed(look.colour), text.data(), text.data() + text.size(),
                  wrap_width);
}

ImRect wrapped_label(std::string_view text, const TextLook& look, float wrap_width) {
    // ImGui takes a wrap width of 0 as no wrapping, so a full row or window must not pass it on;
    // the minimum of 1 prevents that. Measuring and painting use the same value.
    const float wrap = std::max(1.0f, wrap_width > 0 ? wrap_width : ImGui::GetContentRegionAvail().x);
    const ImVec2 size = wrapped_text_size(text, look, wrap);
    const ImVec2 at = place_item(size);
    const ImRect rect(at, ImVec2(at.x + size.x, at.y + size.y));
    ImGui::ItemSize(size);
    if (ImGui::ItemAdd(rect, 0)) {
        paint_wrapped_text(ImGui::GetWindowDrawList(), at, text, look, wrap);
        log_text(at, text);
    }
    return rect;
}

void strong_text(std::string_view text, float size, Rgba colour) {
    label(text, TextLook{size, colour, Family::Semibold});
}

Response section_heading(std::string_view text) {
    Response response;
    response.rect = label(text, TextLook{11.5f, palette::text_weak, Family::Semibold, 0.6f});
    // Refers to the last submitted item, so it has to follow the label directly.
    response.hovered = ImGui::IsItemHovered();
    describe(ImGui::GetID(text.data(), text.data() + text.size()), Role::Heading, text);
    return response;
}

void status_dot_label(Rgba colour, std::string_view text) {
    // The text goes first, so in a right-to-left row the dot lands to its left.
    label(text, TextLook{14, palette::text});
    const ImVec2 size(10, 10);
    const ImVec2 at = place_item(size);
    ImGui::Dummy(size);
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5, at.y + 5), 4, themed(colour));
}

BadgeLayout badge_layout(ImVec2 anchor, HAlign h, VAlign v, ImVec2 text, bool with_dot) {
    // A text of 40 x 14 with a dot gives a pill of 74 x 24. Anchored by its right edge at x 200 it
    // starts at 126, with the dot centred at 140 and the text at 150. Without a dot the text
    // starts 10 in and dot_centre stays unset.
    const float dot = with_dot ? 14.0f : 0.0f;
    const float width = text.x + 20 + dot;
    const float height = text.y + 10;
    const float left = h == HAlign::Left ? anchor.x : h == HAlign::Centre ? anchor.x - width / 2 : anchor.x - width;
    const float top = v == VAlign::Top ? anchor.y : v == VAlign::Centre ? anchor.y - height / 2 : anchor.y - height;
    BadgeLayout layout;
    layout.rect = ImRect(ImVec2(left, top), ImVec2(left + width, top + height));
    const float middle = top + height / 2;
    layout.text_pos = ImVec2(left + 10 + dot, middle - text.y / 2);
    if (with_dot) layout.dot_centre = ImVec2(left + 14, middle);
    return layout;
}

void paint_badge(ImDrawList* list, ImVec2 anchor, HAlign h, VAlign v, std::optional<Rgba> dot, std::string_view text,
                 Family family, float size) {
    const TextLook look{size, palette::text, family};
    const ImVec2 measured = FontMeasurer().measure(family, size, text);
    const BadgeLayout layout = badge_layout(anchor, h, v, measured, dot.has_value());
    paint_pill(list, layout.rect, false);
    if (dot && layout.dot_centre) list->AddCircleFilled(*layout.dot_centre, 3.5f, themed(*dot));
    if (!text.empty()) paint_text(list, layout.text_pos, text, look);
}

void paint_pill(ImDrawList* list, const ImRect& rect, bool hovered) {
    // ImGui limits the rounding to what the rectangle allows, so the oversized radius gives round
    // ends at ordinary badge heights.
    list->AddRectFilled(rect.Min, rect.Max, themed(hovered ? palette::badge_hover_fill : palette::badge_fill), 255.0f);
}

void text_tooltip(std::string_view text) {
    ImGui::BeginTooltip();
    // Unformatted, so a percent sign in the text is shown as it is.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
}

}  // namespace quorvel::app
