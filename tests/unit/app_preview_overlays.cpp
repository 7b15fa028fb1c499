// The texts and marks over the picture: the latency rating and its bars,
// the phone's format line, the live/recording badge, and where the overlays
// go on pictures of every size.

#include <gtest/gtest.h>

#include <vector>

#include <fmt/format.h>

#include "panels/preview_overlays.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;

// Checks the overlays' texts, colours and rectangles as plain values, with nothing drawn. The text
// tests feed latencies, phone states and recording times through tables and compare the exact
// strings. The placement tests pass a video rectangle and the overlay sizes to place_overlays,
// first against worked coordinates and then over a sweep of picture sizes. There the status badge
// is always placed, while the pill, the fit button and the info line are optional and may be left
// out.
TEST(PreviewOverlays, LatencyRatingBoundariesTextAndDescription) {
    // The rating uses the measured value and the text a rounded one, so the same text can carry
    // two ratings: 29.99 is good and 30 is fair, yet both read "30 ms". Fair includes both 30 and
    // 80; 80.4 is already poor although it reads "80 ms".
    const struct {
        std::optional<double> rtt;
        HealthRating rating;
        int bars;
        const char* text;
        const char* description;
    } cases[] = {
        {std::nullopt, HealthRating::NotMeasured, 0, "— ms", "Connection stats: latency — ms, not measured yet"},
        {24, HealthRating::Good, 3, "24 ms", "Connection stats: latency 24 ms, good"},
        {29.99, HealthRating::Good, 3, "30 ms", "Connection stats: latency 30 ms, good"},
        {30, HealthRating::Fair, 2, "30 ms", "Connection stats: latency 30 ms, fair"},
        {80, HealthRating::Fair, 2, "80 ms", "Connection stats: latency 80 ms, fair"},
        {80.4, HealthRating::Poor, 1, "80 ms", "Connection stats: latency 80 ms, poor"},
        {12.5, HealthRating::Good, 3, "12 ms", "Connection stats: latency 12 ms, good"},  // a tie goes to even
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(latency_rating(c.rtt), c.rating);
        EXPECT_EQ(lit_bars(c.rating), c.bars);
        EXPECT_EQ(latency_text(c.rtt), c.text);
        EXPECT_EQ(health_pill_description(c.rtt), c.description);
    }
    EXPECT_EQ(rating_colour(HealthRating::Fair), palette::caution);
    EXPECT_EQ(rating_colour(HealthRating::Poor), palette::bad);
    EXPECT_EQ(rating_colour(HealthRating::Good), palette::good);
}

