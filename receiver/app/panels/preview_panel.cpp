/*
 * Draws the central panel from top to bottom inside one child window that fills the panel's clip
 * area. A plain function turns the snapshot into banners, and drawing them moves the layout cursor
 * down. The rest of the panel is measured from that cursor, so banners and the error text leave
 * less room for the video, and the lens row and strip are then placed from the video's bottom
 * edge. Nothing is kept here between frames: lasting state sits in the blocks passed in, and a
 * click on the install help leaves as the returned request.
 */
#include "panels/preview_panel.hpp"

#include "captures/strip_state.hpp"
#include "engine/engine_api.hpp"
#include "media/capture/recorder.hpp"
#include "panels/lens_selector.hpp"
#include "panels/panel_states.hpp"
#include "panels/preview_fit.hpp"
#include "panels/preview_overlays.hpp"
#include "panels/waiting_screen.hpp"
#include "screens/settings_window.hpp"
#include "shell/screens.hpp"
#include "shell/texture.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {

// The camera status holds one alternative at a time, so at most one camera banner is made, and a
// status other than these two makes none. The microphone is tested on its own, so the list has
// zero to two entries.
std::vector<Banner> preview_banners(const engine::EngineSnapshot& snapshot) {
    std::vector<Banner> banners;
    if (const auto* busy = std::get_if<engine::camera_status::InUse>(&snapshot.camera))
        banners.push_back({BannerKind::CameraBusy, "Another program is using your virtual camera", busy->reason});
    else if (const auto* missing = std::get_if<engine::camera_status::NotSetUp>(&snapshot.camera))
        banners.push_back({BannerKind::CameraNotSetUp, "Other apps can't see your phone yet", missing->reason});
    // The session and its state may each be empty, so both are tested before the permission is
    // read.
    const auto& session = snapshot.session;
    if (session && session->capabilities.audio && session->state && session->state->mic_permission == "denied")
        // Phones of every make reach this: the instruction names no one platform's settings path.
        banners.push_back({BannerKind::MicBlocked, "The phone's microphone is blocked",
                           "In the phone's settings, allow the microphone for Quorvel. Video works either way."});
    return banners;
}

namespace {

// True when the install help's button was clicked.
bool show_banners(const engine::EngineSnapshot& snapshot) {
    // Kept in a flag and not returned at once, so that banners after the clicked one are still
    // drawn in this frame.
    bool show_install_script = false;
    for (const Banner& banner : preview_banners(snapshot)) {
        {
            FrameLook look;
            look.stroke = palette::caution;
            look.rounding = 14;
            look.margin = 12;
            Frame frame(look);
            wrapped_label(banner.title, TextLook{14, palette::caution, Family::Semibold});
            wrapped_label(banner.text, TextLook{14, palette::text_weak});
            // The kind is tested before the call because install_camera_help belongs in the set-up
            // banner alone; the other kinds must not reach it.
            if (banner.kind == BannerKind::CameraNotSetUp && install_camera_help()) show_install_script = true;
        }
        vertical_space(banner_gap);
    }
    return show_install_script;
}

}  // namespace

