#include "application.hpp"

#include <algorithm>
#include <limits>

#include "app_exit.hpp"
#include "embedded.hpp"
#include "fonts.hpp"
#include "palette.hpp"
#include "startup.hpp"
#include "storage/logging.hpp"
#include "theme.hpp"
#include "top_bar.hpp"
#include "widgets.hpp"

namespace quorvel::app {
namespace {

constexpr std::string_view tray_target = "quorvel_app::tray";

// The main window's fixed layout, in points.
constexpr float status_bar_height = 34;
constexpr float side_panel_width = 360;
constexpr float panel_margin = 16;
constexpr float card_radius = 14;
constexpr std::chrono::milliseconds repaint_interval{33};

// Step 10 of the construction: the tray's answer, bounded in time.
bool wait_for_tray(std::future<TraySetupResult>& setup, std::chrono::milliseconds limit) {
    if (!setup.valid()) return false;
    if (setup.wait_for(limit) != std::future_status::ready) {
        log_target(tray_target)->warn("no tray icon: {}", "the notification area did not answer in time");
        return false;
    }
    try {
        TraySetupResult result = setup.get();
        if (result.failure) {
            log_target(tray_target)->warn("no tray icon: {}", *result.failure);
            return false;
        }
        return true;
    } catch (const std::future_error&) {
        return false;  // the tray thread ended without an answer
    }
}

void fill_rect(ImDrawList* list, ImVec2 min, ImVec2 max, Rgba fill) {
    list->AddRectFilled(min, max, ImGui::GetColorU32(to_imgui(fill)));
}

void framed_rect(ImDrawList* list, ImVec2 min, ImVec2 max, Rgba fill, Rgba stroke, float rounding = 0) {
    paint_frame(list, min, max, ImGui::GetColorU32(to_imgui(fill)), ImGui::GetColorU32(to_imgui(stroke)), rounding);
}

}  // namespace

void install_look(float pixel_scale) {
    install_fonts(pixel_scale);
    install_theme(ImGui::GetStyle());
}

ReceiverApp::ReceiverApp(const CreationContext& context, AppDeps deps) : deps_(std::move(deps)) {
    // 1.-3. Fonts, visuals, text styles and spacing.
    install_look(context.pixel_scale);
    // 4. Settings.
    const Settings settings = deps_.load_settings ? deps_.load_settings() : Settings{};
    // 5. The logo texture; none when the picture does not decode.
    if (auto logo = decode_png_rgba(logo_png()); logo && deps_.upload_textures)
        logo_ = std::make_unique<Texture>("logo", *logo);
    // 6.-8. Effects state, engine and its threads.
    engine_ = deps_.start_engine(settings);
    // 9. Window control.
    window_control_ = WindowControl(context.shell, running_under_hyprland(), context.app_id);
    // 10. The notification area.
    if (deps_.start_tray) {
        auto setup = deps_.start_tray(engine_, window_control_);
        tray_available_ = wait_for_tray(setup, deps_.tray_wait);
    }
    // 11. The command line.
    start_minimized_ = app::start_minimized(deps_.arguments, tray_available_);
    // 12.-13. Autostart and the screens' state.
    ui_.edited_settings = settings;
    ui_.guide_open = !settings.onboarded;
    ui_.autostart_on = read_autostart();
    started_at_ = std::chrono::steady_clock::now();
}

ReceiverApp::~ReceiverApp() {
    // The engine handle goes first; its threads keep their own copies.
    engine_.reset();
    logo_.reset();
    video_texture_.reset();
}

ImVec4 ReceiverApp::clear_color() const { return {8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 180 / 255.0f}; }

void ReceiverApp::pixel_scale_changed(float scale) { install_fonts(scale); }

void ReceiverApp::update(FrameInput& frame) {
    if (auto shell = window_control_.shell()) shell->repaint().repaint_after(repaint_interval);
    const engine::EngineSnapshot snapshot = engine_->snapshot();

    // A close request hides the window when the tray can bring it back.
    if (frame.close_requested && tray_available_ && snapshot.settings.close_to_tray) {
        frame.cancel_close = true;
        window_control_.hide();
    }
    if (frame_count_ < std::numeric_limits<std::uint32_t>::max()) ++frame_count_;
    if (frame_count_ >= 10 && start_minimized_) {
        start_minimized_ = false;
        window_control_.hide();
    }
    lay_out(snapshot);
}

void ReceiverApp::lay_out(const engine::EngineSnapshot& snapshot) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    constexpr ImGuiWindowFlags host_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                            ImGuiWindowFlags_NoSavedSettings |
                                            ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground;
    ImGui::Begin("##main", nullptr, host_flags);
    ImGui::PopStyleVar(3);

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 origin = viewport->Pos;
    const ImVec2 end(origin.x + viewport->Size.x, origin.y + viewport->Size.y);

    // Top panel: 56 high, button_fill with a 1-point line border.
    const ImVec2 top_min = origin, top_max(end.x, origin.y + top_bar_height);
    framed_rect(list, top_min, top_max, palette::button_fill, palette::line);
    // Bottom panel: 34 high, the same look.
    const ImVec2 bottom_min(origin.x, end.y - status_bar_height), bottom_max = end;
    framed_rect(list, bottom_min, bottom_max, palette::button_fill, palette::line);
    // Side panel on the right, with its card.
    const ImVec2 side_min(end.x - side_panel_width, top_max.y), side_max(end.x, bottom_min.y);
    fill_rect(list, side_min, side_max, palette::panel_fill);
    const ImVec2 card_min(side_min.x, side_min.y + panel_margin),
        card_max(side_max.x - panel_margin, side_max.y - panel_margin);
    framed_rect(list, card_min, card_max, palette::window_fill, palette::line, card_radius);
    // The central area: everything the panels leave.
    fill_rect(list, ImVec2(origin.x, top_max.y), ImVec2(side_min.x, bottom_min.y), palette::panel_fill);

    top_bar_content(*this, snapshot, ImVec2(top_min.x + panel_margin, top_min.y),
                    ImVec2(top_max.x - panel_margin, top_max.y));
    ImGui::End();
}

std::unique_ptr<ReceiverApp> create_app(const CreationContext& context, AppDeps deps) {
    return std::make_unique<ReceiverApp>(context, std::move(deps));
}

}  // namespace quorvel::app
