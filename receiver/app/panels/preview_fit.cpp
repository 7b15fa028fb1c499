/*
 * Works out the preview's layout for a frame and draws the button that changes it. The user's
 * choice is resolved to an axis, with Auto looking at the session's camera and stream. The panel
 * width gives the strip's height, what is left of the panel gives the video rectangle, and the
 * crop places the texture inside it. The fit button is measured and drawn from the same label, so
 * both calls need the same choice and snapshot.
 */
#include "panels/preview_fit.hpp"

#include <algorithm>
#include <cmath>

#include "panels/camera_controls.hpp"
#include "theme/icons.hpp"
#include "theme/popup.hpp"
#include "theme/theme.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {

std::optional<float> video_aspect(const std::optional<link::StreamFormat>& format) {
    if (!format) return std::nullopt;
    const float w = static_cast<float>(format->width), h = static_cast<float>(format->height);
    // Both 90 and 270 leave 90 here. A 1920×1080 stream turned by 90 gives 1080 / 1920 = 0.5625, a
    // portrait. The lower bound of 1 keeps a zero side from dividing by zero.
    if (format->rotation % 180 == 90) return h / std::max(w, 1.0f);
    return w / std::max(h, 1.0f);
}

FitAxis effective_fit(PreviewFit choice, const engine::EngineSnapshot& snapshot) {
    // Without a session there is no camera or stream to judge by, so Auto means width.
    if (!snapshot.session) return choice == PreviewFit::FitHeight ? FitAxis::Height : FitAxis::Width;
    if (choice == PreviewFit::FitWidth) return FitAxis::Width;
    if (choice == PreviewFit::FitHeight) return FitAxis::Height;
    const engine::SessionView& session = *snapshot.session;
    const link::Camera* camera = session.state ? current_camera(session.capabilities, *session.state) : nullptr;
    // The front camera is tested before the shape, so even its landscape picture is fitted by
    // height. A square picture from another camera, or an unknown shape, falls through to width.
    if (camera != nullptr && camera->position == "front") return FitAxis::Height;
    if (const auto aspect = video_aspect(snapshot.session->stream_format); aspect && *aspect < 1) return FitAxis::Height;
    return FitAxis::Width;
}

std::string fit_label(PreviewFit choice, FitAxis axis) {
    std::string label = axis == FitAxis::Height ? "Fit height" : "Fit width";
    if (choice == PreviewFit::Auto) label = "Auto · " + label;
    return label;
}

float strip_reserve(float panel_width) {
    const float w = panel_width - 28.0f;
    // Tiles are 44 to 112 wide in whole pixels, which gives heights from 40 to 70: 112 / 1.6 is
    // 70, while 44 / 1.6 rounds to 28 and is raised to 40.
    const auto tile_height = [](float t) {
        const float tile = std::floor(std::clamp(t, 44.0f, 112.0f));
        return std::max(std::round(tile / 1.6f), 40.0f);
    };
    if (w >= 1000.0f) {
        const float th = tile_height(((w - 24.0f) * 0.5f - 224.0f) / 6.0f);
        return std::max(th + 48.0f, 82.0f) + 28.0f;
    }
    // The narrow layout: a panel 828 wide leaves w = 800, tiles of 576 / 6 = 96, a tile height of
    // 60 and a reserve of 232.
    return tile_height((w - 224.0f) / 6.0f) + 172.0f;
}

float output_aspect(const Settings& settings) {
    return static_cast<float>(settings.width) / std::max(static_cast<float>(settings.height), 1.0f);
}

ImRect video_rect(const ImRect& panel, float lens_reserve, float strip, float aspect, bool whole_box) {
    const float width = panel.GetWidth();
    // The minimum height holds even when the panel is too short, so the rectangle can then reach
    // below the panel.
    const float box_height = std::max(panel.GetHeight() - lens_reserve - strip - video_gap, video_min_height);
    ImVec2 size(width, box_height);
    if (!whole_box) {
        // The tighter side decides. A box of 1000×396 with an aspect of 16:9 would need a height
        // of 562.5 for its full width, so the video becomes 704×396.
        if (box_height < width / aspect)
            size = ImVec2(box_height * aspect, box_height);
        else
            size = ImVec2(width, width / aspect);
    }
    const float left = (panel.Min.x + panel.Max.x) * 0.5f - size.x * 0.5f;
    return ImRect(ImVec2(left, panel.Min.y), ImVec2(left + size.x, panel.Min.y + size.y));
}

