/*
 * Draws the controls that sit in setting rows and turns clicks into changes. The controls for the
 * working copy write through the references they are given, while the two camera controls build a
 * message and send it through the engine. The autostart functions turn a platform result into a
 * switch position and a message. Both combos open through begin_placed_combo, and the controls
 * keep no state of their own: they show the value passed in.
 */
#include "screens/settings_rows.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "panels/camera_controls.hpp"
#include "platform/autostart.hpp"
#include "theme/theme.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {

const std::vector<OutputSizePreset>& virtual_camera_size_options() {
    static const std::vector<OutputSizePreset> presets{
        {"720p", 1280, 720},
        {"1080p", 1920, 1080},
        {"1440p", 2560, 1440},
        {"4K", 3840, 2160},
    };
    return presets;
}

// Both sides must match a preset: 1280 by 720 gives "720p", but 1280 by 800 falls through to "1280
// × 800".
std::string virtual_camera_size_label(std::uint32_t width, std::uint32_t height) {
    for (const auto& preset : virtual_camera_size_options())
        if (preset.width == width && preset.height == height) return preset.label;
    return fmt::format("{} × {}", width, height);
}

namespace {

// A stock combo box placed like a theme item (in the row's flow), at the
// toolkit's usual item width and frame height. It joins the theme's Tab
// order like the theme's own widgets, and Enter opens it as Space does.
bool begin_placed_combo(const char* id, const std::string& shown) {
    const float width = ImGui::CalcItemWidth();
    const ImVec2 at = place_item(ImVec2(width, ImGui::GetFrameHeight()));
    const ImGuiID combo = ImGui::GetID(id);
    // A window that skips its items draws no combo, so the combo must not become a Tab stop there
    // either.
    if (!ImGui::GetCurrentWindow()->SkipItems)
        focus_chain().add(combo, ImRect(at, ImVec2(at.x + width, at.y + ImGui::GetFrameHeight())));
    // The popup's identity as the combo box makes it.
    const ImGuiID popup = ImHashStr("##ComboPopup", 0, combo);
    // Opening the popup before BeginCombo lets that call find it open and return true in the same
    // frame. The check keeps an Enter pressed while the list is showing from opening it again.
    if (focus_chain().activated(combo) && !ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None))
        ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
    // BeginCombo has to draw at the width already used for the placement and the focus rectangle.
    ImGui::SetNextItemWidth(width);
    limit_next_combo_list();
    return ImGui::BeginCombo(id, shown.c_str());
}

}  // namespace

