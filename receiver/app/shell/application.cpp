#include "shell/application.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>
#include <variant>

#include "media/video/preview_slot.hpp"
#include "panels/effects_tab.hpp"
#include "panels/preview_panel.hpp"
#include "panels/top_bar.hpp"
#include "screens/desktop_requests.hpp"
#include "screens/guide.hpp"
#include "shell/app_exit.hpp"
#include "shell/screens.hpp"
#include "shell/startup.hpp"
#include "storage/logging.hpp"
#include "theme/embedded.hpp"
#include "theme/focus_chain.hpp"
#include "theme/focus_ring.hpp"
#include "theme/fonts.hpp"
#include "theme/palette.hpp"
#include "theme/popup.hpp"
#include "theme/theme.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

constexpr std::string_view tray_target = "quorvel_app::tray";

// The main window's fixed layout, in points.
constexpr float status_bar_height = 34;
constexpr float side_panel_width = 360;
constexpr float panel_margin = 16;
constexpr float card_radius = 14;
constexpr float card_margin = 12;
constexpr std::chrono::milliseconds repaint_interval{33};

// The tray's answer, or none while it is still awaited: available when the
// icon was made; a failure is logged, a tray thread that ended without an
// answer counts as none.
std::optional<bool> tray_answer(std::future<TraySetupResult>& setup, std::chrono::steady_clock::duration wait) {
    if (setup.wait_for(wait) != std::future_status::ready) return std::nullopt;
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
    if (const auto& logo = logo_picture(); logo && deps_.upload_textures)
        logo_ = std::make_unique<Texture>("logo", *logo);
    // 6.-8. Effects state, engine and its threads.
    engine_ = deps_.start_engine(settings);
    // 9. Window control.
    window_control_ = WindowControl(context.shell, running_under_hyprland(), context.app_id);
    // 10. The notification area: after the first frame (update).
    // 11. The command line; whether the tray can hide the window is known later.
    start_minimized_ = app::start_minimized(deps_.arguments, static_cast<bool>(deps_.start_tray));
    // 12.-13. Autostart, read on a worker, and the screens' state.
    ui_.settings_window.edited = settings;
    ui_.guide.open = !settings.onboarded;
    start_autostart_read();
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

void ReceiverApp::start_tray() {
    if (std::exchange(tray_started_, true) || !deps_.start_tray) return;
    tray_setup_ = deps_.start_tray(engine_, window_control_);
    tray_deadline_ = std::chrono::steady_clock::now() + deps_.tray_wait;
    take_tray_answer(false);  // a tray that answers at once is known at once
}

void ReceiverApp::take_tray_answer(bool wait) {
    if (!tray_setup_.valid()) return;
    const auto now = std::chrono::steady_clock::now();
    const auto left = std::max<std::chrono::steady_clock::duration>(tray_deadline_ - now, {});
    std::optional<bool> answer = tray_answer(tray_setup_, wait ? left : std::chrono::steady_clock::duration{});
    if (!answer && std::chrono::steady_clock::now() < tray_deadline_) return;
    if (!answer) log_target(tray_target)->warn("no tray icon: {}", "the notification area did not answer in time");
    tray_setup_ = {};
    tray_available_ = answer.value_or(false);
    if (!tray_available_) start_minimized_ = false;
}

void ReceiverApp::start_autostart_read() {
    if (autostart_read_ || ui_.settings_window.autostart_change || !deps_.autostart_enabled) return;
    autostart_read_ = start_worker("autostart-read", [read = deps_.autostart_enabled] { return read(); });
}

void ReceiverApp::collect_autostart_read() {
    if (std::optional<bool> on = take_finished(autostart_read_)) ui_.settings_window.autostart_on = *on;
}

void ReceiverApp::update(FrameInput& frame) {
    // The tray starts once the first frame is on the screen.
    if (frame_count_ > 0) start_tray();
    take_tray_answer(false);
    // 1. Repaint at least every 33 ms, so frames and countdowns move without input.
    if (auto shell = window_control_.shell()) shell->repaint().repaint_after(repaint_interval);
    // 2. The preview texture, uploaded only when the slot holds a newer frame.
    upload_preview();
    // 3. The one snapshot every panel of this frame reads.
    const engine::EngineSnapshot snapshot = engine_->snapshot();
    // 4. The Effects tab's look thumbnails, made again only when what they show changed.
    look_thumbnails_.update(ui_.effects_tab.pending_effects, snapshot.settings.effects, engine_->preview().get());
    // 5. The bottom strip's housekeeping; 6. the connection statistics.
    poll_captures(snapshot);
    update_health(health_, snapshot.session, std::chrono::steady_clock::now());

    // 7. A close request hides the window when the tray can bring it back.
    if (frame.close_requested && snapshot.settings.close_to_tray) {
        start_tray();
        take_tray_answer(true);
    }
    if (frame.close_requested && tray_available_ && snapshot.settings.close_to_tray) {
        frame.cancel_close = true;
        window_control_.hide();
    }
    // 8. Started hidden: drawn nine times, hidden during the tenth update.
    if (frame_count_ < std::numeric_limits<std::uint32_t>::max()) ++frame_count_;
    if (frame_count_ >= 10 && start_minimized_) take_tray_answer(true);
    if (frame_count_ >= 10 && start_minimized_) {
        start_minimized_ = false;
        window_control_.hide();
    }
    // 9. The focus ring follows the keyboard on and the pointer off; the
    // pop-ups learn of an Escape too short for ImGui to see.
    ui_.focus_ring_visible = focus_ring_after(ui_.focus_ring_visible, frame);
    note_recorded_escape(frame.escape_pressed);
    // 10.-12. The four areas of the main window.
    lay_out(snapshot);
    // 13.-14. The floating windows.
    show_windows(snapshot);
    // 15.-16. The guide and the pairing dialogs.
    show_modals(snapshot, frame);
    // What the screens asked of other programs, on a worker.
    carry_out_desktop_request(ui_.desktop);
    // 17. The focus ring, above everything else.
    // The theme's widgets report their rectangles to the focus chain; for
    // any other widget ImGui's own record of the focused one serves.
    if (ui_.focus_ring_visible) {
        std::optional<ImRect> rect = focused_rect();
        if (!rect) rect = nav_focus_rect();
        if (rect) draw_focus_ring(ImGui::GetForegroundDrawList(), *rect);
    }
}

void ReceiverApp::upload_preview() {
    const std::shared_ptr<media::PreviewSlot> slot = engine_->preview();
    if (!slot) return;
    std::shared_ptr<const media::PreviewFrame> latest = slot->latest_preview();
    if (!latest || (last_frame_id_ && *last_frame_id_ == latest->seq)) return;
    last_frame_id_ = latest->seq;
    ++preview_uploads_;
    if (!deps_.upload_textures) return;
    upload_preview_frame(video_texture_, *latest);
}

void ReceiverApp::commit_effects() {
    EffectsTabState& tab = ui_.effects_tab;
    const bool tab_shown = std::exchange(tab.shown, false);
    if (!tab.pending_effects) return;
    const ImGuiIO& io = ImGui::GetIO();
    const bool button_held = std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool down) { return down; });
    if (tab_shown && button_held) return;  // a drag is still going on: saved after the release
    Effects effects = std::move(*tab.pending_effects);
    tab.pending_effects.reset();
    engine_->set_effects(std::move(effects), true);
}

