/*
 * Draws the Effects tab and turns its clicks and slider moves into whole Effects values for the
 * engine. Each frame show_effects_tab takes one copy of the effects in force, with a pending edit
 * going before the saved settings, and all the blocks compare with and edit that copy. Clicks drop
 * the pending edit and save at once, which loses nothing because the copy already contains it.
 * Sliders go through apply_effects_sliders, which decides between saving and merely publishing.
 * The background block also feeds the tab state, so that a later switch of mode can restore the
 * previous blur strength or picture.
 */
#include "panels/effects_tab.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "captures/picture_picker.hpp"
#include "media/background/builtin.hpp"
#include "panels/look_thumbnails.hpp"
#include "panels/preview_fit.hpp"
#include "shell/window_control.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {

// Built on the first call and shared afterwards. The index card_rows returns for a click is an
// index into this table.
const std::array<LookCard, 7>& look_cards() {
    static const std::array<LookCard, 7> cards{{
        {Look::None, "Original"},
        {Look::Warm, "Warm"},
        {Look::Cool, "Cool"},
        {Look::BlackWhite, "B&W"},
        {Look::Vivid, "Vivid"},
        {Look::Studio, "Studio"},
        {Look::Fade, "Fade"},
    }};
    return cards;
}

// The order ties three things together: the tiles, the slots of builtin_picture_textures, and the
// first entry as the picture used when none has been chosen yet.
const std::array<BuiltinPicture, 5>& builtin_pictures() {
    static const std::array<BuiltinPicture, 5> pictures{{
        {"studio", "Studio"},
        {"warm-wall", "Warm wall"},
        {"dusk", "Dusk"},
        {"ocean", "Ocean"},
        {"mint", "Mint"},
    }};
    return pictures;
}

// The prefix tells built-in pictures from files: "builtin:dusk" is one of the table, while
// remember_background takes a path without the prefix as the user's own.
std::string builtin_picture_path(const BuiltinPicture& picture) { return std::string("builtin:") + picture.id; }

// A card 160 wide at 16:9 gets a picture 90 high. The floor of 0.1 prevents a division by zero and
// limits the height to ten times the width.
float look_card_thumbnail_height(float width, float aspect) { return std::round(width / std::max(aspect, 0.1f)); }

std::pair<std::uint32_t, std::uint32_t> builtin_thumbnail_size(float aspect) {
    // At 16:9 this gives 108, at 9:16 it gives 341. An aspect of 0.1 would give 1920 and is cut to
    // 768; a very wide one still gets 2 rows.
    const float h = std::clamp(std::round(192.0f / std::max(aspect, 0.1f)), 2.0f, 768.0f);
    return {192, static_cast<std::uint32_t>(h)};
}

// Rounding hides the inexact float: a stored 0.29 reads 29 and not a fraction beside it.
double percent_value(float field) { return std::round(static_cast<double>(field) * 100.0); }

bool reset_enabled(const Effects& effects) {
    // Exact comparison with 0 works because a slider at 0 stores 0 / 100, which is exactly 0. The
    // background does not count, as Reset keeps it.
    return effects.look != Look::None || effects.brightness != 0 || effects.contrast != 0 || effects.saturation != 0 ||
           effects.temperature != 0;
}

Effects reset_effects(const Effects& effects) {
    // The neutral values come from the defaults of Effects, so whatever is not copied over here is
    // reset.
    Effects reset;
    reset.background = effects.background;
    return reset;
}

// Background Off matches neither branch and leaves the memory as it was, which is what lets a
// switch back restore it. A built-in picture replaces the last choice but not the user's own path,
// so the "Your image" tile stays.
void remember_background(EffectsTabState& tab, const Background& background) {
    if (const auto* blur = background.blur()) {
        tab.blur_strength = blur->strength;
    } else if (const auto* image = background.image()) {
        tab.last_picture_choice = image->path;
        if (!image->path.starts_with("builtin:")) tab.own_picture_path = image->path;
    }
}

std::size_t background_segment(const Background& background) {
    if (background.blur()) return 1;
    if (background.image()) return 2;
    return 0;
}

Background background_for_segment(std::size_t index, const EffectsTabState& tab) {
    switch (index) {
        case 1: return Background::Blur{tab.blur_strength};
        // With no picture used so far this falls back to the first table entry, "builtin:studio".
        case 2: return Background::Image{tab.last_picture_choice.value_or(builtin_picture_path(builtin_pictures()[0]))};
        default: return Background::Off{};
    }
}