TEST(PreviewOverlays, InfoLineNamesOnlyH264AndRoundsTheBitrate) {
    // The codec match is case-sensitive: only "h264" is rewritten, and any other text passes
    // through unchanged. The bitrate is in bits per second and rounded to whole megabits, so
    // 12,600,000 gives 13 and 900,000 gives 1.
    const struct {
        const char* codec;
        std::uint64_t bitrate;
        const char* text;
    } cases[] = {
        {"h264", 12'000'000, "1920×1080 · 30 fps · H.264 · 12 Mbps"},
        {"hevc", 12'600'000, "1920×1080 · 30 fps · hevc · 13 Mbps"},
        {"H264", 900'000, "1920×1080 · 30 fps · H264 · 1 Mbps"},
        {"%s%n{}", 0, "1920×1080 · 30 fps · %s%n{} · 0 Mbps"},  // the phone's text is only text
    };
    for (const auto& c : cases) {
        link::State state;
        state.width = 1920;
        state.height = 1080;
        state.fps = 30;
        state.codec = c.codec;
        state.bitrate = c.bitrate;
        EXPECT_EQ(info_line_text(state), c.text);
    }
}

TEST(PreviewOverlays, StatusBadgeSaysLiveOnlyWhenTheCameraIsReadyAndCountsTheRecording) {
    // A fixed instant passed in as the current time keeps the counts exact. Elapsed time is cut to
    // whole seconds: 75 min 3.9 s reads 75:03. A start later than now counts as zero. The dot is
    // red when the camera is ready or a recording runs, and weak otherwise.
    const auto now = std::chrono::steady_clock::time_point{} + 10h;
    const struct {
        const char* title;
        engine::VirtualCameraStatus camera;
        std::optional<std::chrono::steady_clock::time_point> since;
        const char* text;
        Rgba dot;
    } cases[] = {
        {"ready", engine::camera_status::Ready{"Quorvel"}, std::nullopt, "LIVE", palette::bad},
        {"not set up", engine::camera_status::NotSetUp{"x"}, std::nullopt, "PREVIEW ONLY", palette::text_weak},
        {"in use", engine::camera_status::InUse{"x"}, std::nullopt, "PREVIEW ONLY", palette::text_weak},
        {"stopped", engine::camera_status::Stopped{}, std::nullopt, "PREVIEW ONLY", palette::text_weak},
        {"starting", engine::camera_status::Starting{}, std::nullopt, "PREVIEW ONLY", palette::text_weak},
        {"recording 5 s, not live: red dot", engine::camera_status::Stopped{}, now - 5s, "PREVIEW ONLY · REC 00:05",
         palette::bad},
        {"minutes count past the hour", engine::camera_status::Ready{"Quorvel"}, now - 75min - 3s - 900ms,
         "LIVE · REC 75:03", palette::bad},
        {"clock went backwards", engine::camera_status::Ready{"Quorvel"}, now + 3s, "LIVE · REC 00:00", palette::bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const StatusBadge badge = status_badge(c.camera, c.since, now);
        EXPECT_EQ(badge.text, c.text);
        EXPECT_EQ(badge.dot, c.dot);
    }
}

// Sizes as the real fonts give them, about: "PREVIEW ONLY" with its dot, a
// "24 ms" pill, "Auto · Fit width", and "1920×1080 · 30 fps · H.264 · 8 Mbps".
OverlaySizes typical_sizes() { return {ImVec2(130, 22), ImVec2(84, 30), ImVec2(138, 30), ImVec2(215, 23)}; }

// Turns a rectangle into text so that a missing one compares as "none" and a failure prints the
// coordinates.
std::string text_of(const std::optional<ImRect>& r) {
    if (!r) return "none";
    return fmt::format("({},{})-({},{})", r->Min.x, r->Min.y, r->Max.x, r->Max.y);
}

TEST(PreviewOverlays, EachKeepsItsCornerWhenThereIsRoomAndStacksOrGivesWayWhenNot) {
    using R = std::optional<ImRect>;
    const auto rect = [](float x0, float y0, float x1, float y1) { return R(ImRect(ImVec2(x0, y0), ImVec2(x1, y1))); };
    // Overlays keep 12 points from the edges. In the 330-wide picture the info line would end at
    // 227, past the fit button's left edge at 180, so it moves up to end at 72, 6 above the
    // button. At 213 wide the pill would start at 117, inside the badge that ends at 142, so it
    // drops to 40, 6 below the badge. The info line, 215 wide, exceeds the 189 between the margins
    // and is left out.
    const struct {
        const char* name;
        ImRect video;
        R pill, fit, info;
    } cases[] = {
        {"every corner", ImRect(ImVec2(100, 50), ImVec2(900, 500)), rect(804, 62, 888, 92), rect(750, 458, 888, 488),
         rect(112, 465, 327, 488)},
        {"the info line over the fit button", ImRect(ImVec2(0, 0), ImVec2(330, 120)), rect(234, 12, 318, 42),
         rect(180, 78, 318, 108), rect(12, 49, 227, 72)},
        {"the pill under the badge, no room for the info line", ImRect(ImVec2(0, 0), ImVec2(213, 120)),
         rect(117, 40, 201, 70), rect(63, 78, 201, 108), R()},
        {"only the badge", ImRect(ImVec2(0, 0), ImVec2(100, 120)), R(), R(), R()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The badge is expected at the top left in every case, even in the 100-wide picture, where
        // its right edge at 142 passes the picture's.
        const OverlayPlaces places = place_overlays(c.video, typical_sizes());
        EXPECT_EQ(text_of(places.status_badge), text_of(rect(c.video.Min.x + 12, c.video.Min.y + 12,
                                                             c.video.Min.x + 142, c.video.Min.y + 34)));
        EXPECT_EQ(text_of(places.health_pill), text_of(c.pill));
        EXPECT_EQ(text_of(places.fit_button), text_of(c.fit));
        EXPECT_EQ(text_of(places.info_line), text_of(c.info));
    }
    // Before the phone's State there is no info line to place.
    OverlaySizes no_state = typical_sizes();
    no_state.info_line.reset();
    EXPECT_FALSE(place_overlays(ImRect(ImVec2(0, 0), ImVec2(800, 450)), no_state).info_line);
}

TEST(PreviewOverlays, NoTwoEverOverlapAndNoneLeavesTheMargins) {
    // Steps of 13 and 17 reach many mixes of width and height, including the narrow ones where
    // overlays stack or disappear.
    for (float w = 60; w <= 1000; w += 13)
        for (float h = 120; h <= 600; h += 17) {
            const ImRect video(ImVec2(40, 30), ImVec2(40 + w, 30 + h));
            const OverlayPlaces places = place_overlays(video, typical_sizes());
            std::vector<ImRect> others;
            for (const auto& r : {places.health_pill, places.fit_button, places.info_line})
                if (r) others.push_back(*r);
            for (const ImRect& r : others) {
                EXPECT_TRUE(r.Min.x >= video.Min.x + 12 && r.Min.y >= video.Min.y + 12 && r.Max.x <= video.Max.x - 12 &&
                            r.Max.y <= video.Max.y - 12)
                    << w << " x " << h << ": " << text_of(r);
            }
            // The badge joins only after the margin check: it is 130 wide and placed regardless,
            // so it can't keep both margins in pictures under 154 wide. It still must not touch
            // the others.
            others.push_back(places.status_badge);
            for (std::size_t i = 0; i < others.size(); ++i)
                for (std::size_t j = i + 1; j < others.size(); ++j) {
                    ImRect grown = others[i];
                    // Growing one of the two by the gap is enough to test the distance between
                    // them. The 0.01 less lets pairs exactly one gap apart pass despite float
                    // rounding.
                    grown.Expand(overlay_gap - 0.01f);
                    EXPECT_FALSE(grown.Overlaps(others[j])) << w << " x " << h << ": " << text_of(others[i])
                                                           << " and " << text_of(others[j]);
                }
        }
}

TEST(PreviewOverlays, HealthPillBarsSitOnItsCentre) {
    // The argument is the width of the text; the bars and padding add 44.
    EXPECT_EQ(health_pill_size(40).x, 84);
    EXPECT_EQ(health_pill_size(40).y, 30);
    const ImRect pill(ImVec2(804, 62), ImVec2(888, 92));
    // The bars are 4, 8 and 12 high and share a bottom edge at 83. The tallest spans 71 to 83,
    // centred on the pill's middle at 77. A step of 5 with bars 3 wide leaves 2 between them.
    for (int i = 0; i < 3; ++i) {
        const ImRect bar = signal_bar_rect(pill, i);
        EXPECT_FLOAT_EQ(bar.Min.x, pill.Min.x + 12 + 5 * i);
        EXPECT_FLOAT_EQ(bar.GetWidth(), 3);
        EXPECT_FLOAT_EQ(bar.Max.y, 77 + 6);
        EXPECT_FLOAT_EQ(bar.GetHeight(), 4 * (i + 1));
    }
}

}  // namespace
}  // namespace quorvel::app
