/*
 * Lays out the Settings window on each frame and edits a working copy of the settings. Applying,
 * the folder dialog, the autostart change, the licences and the donation page go back to the
 * caller as asks, whereas the paired phones section calls the engine directly. The start functions
 * put a blocking job on a worker and the collect functions later move its result into the same
 * state, so a caller starts on an ask and collects on the frames that follow.
 */
#include "screens/settings_window.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "captures/folder_picker.hpp"
#include "core/version.hpp"
#include "screens/paired_list.hpp"
#include "screens/pairing_widgets.hpp"
#include "screens/settings_rows.hpp"
#include "theme/theme.hpp"
#include "theme/widgets.hpp"

#include "engine/settings_apply.hpp"

namespace quorvel::app {
namespace {

constexpr std::string_view default_captures_text = "Videos and Pictures \u203a Quorvel";

void note(std::string_view text) { wrapped_label(text, TextLook{12.0f, palette::text_weak}); }

void captures_folder_hint(const std::string& folder) {
    // One line, shortened with an ellipsis when it is wider than the row.
    const TextLook look{14.0f, palette::text_weak};
    const float avail = ImGui::GetContentRegionAvail().x;
    std::string shown = folder;
    const auto width_of = [&](const std::string& t) { return text_size(t, look).x; };
    if (width_of(shown) > avail) {
        // The ellipsis is measured with the text, so the finished line fits including it. When no
        // character fits, the ellipsis stands alone.
        while (!shown.empty() && width_of(shown + "\u2026") > avail) {
            shown.pop_back();
            while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
            // Bytes of the form 11xxxxxx open a multi-byte UTF-8 character and must not be left
            // without the rest. For "é", bytes C3 A9, the first pop takes A9 and this one takes
            // C3.
            if (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0xC0) shown.pop_back();
        }
        shown += "\u2026";
    }
    label(shown, look);
    // Refers to the item drawn last, so nothing may be drawn between the label and this check.
    if (ImGui::IsItemHovered())
        text_tooltip("Recordings go to Videos \u203a Quorvel and snapshots to Pictures \u203a Quorvel, unless you pick a "
                     "folder.");
}

void captures_folder_buttons(SettingsWindowState& state, SettingsAsks& asks) {
    Row row(Flow::LeftToRight);
    // A worker in folder_picker means that a dialog is still open or its answer has not been
    // collected, so no second one is asked for.
    const bool can_pick = !state.folder_picker;
    if (choose_folder_button(can_pick).clicked && can_pick) asks.pick_folder = true;
    // An unset captures_dir stands for the default folders. It is tested first, so the button is
    // drawn only while there is a folder to clear.
    if (state.edited.captures_dir && tall_button("Use default").clicked) state.edited.captures_dir.reset();
}

void settings_apply_row(const Settings& edited, const engine::EngineSnapshot& snapshot, bool& apply) {
    apply_settings_button(settings_dirty(edited, snapshot.settings), apply);
    if (apply_disconnects(edited, snapshot.settings)) {
        ImGui::SameLine();
        // Centres the 12-point text on the button beside it: in a row of 40 points it moves down
        // (40 - 12) / 2 = 14.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (spacing::interact_size - 12.0f) / 2);
        label("Applying briefly disconnects the phone.", TextLook{12.0f, palette::text_weak});
    }
}

void settings_footer(SettingsAsks& asks) {
    Row row(Flow::LeftToRight, 0);
    label(fmt::format("Quorvel {}", version), TextLook{12.0f, palette::text_weak});
    if (hyperlink("Open-source licenses", 12.0f, palette::accent).clicked) asks.open_licences = true;
}

}  // namespace

void start_folder_picker(SettingsWindowState& state) {
    if (state.folder_picker) return;
    FolderDialog dialog = state.pick_folder ? state.pick_folder : FolderDialog(system_folder_dialog);
    // The worker owns its copy of the dialog and returns the folder as a value, so it never
    // touches the window's state from its own thread.
    state.folder_picker = start_worker("folder-picker", [dialog = std::move(dialog)]() -> std::optional<std::string> {
        std::optional<std::filesystem::path> folder = pick_captures_folder(dialog);
        if (!folder) return std::nullopt;
        return folder->string();
    });
}

// The outer optional is empty while there is no finished result, the inner one when no folder was
// chosen. A chosen folder only enters the working copy and still needs Apply.
void collect_folder_picker(SettingsWindowState& state) {
    // A dialog that failed, or was cancelled, changes nothing.
    if (std::optional<std::optional<std::string>> answer = take_finished(state.folder_picker); answer && *answer)
        state.edited.captures_dir = std::move(**answer);
}

void start_autostart_change(SettingsWindowState& state) {
    if (state.autostart_change) return;
    AutostartChanger change = state.change_autostart ? state.change_autostart : AutostartChanger(change_autostart_entry);
    // The switch position is copied when the change starts, so the worker reads nothing from the
    // state while the window goes on drawing it.
    state.autostart_change =
        start_worker("autostart", [change = std::move(change), on = state.autostart_on] { return change(on); });
    // The slot stays empty when no worker came up, so the message is set here and a later click
    // can try again.
    if (!state.autostart_change) state.autostart_error = "Couldn't change this: no thread could be started.";
}

void collect_autostart_change(SettingsWindowState& state) {
    // The check for finished() has to come first: an empty result below is reported as an
    // unexpected end, which would be untrue of a change that is still running.
    if (!state.autostart_change || !state.autostart_change->finished()) return;
    std::optional<AutostartOutcome> outcome = take_finished(state.autostart_change);
    if (!outcome) {
        state.autostart_error = "Couldn't change this: the change ended unexpectedly.";
        return;
    }
    state.autostart_on = outcome->on;
    // A successful outcome carries no error, so this also clears the message of an earlier
    // failure.
    state.autostart_error = std::move(outcome->error);
}

bool settings_dirty(const Settings& edited, const Settings& applied) { return !(edited == applied); }

// Uses the engine's own comparison instead of a list of fields kept here, so the warning follows
// the engine's rule.
bool apply_disconnects(const Settings& edited, const Settings& applied) {
    return engine::output_differs(edited, applied);
}

// These fields are not edited in this window but can change while it is open. If last_phone
// changed and were not copied, the working copy would count as edited, and applying it would carry
// the old phone along.
void refresh_from_applied(Settings& edited, const Settings& applied) {
    edited.effects = applied.effects;
    edited.last_phone = applied.last_phone;
    edited.last_phone_id = applied.last_phone_id;
    edited.scenes = applied.scenes;
}

std::string captures_folder_text(const Settings& edited) {
    return edited.captures_dir ? *edited.captures_dir : std::string(default_captures_text);
}

// Only reports the click; showing the script is left to the caller.
bool install_camera_help() {
    // Here the script is the user's own and sets the camera up for that user
    // alone: it needs no administrator.
    wrapped_label("In the Quorvel folder, run install-camera.cmd. Then press Start virtual camera.",
                  TextLook{13.0f, palette::text_weak});
    return tall_button("Show install-camera.cmd").clicked;
}

SettingsAsks settings_window(SettingsWindowState& state, engine::EngineApi& engine,
                             const engine::EngineSnapshot& snapshot, bool tray_available) {
    // Built anew on each call, so a click appears in one frame's result and the caller has to act
    // on it then.
    SettingsAsks asks;
    Settings& edited = state.edited;
    // Runs before the rows are drawn, so the Apply row below compares against the same snapshot.
    refresh_from_applied(edited, snapshot.settings);
    // A wrap position of 0 wraps at the right edge of the window's content. It must be popped
    // before returning.
    ImGui::PushTextWrapPos(0.0f);

    section_heading("Virtual camera");
    setting_row("Size", [&] { virtual_camera_size_combo(edited.width, edited.height); });
    setting_row("Frame rate", [&] { virtual_camera_fps_choice(edited.fps); });
    note("Video from the phone is scaled to fit this size, so changing the phone's resolution never breaks your video "
         "call.");
    vertical_space(6);
    setting_row("Device", [&] { device_text_field(edited.device); });
    setting_row("Use the GPU to decode", [&] { gpu_decode_toggle(edited.hw_decode); });
    vertical_space(6);

    section_heading("Microphone");
    // A mic_error replaces the controls with a note, but the working copy keeps its mic_auto and
    // mic_gain_db values.
    if (!snapshot.mic_error) {
        setting_row("Use the phone's mic when it connects", [&] { mic_auto_toggle(edited.mic_auto); });
        label("Volume boost", TextLook{13.0f, palette::text});
        double gain = edited.mic_gain_db;
        // The slider works on a double and the setting is a float. Writing back only on a change
        // means that drawing the slider cannot alter the working copy.
        if (value_slider(gain, 0, 12, 1, "Volume boost").changed) edited.mic_gain_db = static_cast<float>(gain);
        label_value_row("Off", "+12 dB");
        note("Other apps see it as \"Quorvel Microphone\". Video calls cancel echo themselves, so no setup is needed.");
    } else {
        note("The phone's microphone isn't on Windows yet. Windows only adds a microphone through a driver that "
             "Microsoft has signed, and signing needs a certificate that donations pay for.");
        if (hyperlink("Support Quorvel", 12.0f, palette::accent).clicked) asks.desktop = DesktopRequest::OpenDonationPage;
    }
    vertical_space(6);

    section_heading("Captures");
    label("Save captures to", TextLook{14.0f, palette::text});
    captures_folder_hint(captures_folder_text(edited));
    captures_folder_buttons(state, asks);
    setting_row("Recording format", [&] { capture_format_choice(edited.capture_format); });
    note("Recordings keep the phone's own video (H.264 or HEVC, whichever the stream uses), so they cost no extra CPU. "
         "Looks and effects are added on this computer and aren't in recordings; snapshots include them.");
    vertical_space(6);

    section_heading("Startup");
    setting_row("Connect to a phone automatically", [&] { auto_connect_toggle(edited.auto_connect); });
    setting_row("Start when I log in", [&] {
        // Only records the click. The switch keeps showing autostart_on until
        // collect_autostart_change stores the outcome.
        if (autostart_row(state.autostart_on)) asks.change_autostart = true;
    });
    if (state.autostart_error) wrapped_label(*state.autostart_error, TextLook{12.0f, palette::bad});
    // Without a tray the switch is left out, and close_to_tray keeps whatever value it had.
    if (tray_available)
        setting_row("Keep running in the tray when closed", [&] { close_to_tray_toggle(edited.close_to_tray); });
    else
        note("No system tray found on this desktop, so closing the window quits the app.");
    vertical_space(10);
    separator_line();

    section_heading("Paired phones");
    // Passing state.open lets "Pair a phone" close the window. The rows below are still drawn in
    // this call.
    paired_phones_list(engine, snapshot.paired, state.open);
    vertical_space(10);
    // Drawn after the setting rows, so an edit made in this frame already counts towards enabling
    // Apply.
    settings_apply_row(edited, snapshot, asks.apply);
    vertical_space(10);
    settings_footer(asks);
    ImGui::PopTextWrapPos();
    return asks;
}

}  // namespace quorvel::app
