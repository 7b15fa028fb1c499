/*
 * Draws the overlays on the video picture: a stream info line at the bottom left, a status badge
 * at the top left and a latency pill at the top right that opens the connection stats. Small
 * functions without drawing calls turn measured values into ratings, texts, colours and
 * rectangles, and the drawing functions at the end combine them with the engine snapshot.
 * Positions are worked out from the video rectangle, so the overlays follow it when it moves or
 * changes size.
 */
#include "preview_overlays.hpp"

#include <fmt/format.h>

#include "application.hpp"
#include "health_window.hpp"
#include "media/capture/recorder.hpp"
#include "popup.hpp"
#include "widgets.hpp"

namespace quorvel::app {

// Both limits belong to Fair: 30 and 80 ms rate Fair, 29.9 Good and 80.1 Poor. The unrounded value
// is rated, so 29.6 ms reads "30 ms" in the pill and still counts as Good.
HealthRating latency_rating(std::optional<double> rtt_ms) {
    if (!rtt_ms) return HealthRating::NotMeasured;
    if (*rtt_ms < 30) return HealthRating::Good;
    if (*rtt_ms <= 80) return HealthRating::Fair;
    return HealthRating::Poor;
}

// The switch has no default, so a compiler can warn when a new rating is left out.
std::string_view rating_word(HealthRating rating) {
    switch (rating) {
        case HealthRating::Good: return "good";
        case HealthRating::Fair: return "fair";
        case HealthRating::Poor: return "poor";
        case HealthRating::NotMeasured: break;
    }
    return "not measured yet";
}

int lit_bars(HealthRating rating) {
    switch (rating) {
        case HealthRating::Good: return 3;
        case HealthRating::Fair: return 2;
        case HealthRating::Poor: return 1;
        case HealthRating::NotMeasured: break;
    }
    return 0;
}

// Asked for lit bars only. NotMeasured lights none, so health_pill never gets as far as the grey
// at the end.
Rgba rating_colour(HealthRating rating) {
    switch (rating) {
        case HealthRating::Good: return palette::good;
        case HealthRating::Fair: return palette::caution;
        case HealthRating::Poor: return palette::bad;
        case HealthRating::NotMeasured: break;
    }
    return Rgba{60, 60, 60, 60};
}

std::string latency_text(std::optional<double> rtt_ms) {
    return rtt_ms ? fmt::format("{:.0f} ms", *rtt_ms) : std::string("— ms");
}

std::string health_pill_description(std::optional<double> rtt_ms) {
    return fmt::format("Connection stats: latency {}, {}", latency_text(rtt_ms), rating_word(latency_rating(rtt_ms)));
}

// Bits per second become whole megabits: 12'000'000 shows as 12 Mbps. Codec names other than
// "h264" are shown unchanged.
std::string info_line_text(const link::State& state) {
    const std::string_view codec = state.codec == "h264" ? std::string_view("H.264") : std::string_view(state.codec);
    return fmt::format("{}×{} · {} fps · {} · {:.0f} Mbps", state.width, state.height, state.fps, codec,
                       static_cast<double>(state.bitrate) / 1'000'000.0);
}

StatusBadge status_badge(const engine::VirtualCameraStatus& camera,
                         std::optional<std::chrono::steady_clock::time_point> recording_since,
                         std::chrono::steady_clock::time_point now) {
    const bool live = std::holds_alternative<engine::camera_status::Ready>(camera);
    StatusBadge badge{live ? "LIVE" : "PREVIEW ONLY", live ? palette::bad : palette::text_weak};
    if (recording_since) {
        // A start time later than `now` counts as 0, not as a negative time. Minutes are not split
        // into hours: 3725 s gives 62:05.
        const auto elapsed = now > *recording_since
                                 ? std::chrono::duration_cast<std::chrono::seconds>(now - *recording_since).count()
                                 : 0;
        badge.text = fmt::format("{} · REC {:02}:{:02}", badge.text, elapsed / 60, elapsed % 60);
        badge.dot = palette::bad;
    }
    return badge;
}

// The 44 is 32 before the text, where the bars stand, plus 12 after it, so it must change together
// with the text offset in health_pill.
ImRect health_pill_rect(const ImRect& video, float text_width) {
    const float width = text_width + 44, right = video.Max.x - 12, top = video.Min.y + 12;
    return ImRect(ImVec2(right - width, top), ImVec2(right, top + 30));
}

// The bars share a baseline 6 below the centre and are 4, 8 and 12 high for i = 0, 1, 2, which
// centres the tallest. The last one ends 25 from the pill's left edge, clear of the text at 32.
ImRect signal_bar_rect(const ImRect& pill, int i) {
    const float left = pill.Min.x + 12 + 5.0f * static_cast<float>(i);
    const float bottom = pill.GetCenter().y + 6, height = 4.0f * static_cast<float>(i + 1);
    return ImRect(ImVec2(left, bottom - height), ImVec2(left + 3, bottom));
}

namespace {

// The pills over the picture: black, more opaque while hovered.
constexpr Rgba pill_fill{0, 0, 0, 153};
constexpr Rgba pill_hover_fill{0, 0, 0, 200};
constexpr Rgba unlit_bar{60, 60, 60, 60};

}  // namespace

void draw_info_line(ImDrawList* painter, const ImRect& video, const engine::EngineSnapshot& snapshot) {
    if (!snapshot.session || !snapshot.session->state) return;
    paint_badge(painter, ImVec2(video.Min.x + 12, video.Max.y - 12), HAlign::Left, VAlign::Bottom, std::nullopt,
                info_line_text(*snapshot.session->state), Family::Proportional, 13);
}

void draw_status_badge(ImDrawList* painter, const ImRect& video, const engine::EngineSnapshot& snapshot,
                       media::Recorder* recorder) {
    // Stays empty without a recorder or while it reports no status; the badge then has no REC
    // part.
    std::optional<std::chrono::steady_clock::time_point> since;
    if (recorder)
        if (const auto status = recorder->status()) since = status->started_at;
    const StatusBadge badge = status_badge(snapshot.camera, since, std::chrono::steady_clock::now());
    paint_badge(painter, ImVec2(video.Min.x + 12, video.Min.y + 12), HAlign::Left, VAlign::Top, badge.dot, badge.text,
                Family::Semibold, 12);
}

void health_pill(ReceiverApp& app, const engine::EngineSnapshot& snapshot, ImDrawList* painter, const ImRect& video) {
    const std::optional<double> rtt = snapshot.session ? snapshot.session->rtt_ms : std::nullopt;
    const std::string text = latency_text(rtt);
    const TextLook look{13, palette::text, Family::Semibold};
    const ImRect pill = health_pill_rect(video, text_size(text, look).x);

    const std::string description = health_pill_description(rtt);
    ImGui::SetCursorScreenPos(pill.Min);
    // Comes before the painting because the fill depends on whether the area is hovered.
    const Response response = interactive_area("##health-pill", pill.GetSize(), AreaSense{Role::Button, description});
    if (response.hovered) text_tooltip("Connection health");

    painter->AddRectFilled(pill.Min, pill.Max, themed(response.hovered ? pill_hover_fill : pill_fill), 255);
    const HealthRating rating = latency_rating(rtt);
    for (int i = 0; i < 3; ++i) {
        const ImRect bar = signal_bar_rect(pill, i);
        painter->AddRectFilled(bar.Min, bar.Max, themed(i < lit_bars(rating) ? rating_colour(rating) : unlit_bar), 1);
    }
    const ImVec2 size = text_size(text, look);
    paint_text(painter, ImVec2(pill.Min.x + 32, pill.GetCenter().y - size.y / 2), text, look);

    // End lines up the right edges: with the video ending at x = 1000, the pill ends at 988 and
    // the pop-up spans 668 to 988.
    PopupFrame frame;
    frame.width = 320;
    frame.side = PopupSide::Below;
    frame.align = PopupAlign::End;
    frame.margin = 14;
    if (begin_anchored_popup("##health-popup", pill.Min, pill.Max, response.clicked, frame)) {
        health_window(app, snapshot);
        end_anchored_popup();
    }
}

}  // namespace quorvel::app