void set_background_choice(const Effects& current, EffectsTabState& tab, std::optional<Effects>& pending_effects,
                           engine::EngineApi& engine, Background background) {
    // A pending edit left here would go before the new background in the next frame and could be
    // saved over it. `current` must not refer to the pending value itself, since it is read after
    // this reset.
    pending_effects.reset();
    tab.background_message.reset();
    Effects effects = current;
    effects.background = std::move(background);
    engine.set_effects(effects, true);
}

void apply_effects_sliders(std::span<const SliderEvent> events, const Effects& edited, const Effects& current,
                           std::optional<Effects>& pending_effects, engine::EngineApi& engine) {
    // The events are gathered first, so several sliders lead to one call to the engine, and a
    // commit from one of them outweighs a drag change from another.
    bool commit = false, dragged_change = false;
    for (const SliderEvent& event : events) {
        // A drag's end commits even if the value did not change in that frame, because the earlier
        // steps of the drag were published without saving. A change without a drag has no end to
        // wait for.
        if (event.drag_ended || (event.changed && !event.dragging)) commit = true;
        if (event.changed && event.dragging) dragged_change = true;
    }
    if (commit) {
        pending_effects.reset();
        engine.set_effects(edited, true);
    } else if (dragged_change) {
        // An equal value is not published again but still becomes pending, so the gesture is saved
        // later.
        if (edited != current) engine.set_effects(edited, false);
        pending_effects = edited;
    }
}

Response look_card(std::string_view id, const Texture* texture, std::string_view label_text, bool selected,
                   float width, float aspect) {
    // The same height sizes the clickable area and the painted picture; the extra 20 below holds
    // the label. For a width of 160 at 16:9 the card takes 160 x 110.
    const float th = look_card_thumbnail_height(width, aspect);
    const Response response = interactive_area(
        id, ImVec2(width, th + 20), AreaSense{Role::RadioButton, label_text, selected ? "selected" : "not selected"});
    ImDrawList* list = ImGui::GetWindowDrawList();
    // `max` is the corner of the picture, not of the card, so the image and outline stop above the
    // label.
    const ImVec2 min = response.rect.Min, max(min.x + width, min.y + th);
    constexpr float rounding = 8;
    // Without a texture a plain fill takes the same place, so the layout does not shift when a
    // thumbnail arrives.
    if (texture != nullptr)
        list->AddImageRounded(texture->id(), min, max, ImVec2(0, 0), ImVec2(1, 1), themed(untinted), rounding);
    else
        list->AddRectFilled(min, max, themed(palette::widget_fill), rounding);
    const float stroke = selected ? 2.0f : 1.0f;
    const Rgba outline = selected ? palette::accent : response.hovered ? palette::outline : palette::line;
    paint_outline(list, min, max, themed(outline), rounding, stroke);
    const TextLook look{12, selected ? palette::accent : palette::text_weak};
    const ImVec2 measured = text_size(label_text, look);
    paint_text(list, ImVec2(min.x + (width - measured.x) / 2, max.y + 3), label_text, look);
    return response;
}

