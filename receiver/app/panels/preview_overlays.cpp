/*
 * Words, sizes, places and draws the overlays on the preview video. The texts come first, because
 * their measured widths give the sizes and the sizes decide the places. An overlay that finds no
 * free place is left out for that frame, except the status badge, which is placed unconditionally.
 * Measuring and drawing must use the same text, font and point size, or an overlay no longer fills
 * the place it was given.
 */
#include "panels/preview_overlays.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "media/capture/recorder.hpp"
#include "panels/health_window.hpp"
#include "panels/preview_fit.hpp"
#include "theme/popup.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {

// Both limits belong to Fair: 29.9 is Good, 30 and 80 are Fair, and 80.1 is Poor.
HealthRating latency_rating(std::optional<double> rtt_ms) {
    if (!rtt_ms) return HealthRating::NotMeasured;
    if (*rtt_ms < 30) return HealthRating::Good;
    if (*rtt_ms <= 80) return HealthRating::Fair;
    return HealthRating::Poor;
}

std::string_view rating_word(HealthRating rating) {
    switch (rating) {
        case HealthRating::Good: return "good";
        case HealthRating::Fair: return "fair";
        case HealthRating::Poor: return "poor";
        case HealthRating::NotMeasured: break;
    }
    return "not measured yet";
}

// The count of bars lit from the left in the health pill. An unmeasured latency lights none, so
// the pill then shows three grey bars.
int lit_bars(HealthRating rating) {
    switch (rating) {
        case HealthRating::Good: return 3;
        case HealthRating::Fair: return 2;
        case HealthRating::Poor: return 1;
        case HealthRating::NotMeasured: break;
    }
    return 0;
}

Rgba rating_colour(HealthRating rating) {
    switch (rating) {
        case HealthRating::Good: return palette::good;
        case HealthRating::Fair: return palette::caution;
        case HealthRating::Poor: return palette::bad;
        case HealthRating::NotMeasured: break;
    }
    // The same grey as an unlit bar.
    return Rgba{60, 60, 60, 60};
}

std::string latency_text(std::optional<double> rtt_ms) {
    // Only the text is rounded, the rating uses the exact value: 80.4 reads "80 ms" but is rated
    // poor.
    return rtt_ms ? fmt::format("{:.0f} ms", *rtt_ms) : std::string("— ms");
}

std::string health_pill_description(std::optional<double> rtt_ms) {
    return fmt::format("Connection stats: latency {}, {}", latency_text(rtt_ms), rating_word(latency_rating(rtt_ms)));
}

std::string info_line_text(const link::State& state) {
    // Only the exact name "h264" is respelled; other codec names are shown as they came. The view
    // points into the state, which outlives the formatting below.
    const std::string_view codec = state.codec == "h264" ? std::string_view("H.264") : std::string_view(state.codec);
    // The bitrate is divided down to millions and rounded to a whole number, so 7,600,000 reads "8
    // Mbps".
    return fmt::format("{}×{} · {} fps · {} · {:.0f} Mbps", state.width, state.height, state.fps, codec,
                       static_cast<double>(state.bitrate) / 1'000'000.0);
}

// The time is passed in rather than read here, so the result depends on the arguments alone.
StatusBadge status_badge(const engine::VirtualCameraStatus& camera,
                         std::optional<std::chrono::steady_clock::time_point> recording_since,
                         std::chrono::steady_clock::time_point now) {
    const bool live = std::holds_alternative<engine::camera_status::Ready>(camera);
    StatusBadge badge{live ? "LIVE" : "PREVIEW ONLY", live ? palette::bad : palette::text_weak};
    if (recording_since) {
        // A start later than now counts as zero seconds, so the timer never shows a negative time.
        const auto elapsed = now > *recording_since
                                 ? std::chrono::duration_cast<std::chrono::seconds>(now - *recording_since).count()
                                 : 0;
        // Minutes are not carried into hours: 75 seconds read "REC 01:15" and 3700 seconds read
        // "REC 61:40". The dot takes the same colour as LIVE, even when the badge says PREVIEW
        // ONLY.
        badge.text = fmt::format("{} · REC {:02}:{:02}", badge.text, elapsed / 60, elapsed % 60);
        badge.dot = palette::bad;
    }
    return badge;
}