std::optional<DesktopRequest> show_preview(PreviewState& preview, StripState& strip_state,
                                           std::optional<Effects>& pending_effects, engine::EngineApi& engine,
                                           const engine::EngineSnapshot& snapshot, const PreviewInputs& inputs) {
    // The panel's area is its clip rectangle (margins already taken off); a
    // child of exactly that size gives every row below the right width.
    const ImVec2 area_min = ImGui::GetWindowDrawList()->GetClipRectMin();
    const ImVec2 area_max = ImGui::GetWindowDrawList()->GetClipRectMax();
    ImGui::SetCursorScreenPos(area_min);
    // Zero padding is needed only while the child begins. It is popped right after, so that
    // windows opened inside the child do not take it over.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("##preview", ImVec2(area_max.x - area_min.x, area_max.y - area_min.y), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();

    // 1.-2. Banners, then the engine's last error.
    std::optional<DesktopRequest> asked;
    if (show_banners(snapshot)) asked = DesktopRequest::ShowInstallScript;
    if (snapshot.error) {
        wrapped_label(*snapshot.error, TextLook{14, palette::bad});
        vertical_space(6);
    }

    // 3.-6. The rest of the panel, and the video rectangle in it.
    const ImRect panel(ImGui::GetCursorScreenPos(), area_max);
    // Taken after BeginChild, since the current window is now the child. The clip pushed next
    // keeps what follows out of the banners' area.
    ImDrawList* painter = ImGui::GetWindowDrawList();
    ImGui::PushClipRect(panel.Min, panel.Max, true);
    const bool live = snapshot.session && snapshot.session->state;
    // The same reserve is given to video_rect and added again under the video further down. The
    // two must agree, or the strip would overlap the lens row or leave a hole.
    const float lens = live ? lens_row_reserve : 0;
    const FitAxis fit = effective_fit(preview.fit, snapshot);
    const bool has_frames = snapshot.session && snapshot.session->frames_received > 0;
    const float out_aspect = output_aspect(snapshot.settings);
    const ImRect video = video_rect(panel, lens, strip_reserve(panel.GetWidth()), out_aspect,
                                    has_frames && fit == FitAxis::Height);

    // 7.-8. Black behind everything, then the picture with its overlays or the waiting screen.
    painter->AddRectFilled(video.Min, video.Max, IM_COL32(0, 0, 0, 255), video_radius);
    const Texture* texture = inputs.picture;
    // A count of received frames does not prove that there is a texture to draw, so both are
    // tested; with either absent the waiting screen takes the rectangle.
    if (has_frames && texture) {
        // Without an aspect from the stream format the output's aspect stands in, so the crop has
        // a ratio to work with.
        const float source = video_aspect(snapshot.session->stream_format).value_or(out_aspect);
        const PictureCrop crop = picture_crop(video, fit, source, out_aspect);
        painter->AddImageRounded(texture->id(), crop.image.Min, crop.image.Max, crop.uv0, crop.uv1, themed(untinted),
                                 crop.rounding);
        draw_preview_overlays(preview, inputs.health, engine.recorder().get(), snapshot, painter, video);
    } else {
        draw_waiting_screen(painter, video, inputs.logo, inputs.started_at, snapshot);
    }
    // 9. The outline lies over the picture.
    paint_outline(painter, video.Min, video.Max, themed(palette::line), video_radius);

    // 10. The lens row keeps its room in the live state (drawn by the lens selector).
    const float above_strip = live ? video.Max.y + lens_row_reserve : video.Max.y;
    if (live)
        show_lens_row(engine, inputs.window, snapshot, ImVec2(video.Min.x, video.Max.y + video_gap),
                      ImVec2(video.Max.x, above_strip), panel.Min.x, panel.Max.x);

    // 11. The strip, framed, in what is left below.
    const ImRect strip(ImVec2(panel.Min.x, above_strip + video_gap), panel.Max);
    // The content is inset by 14 on each side, 28 in all: a strip 100 high gets a child 72 high.
    // At 28 or less the child's height would be zero or negative, which ImGui reads as a size
    // taken from the space left, so the strip is left out.
    if (strip.GetHeight() > 28) {
        paint_frame(painter, strip.Min, strip.Max, themed(palette::window_fill), themed(palette::line), 14);
        ImGui::SetCursorScreenPos(ImVec2(strip.Min.x + 14, strip.Min.y + 14));
        ImGui::BeginChild("##strip", ImVec2(strip.GetWidth() - 28, strip.GetHeight() - 28), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
        show_strip(strip.Min, strip.Max, strip_state, pending_effects, engine, snapshot);
        ImGui::EndChild();
    }
    // The clip was pushed while the child was the current window, so it is popped before EndChild.
    ImGui::PopClipRect();
    ImGui::EndChild();
    return asked;
}

}  // namespace quorvel::app
