/*
 * Draws the input controls of single settings rows with ImGui. Most functions take the setting by
 * reference and write to it only in the frame of a click, so the caller's copy holds the state
 * between frames. The autostart row changes the system entry at once, and the resolution and
 * stabilization controls send a request to the engine instead of changing the state they are
 * given.
 */
#include "settings_rows.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "camera_controls.hpp"
#include "platform/autostart.hpp"
#include "theme.hpp"
#include "ui_state.hpp"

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

// Both sides must match a preset: 1920 by 1080 gives "1080p", while 1920 by 1200 falls through to
// "1920 × 1200".
std::string virtual_camera_size_label(std::uint32_t width, std::uint32_t height) {
    for (const auto& preset : virtual_camera_size_options())
        if (preset.width == width && preset.height == height) return preset.label;
    return fmt::format("{} × {}", width, height);
}

void virtual_camera_size_combo(std::uint32_t& width, std::uint32_t& height) {
    const std::string shown = virtual_camera_size_label(width, height);
    limit_next_combo_list();
    // ImGui wants `EndCombo` only after a `BeginCombo` that returned true, so a closed list
    // returns here.
    if (!ImGui::BeginCombo("##output-size", shown.c_str())) return;
    for (std::size_t i = 0; i < virtual_camera_size_options().size(); ++i) {
        const auto& preset = virtual_camera_size_options()[i];
        ImGui::PushID(static_cast<int>(i));
        // Width and height are written together, so a pick can't leave a mixed size. The closed
        // box shows the new label from the next frame, as `shown` was built before the list.
        if (ImGui::Selectable(preset.label, preset.width == width && preset.height == height)) {
            width = preset.width;
            height = preset.height;
        }
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void virtual_camera_fps_choice(std::uint32_t& fps) {
    for (std::uint32_t value : {60u, 30u}) {
        ImGui::PushID(static_cast<int>(value));
        // A rate other than 60 or 30 leaves both buttons unmarked and stays as it is until one is
        // clicked.
        if (ImGui::RadioButton(value == 60 ? "60" : "30", fps == value)) fps = value;
        ImGui::PopID();
        ImGui::SameLine();
    }
    // Ends the row that the last `SameLine` left open; without it the next widget would land
    // beside the buttons.
    ImGui::NewLine();
}

void device_text_field(std::string& device) {
    ImGui::SetNextItemWidth(150);
    ImGui::InputText("##device", &device);
}

namespace {
// The pushed name keeps the ids of switches apart, since they all share the label "##switch".
void plain_switch(const char* name, bool& value) {
    ImGui::PushID(name);
    bool shown = value;
    if (ImGui::Checkbox("##switch", &shown)) value = !value;
    ImGui::PopID();
}
}  // namespace

void gpu_decode_toggle(bool& hw_decode) { plain_switch("Use the GPU to decode", hw_decode); }
void mic_auto_toggle(bool& mic_auto) { plain_switch("Use the phone's mic when it connects", mic_auto); }
void auto_connect_toggle(bool& auto_connect) { plain_switch("Connect to a phone automatically", auto_connect); }
void close_to_tray_toggle(bool& close_to_tray) { plain_switch("Keep running in the tray when closed", close_to_tray); }

void capture_format_choice(CaptureFormat& format) {
    for (CaptureFormat value : {CaptureFormat::Mkv, CaptureFormat::Mp4}) {
        ImGui::PushID(static_cast<int>(value));
        if (ImGui::RadioButton(value == CaptureFormat::Mkv ? "MKV" : "MP4", format == value)) format = value;
        ImGui::PopID();
        ImGui::SameLine();
    }
    ImGui::NewLine();
}

// The current `autostart_on` decides the direction, and `program` matters only for switching on.
// The flag flips only after the platform call succeeded, so a failure leaves the switch as it was
// and sets the message.
void change_autostart(UiState& ui, const std::optional<std::string>& program) {
    std::expected<void, platform::AutostartError> result;
    if (ui.autostart_on)
        result = platform::disable_autostart();
    else if (!program)
        result = std::unexpected(platform::AutostartError{"the program's location is unknown", 0});
    else
        result = platform::enable_autostart(*program);
    if (result) {
        ui.autostart_on = !ui.autostart_on;
        ui.autostart_error.reset();
        return;
    }
    const auto& error = result.error();
    // Code 0 means there is no system error number to show, as with the unknown location above,
    // which reads "Couldn't change this: the program's location is unknown."
    ui.autostart_error = error.code != 0
                             ? fmt::format("Couldn't change this: {} (os error {})", error.description, error.code)
                             : fmt::format("Couldn't change this: {}.", error.description);
}

void autostart_row(UiState& ui) {
    ImGui::PushID("Start when I log in");
    // The checkbox toggles this copy only, so after a failed change the next frame draws the old
    // position again.
    bool shown = ui.autostart_on;
    if (ImGui::Checkbox("##switch", &shown)) change_autostart(ui, platform::own_program_path());
    ImGui::PopID();
}

void apply_settings_button(bool differs, bool& apply) {
    ImGui::BeginDisabled(!differs);
    // `apply` is only ever set here, not cleared, so the caller has to start it as false.
    if (ImGui::Button("Apply", ImVec2(0, spacing::interact_size)) && differs) apply = true;
    ImGui::EndDisabled();
}

void resolution_combo(const link::State& state, const link::Camera& camera, engine::EngineApi& engine) {
    const std::string shown = resolution_label(state.width, state.height);
    limit_next_combo_list();
    if (!ImGui::BeginCombo("##resolution", shown.c_str())) return;
    std::optional<link::Control> pick;
    for (std::size_t i = 0; i < camera.formats.size(); ++i) {
        const auto& format = camera.formats[i];
        const std::string label = resolution_label(format.width, format.height);
        // The index as id keeps entries apart even when two formats give the same label.
        ImGui::PushID(static_cast<int>(i));
        const bool current = format.width == state.width && format.height == state.height;
        if (ImGui::Selectable(label.c_str(), current)) pick = resolution_pick(state, format);
        ImGui::PopID();
    }
    ImGui::EndCombo();
    // Sent once the list is closed off, and only when an entry was clicked in this frame.
    if (pick) engine.send_camera_settings(std::move(*pick));
}

void stabilization_toggle(const link::State& state, engine::EngineApi& engine) {
    ImGui::PushID("Stabilization");
    bool shown = state.stabilization;
    if (ImGui::Checkbox("##switch", &shown)) {
        link::Control control;
        // The box is drawn from `state`, so it shows the new position only when a later `state`
        // carries it.
        control.stabilization = !state.stabilization;
        engine.send_camera_settings(std::move(control));
    }
    ImGui::PopID();
}

}  // namespace quorvel::app
