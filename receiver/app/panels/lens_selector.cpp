/*
 * Draws the lens choice and the toggles under the video and turns clicks into Control records for
 * the engine. show_lens_row is the entry: it gets the row's inputs from lens_row_for, settles the
 * region's width, decides whether labels fit, and calls lens_selector, which draws the choice and
 * then preview_toggles. No state is kept here: what is drawn comes from the snapshot's State, and
 * a click only sends a request. Measuring and drawing are separate, so the width functions must
 * keep matching what the controls really take up.
 */
#include "panels/lens_selector.hpp"

#include <algorithm>
#include <chrono>

#include "engine/engine_api.hpp"
#include "panels/camera_controls.hpp"
#include "shell/window.hpp"
#include "shell/window_control.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

bool has_feature(const link::Camera& camera, std::string_view feature) {
    return std::find(camera.features.begin(), camera.features.end(), feature) != camera.features.end();
}

constexpr std::chrono::milliseconds meter_repaint{50};

// The toggles shown: Mirror always, Light and Mic where the phone has them.
float toggle_count(const LensRow& row) {
    // Ranges from 1 to 3, and both width formulas multiply by it, so a toggle added to
    // preview_toggles must be counted here too.
    return static_cast<float>(1 + (row.torch_available ? 1 : 0) + (row.mic_available ? 1 : 0));
}

// The lens control's segments: each label with its padding.
float lens_labels_width(const LensRow& row, const TextMeasurer& measurer) {
    float labels = 0;
    for (const auto& text : row.labels) labels += measurer.measure(Family::Semibold, 14, text).x + 28;
    return labels;
}

}  // namespace

std::optional<LensRow> lens_row_for(const engine::EngineSnapshot& snapshot) {
    if (!snapshot.session || !snapshot.session->state) return std::nullopt;
    const link::Capabilities& capabilities = snapshot.session->capabilities;
    const link::Camera* camera = current_camera(capabilities, *snapshot.session->state);
    if (camera == nullptr) return std::nullopt;
    LensRow row;
    for (const auto& entry : capabilities.cameras) row.labels.push_back(entry.name);
    // Pointer subtraction yields the index only when the camera is an element of this very vector,
    // so current_camera must return a pointer into capabilities.cameras, not to a copy.
    row.selected = static_cast<std::size_t>(camera - capabilities.cameras.data());
    row.torch_available = has_feature(*camera, "torch");
    row.mic_available = capabilities.audio.has_value() && !snapshot.mic_error.has_value();
    return row;
}

// With labels 50 and 60 wide and three toggles, the labels take 78 + 88 = 166 and the row needs
// 336 + 8 + 166 + 24 = 534.
bool lens_row_fits(float width, const LensRow& row, const TextMeasurer& measurer) {
    return width >= toggle_count(row) * 112 + 8 + lens_labels_width(row, measurer) + 24;
}

float lens_row_least_width(const LensRow& row, const TextMeasurer& measurer) {
    // The same labels of 50 and 60 with three toggles at 48 each need 8 + 166 + 144 = 318.
    return 8 + lens_labels_width(row, measurer) + toggle_count(row) * (spacing::interact_size + spacing::item.x);
}