// The text starts 32 from the left edge, after the bars, which leaves 12 at its right.
ImVec2 health_pill_size(float text_width) { return ImVec2(text_width + 44, 30); }

// Bars 0, 1 and 2 start 12, 17 and 22 from the pill's left and are 4, 8 and 12 high on a shared
// bottom line. The tallest is centred on the pill, and the last ends 7 before the text.
ImRect signal_bar_rect(const ImRect& pill, int i) {
    const float left = pill.Min.x + 12 + 5.0f * static_cast<float>(i);
    const float bottom = pill.GetCenter().y + 6, height = 4.0f * static_cast<float>(i + 1);
    return ImRect(ImVec2(left, bottom - height), ImVec2(left + 3, bottom));
}

namespace {

constexpr Rgba unlit_bar{60, 60, 60, 60};

}  // namespace

// Places are handed out in order of importance: status badge, health pill, fit button, info line.
// Each later one must keep clear of those already placed, so changing the order changes which
// overlay disappears first on a small video.
OverlayPlaces place_overlays(const ImRect& video, const OverlaySizes& sizes) {
    const ImRect room(ImVec2(video.Min.x + overlay_margin, video.Min.y + overlay_margin),
                      ImVec2(video.Max.x - overlay_margin, video.Max.y - overlay_margin));
    std::vector<ImRect> placed;
    // A place is taken when it stays inside the margins and keeps the gap
    // to everything placed so far.
    const auto fits = [&](const ImRect& r) {
        if (r.Min.x < room.Min.x || r.Min.y < room.Min.y || r.Max.x > room.Max.x || r.Max.y > room.Max.y) return false;
        return std::none_of(placed.begin(), placed.end(), [&](const ImRect& other) {
            // Two rectangles collide only when they are closer than the gap on both axes; exactly
            // one gap apart is still allowed.
            return r.Min.x < other.Max.x + overlay_gap && other.Min.x < r.Max.x + overlay_gap &&
                   r.Min.y < other.Max.y + overlay_gap && other.Min.y < r.Max.y + overlay_gap;
        });
    };
    const auto first_free = [&](std::initializer_list<ImRect> candidates) -> std::optional<ImRect> {
        for (const ImRect& r : candidates)
            if (fits(r)) {
                // Recorded at once, so the next overlay is tested against this one too.
                placed.push_back(r);
                return r;
            }
        return std::nullopt;
    };
    const auto at = [](ImVec2 min, ImVec2 size) { return ImRect(min, ImVec2(min.x + size.x, min.y + size.y)); };

    OverlayPlaces places;
    // Not tested for room, so on a very small video the badge may reach past the margins.
    places.status_badge = at(room.Min, sizes.status_badge);
    placed.push_back(places.status_badge);
    const ImVec2 pill = sizes.health_pill;
    // The top right corner is tried first, then the right edge below the badge. With 200 between
    // the margins, a badge of 110 and a pill of 95 overlap, so the pill moves down.
    places.health_pill =
        first_free({at(ImVec2(room.Max.x - pill.x, room.Min.y), pill),
                    at(ImVec2(room.Max.x - pill.x, places.status_badge.Max.y + overlay_gap), pill)});
    const ImVec2 fit = sizes.fit_button;
    places.fit_button = first_free({at(ImVec2(room.Max.x - fit.x, room.Max.y - fit.y), fit)});
    if (sizes.info_line) {
        const ImVec2 info = *sizes.info_line;
        const ImRect corner = at(ImVec2(room.Min.x, room.Max.y - info.y), info);
        // The second choice sits just above the fit button, so it exists only when that button got
        // a place.
        if (places.fit_button)
            places.info_line =
                first_free({corner, at(ImVec2(room.Min.x, places.fit_button->Min.y - overlay_gap - info.y), info)});
        else
            places.info_line = first_free({corner});
    }
    return places;
}

namespace {

constexpr float info_line_points = 13, status_badge_points = 12;
constexpr TextLook latency_look{13, palette::text, Family::Semibold};

ImVec2 badge_size(std::string_view text, Family family, float size, bool with_dot) {
    const ImVec2 measured = FontMeasurer().measure(family, size, text);
    // Only the size is taken, so the position and alignment given to the layout do not matter.
    return badge_layout(ImVec2(0, 0), HAlign::Left, VAlign::Top, measured, with_dot).rect.GetSize();
}

}  // namespace

