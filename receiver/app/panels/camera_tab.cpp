/*
 * Draws the body of the selected side-panel tab once per frame and turns clicks and slider moves
 * into control records for the engine. show_camera_tab empties the held slider values out of the
 * panel state, finds the camera that the session's state refers to, and passes both down to the
 * Video or Picture body. The blocks there mark what the state reports rather than what was just
 * clicked, so a pick becomes visible through a later snapshot. A held slider is the exception: its
 * block puts the carried-over value back before drawing, which is why the emptying has to come
 * first.
 */
#include "panels/camera_tab.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "panels/camera_controls.hpp"
#include "panels/effects_tab.hpp"
#include "screens/settings_rows.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

constexpr float tab_item_spacing = 10;
constexpr float preset_card_height = 56;

void weak_text(std::string_view text) { wrapped_label(text, TextLook{14, palette::text_weak}); }

// Takes the result of a pick helper as it is: an empty optional sends nothing, so the callers need
// no check of their own.
void send(engine::EngineApi& engine, std::optional<link::Control> control) {
    if (control) engine.send_camera_settings(std::move(*control));
}

// One of the phone's sliders: edits the shown value, keeps it in `drag`
// while the knob is held, and sends it when let go (or changed without a drag).
std::optional<double> phone_slider(double shown, SliderRange range, double step, std::string_view name,
                                   std::optional<double>& drag) {
    // The slider works on a local copy; the new value leaves this function through `drag` or the
    // returned optional.
    double value = shown;
    const Response response = value_slider(value, range.min, range.max, step, name);
    return slider_commit(drag, value, SliderEvent{response.changed, response.active, response.drag_ended});
}

void frame_rate_block(const link::Camera& camera, const link::State& state, engine::EngineApi& engine) {
    const link::Format* format = current_format(camera, state);
    // Returns before the heading is drawn, so a format without frame rates leaves no empty "Frame
    // rate" block.
    if (format == nullptr || format->fps.empty()) return;
    label("Frame rate", TextLook{14, palette::text});
    std::vector<std::string> texts;
    // Stays empty when the reported rate is not in the list, and then no segment is marked. If a
    // rate is listed twice, the first one is marked.
    std::optional<std::size_t> selected;
    for (std::size_t i = 0; i < format->fps.size(); ++i) {
        texts.push_back(std::to_string(format->fps[i]));
        if (!selected && format->fps[i] == state.fps) selected = i;
    }
    // The views point into the strings of `texts`, so they are made after the loop: a push_back
    // that reallocates would leave earlier views dangling.
    const std::vector<std::string_view> labels(texts.begin(), texts.end());
    // The picked index counts segments, which were added in the order of `format->fps`, so it can
    // index that list directly.
    if (auto picked = segmented_choice("fps", labels, selected, palette::panel_fill, false))
        send(engine, fps_pick(state, format->fps[*picked]));
}

void codec_block(const link::Capabilities& capabilities, const link::State& state, engine::EngineApi& engine) {
    // Two parallel lists: `codecs` holds the values that are compared and sent, `texts` what the
    // segments show. Both must keep the same order, as the pick is an index into either.
    const std::vector<std::string> codecs = codec_items(capabilities);
    std::vector<std::string> texts;
    std::optional<std::size_t> selected;
    for (std::size_t i = 0; i < codecs.size(); ++i) {
        texts.push_back(codec_item_text(codecs[i]));
        if (!selected && codecs[i] == state.codec) selected = i;
    }
    label("Codec", TextLook{14, palette::text});
    const std::vector<std::string_view> labels(texts.begin(), texts.end());
    if (auto picked = segmented_choice("codec", labels, selected, palette::panel_fill, false))
        send(engine, codec_pick(state, codecs[*picked]));
}

void bitrate_block(const link::Capabilities& capabilities, const link::State& state, SidePanelState& panel,
                   std::optional<double> drag, engine::EngineApi& engine) {
    const SliderRange range = bitrate_range_mbps(capabilities.bitrate);
    // The state counts in bits per second and the slider in megabits: 8000000 becomes 8 and reads
    // "8 Mbps". A held value goes before the report, or the knob would jump back while the phone
    // still reports the old rate.
    const double shown = drag ? *drag : static_cast<double>(state.bitrate) / 1e6;
    control_row("Bitrate", fmt::format("{:.0f} Mbps", shown));
    // The field was emptied at the start of the frame. The value from the last frame goes back in
    // before the slider runs, so that slider_commit sees the drag in progress.
    panel.bitrate_drag = drag;
    if (auto sent = phone_slider(shown, range, 1, "Bitrate", panel.bitrate_drag))
        engine.send_camera_settings(bitrate_control(*sent));
    label_value_row("Smaller", "Sharper");
}

void video_tab(const link::Capabilities& capabilities, const link::Camera& camera, const link::State& state,
               SidePanelState& panel, std::optional<double> bitrate_drag, engine::EngineApi& engine) {
    section_heading("Quality preset");
    quality_preset_cards(camera, state, engine);
    spaced_separator(4);
    setting_row("Resolution", [&] { resolution_combo(state, camera, engine); });
    frame_rate_block(camera, state, engine);
    codec_block(capabilities, state, engine);
    bitrate_block(capabilities, state, panel, bitrate_drag, engine);
}