void virtual_camera_size_combo(std::uint32_t& width, std::uint32_t& height) {
    // A false result means the list is closed, and EndCombo must then not be called.
    if (!begin_placed_combo("##output-size", virtual_camera_size_label(width, height))) return;
    for (std::size_t i = 0; i < virtual_camera_size_options().size(); ++i) {
        const auto& preset = virtual_camera_size_options()[i];
        ImGui::PushID(static_cast<int>(i));
        if (list_entry(preset.label, preset.width == width && preset.height == height)) {
            // Both fields change together, so a pick leaves no mixed size. The closed box was
            // drawn with the old label and shows the new one on the next frame.
            width = preset.width;
            height = preset.height;
        }
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// A rate other than 60 or 30, such as 24, lights neither chip and stays as it is until one of them
// is clicked.
void virtual_camera_fps_choice(std::uint32_t& fps) {
    // Drawn right to left: "60" first, so the row reads "30" "60".
    if (chip("60", fps == 60, "fps-60").clicked) fps = 60;
    if (chip("30", fps == 30, "fps-30").clicked) fps = 30;
}

void capture_format_choice(CaptureFormat& format) {
    if (chip("MKV", format == CaptureFormat::Mkv, "format-mkv").clicked) format = CaptureFormat::Mkv;
    if (chip("MP4", format == CaptureFormat::Mp4, "format-mp4").clicked) format = CaptureFormat::Mp4;
}

void device_text_field(std::string& device) {
    constexpr float width = 150;
    place_item(ImVec2(width, spacing::interact_size));
    // Padding that makes the field the rows' 40 points high.
    const float pad_y = (spacing::interact_size - ImGui::GetFontSize()) / 2;
    // With a 14-point font and rows 40 points high, the padding is (40 - 14) / 2 = 13 above and
    // below. The horizontal padding stays the style's own.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y));
    ImGui::SetNextItemWidth(width);
    // The std::string overload resizes the text as the user types, so there is no fixed buffer
    // length to respect.
    ImGui::InputText("##device", &device);
    ImGui::PopStyleVar();
}

namespace {
void flip_switch(std::string_view name, bool& value) {
    if (toggle_switch(value, name).changed) value = !value;
}
}  // namespace

void gpu_decode_toggle(bool& hw_decode) { flip_switch("Use the GPU to decode", hw_decode); }
void mic_auto_toggle(bool& mic_auto) { flip_switch("Use the phone's mic when it connects", mic_auto); }
void auto_connect_toggle(bool& auto_connect) { flip_switch("Connect to a phone automatically", auto_connect); }
void close_to_tray_toggle(bool& close_to_tray) { flip_switch("Keep running in the tray when closed", close_to_tray); }

AutostartOutcome change_autostart(bool on, const std::optional<std::string>& program) {
    std::expected<void, platform::AutostartError> result;
    // `on` is the position before the click. Deleting needs no path, so an unknown program
    // location only stops switching on.
    if (on)
        result = platform::disable_autostart();
    else if (!program)
        result = std::unexpected(platform::AutostartError{"the program's location is unknown", 0});
    else
        result = platform::enable_autostart(*program);
    if (result) return AutostartOutcome{!on, std::nullopt};
    const auto& error = result.error();
    // Code 0 stands for an error with no system code to show. An unknown path thus reads "Couldn't
    // change this: the program's location is unknown.", while a code of 5 ends the message with
    // "(os error 5)".
    return AutostartOutcome{on, error.code != 0 ? fmt::format("Couldn't change this: {} (os error {})",
                                                              error.description, error.code)
                                                : fmt::format("Couldn't change this: {}.", error.description)};
}

AutostartOutcome change_autostart_entry(bool on) { return change_autostart(on, platform::own_program_path()); }

bool autostart_row(bool on) { return toggle_switch(on, "Start when I log in").changed; }

void apply_settings_button(bool differs, bool& apply) {
    const DisabledArea area(!differs);
    // `apply` is only ever set to true here, so a request the caller already holds is not cleared
    // on a frame without a click.
    if (primary_button("Apply", "apply").clicked && differs) apply = true;
}

void resolution_combo(const link::State& state, const link::Camera& camera, engine::EngineApi& engine) {
    if (!begin_placed_combo("##resolution", resolution_label(state.width, state.height))) return;
    // Held until the list is ended, so the engine is called outside the popup and at most once per
    // frame.
    std::optional<link::Control> pick;
    for (std::size_t i = 0; i < camera.formats.size(); ++i) {
        const auto& format = camera.formats[i];
        const std::string label = resolution_label(format.width, format.height);
        // The labels come from the sizes alone, so two formats of the same size would share an
        // identity without the index.
        ImGui::PushID(static_cast<int>(i));
        const bool current = format.width == state.width && format.height == state.height;
        if (list_entry(label.c_str(), current)) pick = resolution_pick(state, format);
        ImGui::PopID();
    }
    ImGui::EndCombo();
    if (pick) engine.send_camera_settings(std::move(*pick));
}

void stabilization_toggle(const link::State& state, engine::EngineApi& engine) {
    // The switch shows the phone's state as passed in, so a click sends a request but does not
    // move the switch by itself; it moves when a later state says so.
    if (!toggle_switch(state.stabilization, "Stabilization").changed) return;
    link::Control control;
    control.stabilization = !state.stabilization;
    engine.send_camera_settings(std::move(control));
}

}  // namespace quorvel::app