namespace {

// Rebuilt in each frame the Image controls are drawn. The texture is borrowed from the tab state
// and may be null, as it is for the user's own picture.
struct PictureTile {
    const Texture* texture;
    std::string label;
    std::string path;
};

// Cards in rows of three, 8 apart; returns the index clicked, if any.
template <typename Draw>
std::optional<std::size_t> card_rows(std::size_t count, Draw draw) {
    std::optional<std::size_t> clicked;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
    const float width = three_card_width(ImGui::GetContentRegionAvail().x);
    // Seven cards give rows of 3, 3 and 1. The width stays a third of the space, so a short last
    // row is not stretched.
    for (std::size_t first = 0; first < count; first += 3) {
        Row row(Flow::LeftToRight, 0);
        for (std::size_t i = first; i < std::min(count, first + 3); ++i)
            if (draw(i, width).clicked) clicked = i;
    }
    ImGui::PopStyleVar();
    return clicked;
}

void update_builtin_thumbnails(EffectsTabState& tab, float aspect, bool upload) {
    const auto size = builtin_thumbnail_size(aspect);
    // Rendering five pictures is work to avoid in every frame, so it is repeated just when the
    // aspect leads to another size.
    if (tab.builtin_picture_size == size) return;
    for (std::size_t i = 0; i < builtin_pictures().size(); ++i) {
        const BuiltinPicture& picture = builtin_pictures()[i];
        auto pixels = background::render_builtin_background(picture.id, size.first, size.second);
        if (!pixels || !upload) continue;
        const RgbaImage image{static_cast<int>(size.first), static_cast<int>(size.second), std::move(*pixels)};
        auto& slot = tab.builtin_picture_textures[i];
        // An existing texture is refilled in place, so the object behind the slot stays the same;
        // a first picture creates it.
        if (slot)
            slot->update(image);
        else
            slot = std::make_unique<Texture>(std::string("bg-") + picture.id, image);
    }
    // Noted even if a picture gave no pixels, so there is one round of rendering per size. Such a
    // slot keeps what it had, and an empty one is drawn as a plain fill.
    tab.builtin_picture_size = size;
}

void adjustments(const Effects& current, std::optional<Effects>& pending, engine::EngineApi& engine) {
    // The member pointer lets one loop read and write four different fields; the table's order is
    // the order of the rows.
    struct Adjustment {
        const char* label;
        float Effects::*field;
    };
    static constexpr std::array<Adjustment, 4> table{{
        {"Brightness", &Effects::brightness},
        {"Contrast", &Effects::contrast},
        {"Saturation", &Effects::saturation},
        {"Warmth", &Effects::temperature},
    }};
    // Starts from the current values and takes over just the sliders that changed. A stored 0.254
    // shows as 25 but is not rounded to 0.25 because a neighbour was moved.
    Effects edited = current;
    std::array<SliderEvent, 4> events{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        double value = percent_value(current.*table[i].field);
        control_row(table[i].label, fmt::format("{:.0f}", value));
        const Response response = value_slider(value, -100, 100, 1, table[i].label);
        if (response.changed) edited.*table[i].field = static_cast<float>(value / 100);
        events[i] = SliderEvent{response.changed, response.active, response.drag_ended};
    }
    // All four go in together, so `edited` carries every change of the frame into a single publish
    // or save.
    apply_effects_sliders(events, edited, current, pending, engine);
}

void blur_controls(const Effects& current, const Background::Blur& blur, std::optional<Effects>& pending,
                   engine::EngineApi& engine) {
    double value = percent_value(blur.strength);
    control_row("Strength", fmt::format("{:.0f}", value));
    const Response response = value_slider(value, 0, 100, 1, "Blur strength");
    Effects edited = current;
    // Built from the shown percentage whether or not the slider moved. That rounding has no effect
    // by itself, because apply_effects_sliders ignores `edited` without an event that calls for
    // it.
    edited.background = Background::Blur{static_cast<float>(value / 100)};
    const SliderEvent event{response.changed, response.active, response.drag_ended};
    apply_effects_sliders(std::span(&event, 1), edited, current, pending, engine);
}

void choose_image_row(EffectsTabState& tab, const WindowControl& window_control) {
    // A worker that is still held means a dialog is open or its result not yet collected; a second
    // one must not start before that.
    const bool idle = tab.picker_worker == nullptr;
    Row row(Flow::LeftToRight);
    bool clicked = false;
    {
        const DisabledArea area(!idle);
        clicked = tall_button("Choose image…").clicked;
    }
    if (clicked && idle) {
        OpenPictureDialog dialog = tab.open_dialog ? tab.open_dialog : OpenPictureDialog(system_picture_dialog);
        // Copied twice over: the inputs are const while request_repaint needs a modifiable object,
        // and the callback holds its own copy because it can run after this frame's inputs are
        // gone.
        WindowControl window = window_control;
        start_picker(tab, std::move(dialog), [window]() mutable { window.request_repaint(); });
    }
    if (tab.picker_worker) label("Choosing…", TextLook{12, palette::text_weak});
}

void image_controls(EffectsTabState& tab, engine::EngineApi& engine, const EffectsTabInputs& inputs,
                    const Effects& current, float aspect) {
    // Comes before the tiles are built, since they take raw pointers from the slots that this call
    // may fill.
    update_builtin_thumbnails(tab, aspect, inputs.make_textures);
    std::vector<PictureTile> tiles;
    for (std::size_t i = 0; i < builtin_pictures().size(); ++i)
        tiles.push_back({tab.builtin_picture_textures[i].get(), builtin_pictures()[i].label,
                         builtin_picture_path(builtin_pictures()[i])});
    // Added last, so the built-in tiles keep their indices and ids whether or not the user has a
    // picture.
    if (tab.own_picture_path) tiles.push_back({nullptr, "Your image", *tab.own_picture_path});
    const Background::Image* in_force = current.background.image();
    // The choice is applied after all cards are drawn. A click on the picture already in force is
    // dropped, which avoids a needless save.
    std::optional<std::string> marked;
    card_rows(tiles.size(), [&](std::size_t i, float width) {
        const bool selected = in_force != nullptr && in_force->path == tiles[i].path;
        const Response card =
            look_card(fmt::format("##tile-{}", i), tiles[i].texture, tiles[i].label, selected, width, aspect);
        if (card.clicked && !selected) marked = tiles[i].path;
        return card;
    });
    if (marked) set_background_choice(current, tab, tab.pending_effects, engine, Background::Image{*marked});
    choose_image_row(tab, inputs.window);
}

}  // namespace