PictureCrop picture_crop(const ImRect& video, FitAxis fit, float source, float output) {
    PictureCrop crop;
    crop.image = video;
    if (fit == FitAxis::Width) return crop;
    const float vw = video.GetWidth(), vh = video.GetHeight();
    // The largest size of the source's shape that fits: in a video of 800×600, a source of 0.5625
    // gives 337.5×600.
    const ImVec2 size(std::min(vw, source * vh), vw < source * vh ? vw / source : vh);
    const ImVec2 centre = video.GetCenter();
    crop.image = ImRect(ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f),
                        ImVec2(centre.x + size.x * 0.5f, centre.y + size.y * 0.5f));
    // An output wider than the source has its borders at the left and right, so u is cut. For
    // 0.5625 in 1.7778, s is about 0.316 and u runs from 0.342 to 0.658. Otherwise the borders are
    // above and below and v is cut; equal shapes give s = 1, the whole texture.
    if (output > source) {
        const float s = source / output;
        crop.uv0 = ImVec2(0.5f - s / 2, 0);
        crop.uv1 = ImVec2(0.5f + s / 2, 1);
    } else {
        const float s = output / source;
        crop.uv0 = ImVec2(0, 0.5f - s / 2);
        crop.uv1 = ImVec2(1, 0.5f + s / 2);
    }
    // Corners are rounded only when the picture spans the video's width to within a pixel.
    crop.rounding = std::abs(size.x - vw) < 1.0f ? video_radius : 0.0f;
    return crop;
}

namespace {
constexpr TextLook fit_label_look{13, palette::text};
}  // namespace

ImVec2 fit_button_size(PreviewFit choice, const engine::EngineSnapshot& snapshot) {
    // The 38 covers 10 before the text, a gap of 6, and the 22 at the right end that hold the
    // chevron.
    return ImVec2(text_size(fit_label(choice, effective_fit(choice, snapshot)), fit_label_look).x + 38, 30);
}

void fit_button(PreviewFit& choice, const engine::EngineSnapshot& snapshot, ImDrawList* painter, const ImRect& place) {
    const std::string label = fit_label(choice, effective_fit(choice, snapshot));
    const TextLook& look = fit_label_look;
    const ImVec2 text = text_size(label, look);
    const ImVec2 min = place.Min, max = place.Max, size = place.GetSize();

    const std::string description = "Preview fit: " + label;
    ImGui::SetCursorScreenPos(min);
    // The area comes before the painting because the pill's look depends on whether it is hovered.
    const Response response = interactive_area("##fit-button", size, AreaSense{Role::Button, description});
    paint_pill(painter, place, response.hovered);
    paint_text(painter, ImVec2(min.x + 10, (min.y + max.y) / 2 - text.y / 2), label, look);
    DrawListPainter icon(painter);
    paint_icon(icon, ImVec2(max.x - 16 - 6, (min.y + max.y) / 2 - 6), 12, IconKind::ChevronDown, palette::text);

    PopupFrame frame;
    frame.width = 250 + 2 * 6;
    frame.side = PopupSide::Above;
    frame.align = PopupAlign::End;
    frame.margin = 6;
    if (begin_anchored_popup("##fit-menu", min, max, response.clicked, frame)) {
        static constexpr struct {
            const char* text;
            PreviewFit fit;
        } entries[] = {{"Auto: height for portrait and front camera", PreviewFit::Auto},
                       {"Fit to width", PreviewFit::FitWidth},
                       {"Fit to height", PreviewFit::FitHeight}};
        for (const auto& entry : entries)
            // A pick closes the menu, as any click does.
            if (list_entry(entry.text, choice == entry.fit)) choice = entry.fit;
        end_anchored_popup();
    }
}

}  // namespace quorvel::app