void preview_toggles(const LensRow& row, bool room_for_labels, const link::State& state, engine::EngineApi& engine,
                     const WindowControl& window) {
    // The availability test comes first, so without a torch the button is not even drawn. Only the
    // changed field of the Control is set, and its new value is the opposite of the reported one,
    // not of anything remembered here.
    if (row.torch_available && icon_toggle_button(IconKind::Light, "Light", state.torch, room_for_labels).clicked) {
        link::Control control;
        control.torch = !state.torch;
        engine.send_camera_settings(std::move(control));
    }
    if (icon_toggle_button(IconKind::Mirror, "Mirror", state.mirror, room_for_labels).clicked) {
        link::Control control;
        control.mirror = !state.mirror;
        engine.send_camera_settings(std::move(control));
    }
    if (!row.mic_available) return;
    const Response mic =
        icon_toggle_button(state.audio ? IconKind::MicOn : IconKind::MicOff, "Mic", state.audio, room_for_labels);
    const bool denied = state.mic_permission == "denied";
    if (mic.hovered) {
        if (denied)
            text_tooltip(mic_blocked_hover);
        else if (room_for_labels)
            text_tooltip(mic_use_hover);
    }
    // A blocked microphone keeps its button, so the tooltip can explain why, but a click sends
    // nothing.
    if (mic.clicked && !denied) {
        link::Control control;
        control.audio = !state.audio;
        engine.send_camera_settings(std::move(control));
    }
    if (state.audio) {
        // The level meter's track; no level is fed, so its filled part stays empty.
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImRect& r = mic.rect;
        list->AddRectFilled(ImVec2(r.Min.x + 10, r.Max.y - 6), ImVec2(r.Max.x - 10, r.Max.y - 4), themed(palette::line),
                            1);
        // Asks for another frame in 50 ms, which is about 20 a second, and only while audio is on
        // and the window has a shell.
        if (auto shell = window.shell()) shell->repaint().repaint_after(meter_repaint);
    }
}

void lens_selector(const LensRow& row, const link::Capabilities& capabilities, const link::State& state,
                   engine::EngineApi& engine, const WindowControl& window, bool room_for_labels) {
    Row band(Flow::LeftToRight, spacing::interact_size);
    const std::vector<std::string_view> labels(row.labels.begin(), row.labels.end());
    // The labels and the cameras arrive as separate arguments, so the picked index is checked
    // against the cameras before it is used. lens_pick may also give no Control, and then nothing
    // is sent.
    if (auto picked = segmented_choice("lens", labels, row.selected, palette::raised_fill, true);
        picked && *picked < capabilities.cameras.size()) {
        if (auto control = lens_pick(state, capabilities.cameras[*picked]))
            engine.send_camera_settings(std::move(*control));
    }
    // The toggles from the right end: the first drawn is the rightmost.
    band.set_flow(Flow::RightToLeft);
    preview_toggles(row, room_for_labels, state, engine, window);
}

void show_lens_row(engine::EngineApi& engine, const WindowControl& window, const engine::EngineSnapshot& snapshot,
                   ImVec2 min, ImVec2 max, float left, float right) {
    const auto row = lens_row_for(snapshot);
    if (!row) return;
    const float least = lens_row_least_width(*row, FontMeasurer());
    // Widens about the middle: a region from 100 to 300 with a least width of 318 and limits 0 and
    // 1000 becomes 41 to 359. Capping the width at right - left keeps the clamp's lower bound from
    // passing its upper one, which std::clamp requires.
    if (max.x - min.x < least && right > left) {
        const float width = std::min(least, right - left);
        min.x = std::clamp((min.x + max.x - width) / 2, left, right - width);
        max.x = min.x + width;
    }
    ImGui::SetCursorScreenPos(min);
    ImGui::PushClipRect(min, max, true);
    ImGui::BeginGroup();
    ImGui::PushItemWidth(max.x - min.x);
    // Measured after the widening. A region widened only to its least width still falls short of
    // the labelled width, so its toggles show icons alone.
    const bool fits = lens_row_fits(max.x - min.x, *row, FontMeasurer());
    {
        // The row spans the region whatever the enclosing area's width.
        Row region(Flow::LeftToRight, max.y - min.y, max.x - min.x);
        // Session and state can be dereferenced unchecked because lens_row_for gives a row only
        // when both are present. The inner scope ends the Row before the item width, group and
        // clip are undone in reverse order.
        lens_selector(*row, snapshot.session->capabilities, *snapshot.session->state, engine, window, fits);
    }
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    ImGui::PopClipRect();
}

}  // namespace quorvel::app