StatusBadge current_status_badge(const engine::EngineSnapshot& snapshot, media::Recorder* recorder) {
    std::optional<std::chrono::steady_clock::time_point> since;
    // No recorder, or one without a status, leaves the start empty and the badge without its REC
    // part.
    if (recorder)
        if (const auto status = recorder->status()) since = status->started_at;
    return status_badge(snapshot.camera, since, std::chrono::steady_clock::now());
}

void draw_info_line(ImDrawList* painter, const ImRect& place, const link::State& state) {
    paint_badge(painter, place.Min, HAlign::Left, VAlign::Top, std::nullopt, info_line_text(state), Family::Proportional,
                info_line_points);
}

void draw_status_badge(ImDrawList* painter, const ImRect& place, const StatusBadge& badge) {
    paint_badge(painter, place.Min, HAlign::Left, VAlign::Top, badge.dot, badge.text, Family::Semibold,
                status_badge_points);
}

void draw_preview_overlays(PreviewState& preview, const HealthRing& health, media::Recorder* recorder,
                           const engine::EngineSnapshot& snapshot, ImDrawList* painter, const ImRect& video) {
    // Made once for both measuring and drawing: a second reading of the clock could give a text
    // that no longer matches the measured size.
    const StatusBadge badge = current_status_badge(snapshot, recorder);
    const std::optional<double> rtt = snapshot.session ? snapshot.session->rtt_ms : std::nullopt;
    // Points into the snapshot, so it is valid only as long as the snapshot is.
    const link::State* state = snapshot.session && snapshot.session->state ? &*snapshot.session->state : nullptr;
    OverlaySizes sizes;
    // The last argument must agree with the drawing: the status badge is painted with a dot, the
    // info line without one.
    sizes.status_badge = badge_size(badge.text, Family::Semibold, status_badge_points, true);
    sizes.health_pill = health_pill_size(text_size(latency_text(rtt), latency_look).x);
    sizes.fit_button = fit_button_size(preview.fit, snapshot);
    if (state) sizes.info_line = badge_size(info_line_text(*state), Family::Proportional, info_line_points, false);
    const OverlayPlaces places = place_overlays(video, sizes);

    if (state && places.info_line) draw_info_line(painter, *places.info_line, *state);
    draw_status_badge(painter, places.status_badge, badge);
    // A pick here changes the fit after the places were worked out, so the button's new size
    // counts from the next frame.
    if (places.fit_button) fit_button(preview.fit, snapshot, painter, *places.fit_button);
    if (places.health_pill) health_pill(health, snapshot, painter, *places.health_pill);
}

void health_pill(const HealthRing& health, const engine::EngineSnapshot& snapshot, ImDrawList* painter,
                 const ImRect& place) {
    const std::optional<double> rtt = snapshot.session ? snapshot.session->rtt_ms : std::nullopt;
    const std::string text = latency_text(rtt);
    const TextLook& look = latency_look;
    const ImRect& pill = place;

    const std::string description = health_pill_description(rtt);
    // The clickable area is laid out at the cursor, so the cursor is moved to the pill first.
    ImGui::SetCursorScreenPos(pill.Min);
    const Response response = interactive_area("##health-pill", pill.GetSize(), AreaSense{Role::Button, description});
    if (response.hovered) text_tooltip("Connection health");

    paint_pill(painter, pill, response.hovered);
    const HealthRating rating = latency_rating(rtt);
    for (int i = 0; i < 3; ++i) {
        const ImRect bar = signal_bar_rect(pill, i);
        painter->AddRectFilled(bar.Min, bar.Max, themed(i < lit_bars(rating) ? rating_colour(rating) : unlit_bar), 1);
    }
    const ImVec2 size = text_size(text, look);
    paint_text(painter, ImVec2(pill.Min.x + 32, pill.GetCenter().y - size.y / 2), text, look);

    PopupFrame frame;
    frame.width = 320;
    frame.side = PopupSide::Below;
    frame.align = PopupAlign::End;
    frame.margin = 14;
    // Called every frame, not just on the click, and ended only when it reports the popup as open.
    if (begin_anchored_popup("##health-popup", pill.Min, pill.Max, response.clicked, frame)) {
        health_window(health, snapshot);
        end_anchored_popup();
    }
}

}  // namespace quorvel::app
