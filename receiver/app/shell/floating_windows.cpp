// The frame update's floating windows (Settings, licences) and its modal
// dialogs (guide, QR pairing, code comparison): steps 13 to 16 of the
// update, and what the Settings window asked for, carried out after it.
#include <algorithm>
#include <string>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>

#include "screens/code_dialog.hpp"
#include "screens/guide.hpp"
#include "screens/licences_window.hpp"
#include "screens/pair_dialog.hpp"
#include "screens/settings_window.hpp"
#include "shell/application.hpp"
#include "theme/focus_chain.hpp"
#include "theme/fonts.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"

namespace quorvel::app {
namespace {

// The floating windows' frame and the Settings window's width.
constexpr float floating_radius = 14;
constexpr float floating_margin = 16;
constexpr float settings_width = 400;

// The title bar's close button, which ImGui draws where the theme's Tab
// order cannot see it, joins that order: Space (ImGui's own) and Enter close
// the window from the keyboard, as a click does. Its place is the one ImGui
// gives it: at the bar's right end, the title font's size with the frame
// padding around it.
void keyboard_close_button(bool* open, float title_font) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems || (window->Flags & ImGuiWindowFlags_NoTitleBar) != 0) return;
    const ImGuiID close = window->GetID("#CLOSE");
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const ImRect bar = window->TitleBarRect();
    const ImVec2 at(bar.Max.x - 2 * padding.x - title_font, bar.Min.y);
    focus_chain().add(close, ImRect(at, ImVec2(at.x + title_font + 2 * padding.x, at.y + title_font + 2 * padding.y)));
    if (focus_chain().activated(close)) *open = false;
}

// The frame of both floating windows: title in semibold, fill window_fill,
// a 1-point line outline, radius 14, margin 16. Begin's result is returned;
// End is the caller's, as with ImGui::Begin.
bool begin_floating(const char* title, bool* open, ImGuiWindowFlags flags) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(floating_margin, floating_margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, floating_radius);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui(palette::window_fill));
    ImGui::PushStyleColor(ImGuiCol_Border, to_imgui(palette::line));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::text));
    // The resize corner shows only under the pointer.
    ImGui::PushStyleColor(ImGuiCol_ResizeGrip, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ResizeGripHovered, to_imgui(palette::outline));
    ImGui::PushStyleColor(ImGuiCol_ResizeGripActive, to_imgui(palette::outline));
    ImGui::PushFont(fonts().get(Family::Semibold, 14.0f));  // the title's
    const bool shown = ImGui::Begin(title, open, flags | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    const float title_font = ImGui::GetFontSize();
    ImGui::PopFont();
    if (open != nullptr) keyboard_close_button(open, title_font);
    // The pop took the texture Begin gave the new window's draw list (the push went to the window before it).
    ImGui::GetWindowDrawList()->PushTextureID(ImGui::GetIO().Fonts->TexID);
    ImGui::PopStyleColor(6);
    ImGui::PopStyleVar(3);
    return shown;
}

// Modal identities: fixed, whatever else the frame shows.
constexpr const char* guide_modal = "##guide";
constexpr const char* pair_modal = "##pair";
constexpr const char* code_modal = "##code";

}  // namespace

bool apply_looks_for_phone(const engine::EngineSnapshot& snapshot, const Settings& edited) {
    // Looking for a phone closes the running connection and replaces the
    // target: only when automatic connection was just switched on and no
    // phone is connected, never for a change that leaves the output alone.
    return edited.auto_connect && !snapshot.settings.auto_connect && !snapshot.session;
}

void ReceiverApp::apply_edited_settings(const engine::EngineSnapshot& snapshot) {
    // The engine takes only the window's own fields from the copy, so
    // effects, scenes and the last phone changed meanwhile stay.
    engine_->apply_settings(ui_.settings_window.edited);
    if (apply_looks_for_phone(snapshot, ui_.settings_window.edited))
        engine_->connect_to(engine::connect_target::LookForPhone{});
}

void ReceiverApp::show_windows(const engine::EngineSnapshot& snapshot) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    SettingsWindowState& settings = ui_.settings_window;
    // The Settings window's workers are collected even while it is closed,
    // so that no answer waits for the window to open again.
    collect_folder_picker(settings);
    collect_autostart_read();
    collect_autostart_change(settings);
    // 13. The Settings window: centred, 400 wide, as high as its rows (within the screen).
    if (settings.open) {
        bool open = true;
        SettingsAsks asks;
        ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSizeConstraints(ImVec2(settings_width, 0),
                                            ImVec2(settings_width, std::max(0.0f, viewport->Size.y - 2 * floating_margin)));
        if (begin_floating("Settings", &open,
                           ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
            asks = settings_window(settings, *engine_, snapshot, tray_available_);
        ImGui::End();
        if (asks.apply) apply_edited_settings(snapshot);
        if (asks.change_autostart) {
            autostart_read_.reset();  // a read under way may predate the change: the change's answer counts
            start_autostart_change(settings);
        }
        if (asks.pick_folder) start_folder_picker(settings);
        if (asks.open_licences) ui_.licences.open = true;
        if (asks.desktop) ui_.desktop.asked = asks.desktop;
        if (!open) settings.open = false;
    }
    // 14. The licences window.
    if (ui_.licences.open) {
        bool open = true;
        ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(620, 520), ImGuiCond_FirstUseEver);
        if (begin_floating("Open-source licenses", &open, ImGuiWindowFlags_None)) licences_window();
        ImGui::End();
        if (!open) ui_.licences.open = false;
    }
}

void ReceiverApp::show_modals(const engine::EngineSnapshot& snapshot, const FrameInput& frame) {
    using namespace engine::pairing_view;
    // 15. The guide, with its own rules on its offer and on onboarding. Its
    // scope stays open over step 16 while it stays open, so that the code
    // dialog stands above it instead of replacing it.
    bool guide_scope = false;
    if (ui_.guide.open) {
        GuideFrame guide = begin_guide_frame(ui_.guide, *engine_, snapshot);
        guide_scope = modals_.begin(guide_modal, frame);
        if (guide_scope) {
            guide_window(guide, ui_.guide, *engine_, snapshot, tray_available_ && snapshot.settings.close_to_tray);
            if (modals_.dismissed()) guide.close = true;
        }
        end_guide_frame(ui_.guide, *engine_, snapshot, guide);
        if (guide.show_install_script) ui_.desktop.asked = DesktopRequest::ShowInstallScript;
        if (guide_scope && !ui_.guide.open) {
            modals_.close_current();
            modals_.end();
            guide_scope = false;
        }
    }

    // 16. At most one pairing dialog.
    if (const Qr* offer = std::get_if<Qr>(&snapshot.pairing); offer && !ui_.guide.open) {
        const std::string link = offer->uri;  // the frame's copy
        if (modals_.begin(pair_modal, frame)) {
            pair_dialog(ui_.pair_dialog, *engine_, snapshot, link, offer->time_left);
            if (modals_.dismissed()) {
                engine_->cancel_pairing();
                modals_.close_current();
            }
            modals_.end();
        }
    } else if (const Code* code = std::get_if<Code>(&snapshot.pairing); code && code->state.code && !code->state.finished) {
        if (modals_.begin(code_modal, frame)) {
            confirm_codes_dialog(*engine_, code->phone_name, code->state);
            if (modals_.dismissed()) {
                engine_->cancel_pairing();
                modals_.close_current();
            }
            modals_.end();
        }
    }
    if (guide_scope) modals_.end();
    modals_.finish();
}

}  // namespace quorvel::app