namespace {

// A fixed panel: a child window at the given rectangle with the given inner
// margins, filled (and optionally outlined) on its own draw list.
template <typename Body>
void panel(const char* id, ImVec2 min, ImVec2 max, Rgba fill, std::optional<Rgba> stroke, ImVec4 margin, Body body) {
    ImGui::SetCursorScreenPos(min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild(id, ImVec2(max.x - min.x, max.y - min.y), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (stroke)
        paint_frame(list, min, max, themed(fill), themed(*stroke), 0);
    else
        list->AddRectFilled(min, max, themed(fill));
    // margin: left, top, right, bottom
    const ImVec2 inner_min(min.x + margin.x, min.y + margin.y), inner_max(max.x - margin.z, max.y - margin.w);
    ImGui::SetCursorScreenPos(inner_min);
    ImGui::PushClipRect(inner_min, inner_max, true);
    ImGui::BeginGroup();
    body(inner_min, inner_max);
    ImGui::EndGroup();
    ImGui::PopClipRect();
    ImGui::EndChild();
}

}  // namespace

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

    const ImVec2 origin = viewport->Pos;
    const ImVec2 end(origin.x + viewport->Size.x, origin.y + viewport->Size.y);
    const ImVec2 top_min = origin, top_max(end.x, origin.y + top_bar_height);
    const ImVec2 bottom_min(origin.x, end.y - status_bar_height), bottom_max = end;
    const ImVec2 side_min(end.x - side_panel_width, top_max.y), side_max(end.x, bottom_min.y);

    // 10.1 Top panel: 56 high, button_fill with a 1-point line border; its
    // buttons' presses are carried out once it is drawn.
    TopBarPress press;
    panel("##top", top_min, top_max, palette::button_fill, palette::line, ImVec4(panel_margin, 0, panel_margin, 0),
          [&](ImVec2 min, ImVec2 max) {
              press = show_top_bar(logo_.get(), ui_.phones_menu, *engine_, snapshot, min, max);
          });
    if (press.settings) {
        press_settings(ui_, snapshot);
        start_autostart_read();
    }
    if (press.guide) press_guide(ui_);
    // 10.2 Bottom panel: 34 high, the same look.
    panel("##bottom", bottom_min, bottom_max, palette::button_fill, palette::line,
          ImVec4(panel_margin, 0, panel_margin, 0), [&](ImVec2, ImVec2) { show_status_bar(snapshot); });
    // 10.3 Side panel on the right, with its card.
    panel("##side", side_min, side_max, palette::panel_fill, std::nullopt,
          ImVec4(0, panel_margin, panel_margin, panel_margin), [&](ImVec2 min, ImVec2 max) {
              ImDrawList* list = ImGui::GetWindowDrawList();
              paint_frame(list, min, max, themed(palette::window_fill), themed(palette::line), card_radius);
              ImGui::SetCursorScreenPos(ImVec2(min.x + card_margin, min.y + card_margin));
              ImGui::BeginChild("##card", ImVec2(max.x - min.x - 2 * card_margin, max.y - min.y - 2 * card_margin),
                                false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
              const EffectsTabInputs effects{look_thumbnails_, window_control_, deps_.upload_textures};
              show_side_panel(ui_.side_panel, ui_.effects_tab, *engine_, snapshot, effects);
              ImGui::EndChild();
          });
    // 11. Effect edits, after the side panel drew the Effects tab.
    commit_effects();
    // 12. The central area: everything the panels leave.
    panel("##central", ImVec2(origin.x, top_max.y), ImVec2(side_min.x, bottom_min.y), palette::panel_fill,
          std::nullopt, ImVec4(panel_margin, panel_margin, panel_margin, panel_margin),
          [&](ImVec2, ImVec2) {
              const PreviewInputs inputs{video_texture_.get(), logo_.get(), started_at_, health_, window_control_};
              const std::optional<DesktopRequest> asked =
                  show_preview(ui_.preview, ui_.strip, ui_.effects_tab.pending_effects, *engine_, snapshot, inputs);
              if (asked) ui_.desktop.asked = asked;
          });
    ImGui::End();
}

std::unique_ptr<ReceiverApp> create_app(const CreationContext& context, AppDeps deps) {
    return std::make_unique<ReceiverApp>(context, std::move(deps));
}

}  // namespace quorvel::app