// `zoom_drag` comes as a separate argument because the field in `panel` is already empty by now.
// It is written back inside the zoom branch, so a drag ends when the camera gives no usable range.
void picture_tab(const link::Camera& camera, const link::State& state, SidePanelState& panel,
                 std::optional<double> zoom_drag, engine::EngineApi& engine) {
    // A zoom range that is reversed or not a number gives no row at all.
    if (const auto range = zoom_range(camera.zoom)) {
        const double shown = shown_zoom(zoom_drag, state.zoom, *range);
        // One decimal matches the slider's step of 0.1, so every step changes the text, as from
        // "1.5×" to "1.6×".
        control_row("Zoom", fmt::format("{:.1f}×", shown));
        panel.zoom_drag = zoom_drag;
        if (auto sent = phone_slider(shown, *range, 0.1, "Zoom", panel.zoom_drag))
            engine.send_camera_settings(zoom_control(*sent));
    }
    // The row depends on the camera listing this exact feature name; without it no toggle is
    // drawn.
    const bool stabilization =
        std::find(camera.features.begin(), camera.features.end(), "stabilization") != camera.features.end();
    if (stabilization) setting_row("Stabilization", [&] { stabilization_toggle(state, engine); });
    wrapped_label("Mirror and Light are under the preview.", TextLook{12, palette::text_faint});
    spaced_separator(4);
    section_heading("Troubleshooting");
    wrapped_label("If the picture looks smeared or frozen, ask the phone for a fresh frame.",
                  TextLook{12, palette::text_weak});
    if (tall_button("Refresh picture").clicked) engine.request_keyframe();
}

}  // namespace

void quality_preset_cards(const link::Camera& camera, const link::State& state, engine::EngineApi& engine) {
    // Changes the horizontal gap and keeps the vertical one. The matching pop comes after the
    // row's scope has closed, so the whole row is laid out with this gap.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
    const float width = three_card_width(ImGui::GetContentRegionAvail().x);
    // The pick is kept until the row is finished and the style restored, and is sent after that.
    std::optional<link::Control> pick;
    {
        Row row(Flow::LeftToRight, preset_card_height);
        for (const QualityPreset& preset : quality_presets()) {
            const bool available = preset_available(camera, preset);
            const bool selected = preset_selected(state, preset);
            const std::string subtitle = preset_subtitle(preset);
            const std::string name = fmt::format("{}, {}", preset.name, subtitle);
            AreaSense sense{Role::RadioButton, name, selected ? "selected" : "not selected"};
            // An unavailable card still goes through interactive_area, with clicks turned off,
            // because its hover is needed for the tooltip that gives the reason.
            sense.clicks = available;
            const Response card = interactive_area(fmt::format("##preset-{}", preset.name),
                                                   ImVec2(width, preset_card_height), sense);
            // The opacity dims the two texts; the frame keeps its full colours.
            const float opacity = available ? 1.0f : 0.4f;
            ImDrawList* list = ImGui::GetWindowDrawList();
            // Selected comes before hover, and hover counts for available cards alone. A selected
            // preset that is unavailable therefore keeps the selected frame with dimmed text.
            const Rgba fill = selected                       ? palette::toggle_on_fill
                              : card.hovered && available ? palette::hover_fill
                                                             : palette::widget_fill;
            const Rgba stroke = selected                       ? palette::accent
                                : card.hovered && available ? palette::outline
                                                               : palette::line;
            paint_frame(list, card.rect.Min, card.rect.Max, themed(fill), themed(stroke), radius::widget);
            paint_text(list, ImVec2(card.rect.Min.x + 12, card.rect.Min.y + 11), preset.name,
                       TextLook{14, dim(palette::text, opacity), Family::Semibold});
            paint_text(list, ImVec2(card.rect.Min.x + 12, card.rect.Min.y + 31), subtitle,
                       TextLook{12, dim(selected ? palette::accent : palette::text_weak, opacity)});
            if (!available && card.hovered) text_tooltip(preset_unavailable_text(preset));
            if (card.clicked && !pick) pick = preset_pick(camera, state, preset);
        }
    }
    ImGui::PopStyleVar();
    send(engine, std::move(pick));
}

void show_camera_tab(SidePanelState& panel, EffectsTabState& effects, engine::EngineApi& engine,
                     const engine::EngineSnapshot& snapshot, const EffectsTabInputs& inputs) {
    // A slider's drag value lives only while its knob is held in a drawn
    // slider: taken out here and put back by the slider that is still held.
    const std::optional<double> bitrate_drag = std::exchange(panel.bitrate_drag, std::nullopt);
    // Both values are taken out whichever tab is drawn. Switching from Video to Picture during a
    // bitrate drag thus leaves bitrate_drag empty, and the slider starts from the reported rate on
    // return.
    const std::optional<double> zoom_drag = std::exchange(panel.zoom_drag, std::nullopt);

    // Pushed once for all branches; an early return below would skip the pop and leave the style
    // stack unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, tab_item_spacing));
    // Tested before the session, so the Effects tab can be used with no phone connected.
    if (panel.tab == ControlsTab::Effects) {
        show_effects_tab(effects, engine, snapshot, inputs);
    } else if (!snapshot.session) {
        weak_text("Connect a phone to change its camera settings. Choose one from the menu at the top.");
    } else {
        const engine::SessionView& session = *snapshot.session;
        // Without a state there is no camera to look up. A camera that is not null therefore
        // implies that the state is present, which the dereferences below rely on.
        const link::Camera* camera = session.state ? current_camera(session.capabilities, *session.state) : nullptr;
        if (camera == nullptr) {
            weak_text("Waiting for the phone's settings…");
        } else if (panel.tab == ControlsTab::Video) {
            video_tab(session.capabilities, *camera, *session.state, panel, bitrate_drag, engine);
        } else {
            picture_tab(*camera, *session.state, panel, zoom_drag, engine);
        }
    }
    ImGui::PopStyleVar();
}

}  // namespace quorvel::app