void show_effects_tab(EffectsTabState& tab, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot,
                      const EffectsTabInputs& inputs) {
    // 1.
    tab.shown = true;
    // A copy, not a reference: the handlers below reset pending_effects and go on reading
    // `current`. With a pending edit first, a dragged slider continues from its latest value
    // rather than from an older snapshot.
    const Effects current = tab.pending_effects ? *tab.pending_effects : snapshot.settings.effects;
    const float aspect = output_aspect(snapshot.settings);
    // 2. Looks.
    section_heading("Looks");
    const auto look_clicked = card_rows(look_cards().size(), [&](std::size_t i, float width) {
        return look_card(fmt::format("##look-{}", i), inputs.looks.texture(look_cards()[i].look),
                         look_cards()[i].label,
                         look_cards()[i].look == current.look, width, aspect);
    });
    // A click on the look in force changes nothing and saves nothing.
    if (look_clicked && look_cards()[*look_clicked].look != current.look) {
        tab.pending_effects.reset();
        Effects effects = current;
        effects.look = look_cards()[*look_clicked].look;
        engine.set_effects(effects, true);
    }
    spaced_separator(4);
    // 4. Adjust.
    section_heading("Adjust");
    adjustments(current, tab.pending_effects, engine);
    // 5. Reset, disabled on its own.
    {
        const bool enabled = reset_enabled(current);
        bool clicked = false;
        {
            const DisabledArea area(!enabled);
            // The click is carried out of the disabled scope and acted on after that scope has
            // ended.
            clicked = tall_button("Reset").clicked;
        }
        if (clicked && enabled) {
            tab.pending_effects.reset();
            engine.set_effects(reset_effects(current), true);
        }
    }
    spaced_separator(4);
    // 7. A picture picked meanwhile, 8. what a switch of mode puts back.
    if (collect_picker(tab, tab.pending_effects, current, engine)) {
        // `current` was copied at the top of the frame, so a picture collected here is not shown
        // by the controls below; the repaint brings the frame that shows it.
        WindowControl window = inputs.window;
        window.request_repaint();
    }
    // Must run before the mode choice below reads the memory. With blur at 0.3 in force, a switch
    // to Off and later back to Blur restores 0.3 instead of the initial 0.6.
    remember_background(tab, current.background);
    // 9. Background.
    section_heading("Background");
    static constexpr std::array<std::string_view, 3> modes{"Off", "Blur", "Image"};
    const std::size_t segment = background_segment(current.background);
    if (auto picked = segmented_choice("background", modes, segment, palette::panel_fill, false);
        picked && *picked != segment)
        set_background_choice(current, tab, tab.pending_effects, engine, background_for_segment(*picked, tab));
    // Follows the background from the start of the frame, not a mode picked just above, so the
    // controls of a new mode appear in a later frame.
    if (const auto* blur = current.background.blur())
        blur_controls(current, *blur, tab.pending_effects, engine);
    else if (current.background.image())
        image_controls(tab, engine, inputs, current, aspect);
    // 10.-11.
    if (tab.background_message) wrapped_label(*tab.background_message, TextLook{12, palette::bad});
    wrapped_label("Effects are added on this computer, so they work with any phone and every video app.",
                  TextLook{12, palette::text_weak});
}

}  // namespace quorvel::app
