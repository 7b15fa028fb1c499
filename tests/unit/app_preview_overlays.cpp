// The texts and marks over the picture: the latency rating and its bars,
// the phone's format line, the live/recording badge and the pill's geometry.

#include <gtest/gtest.h>

#include "preview_overlays.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;

TEST(PreviewOverlays, LatencyRatingBoundariesTextAndDescription) {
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

TEST(PreviewOverlays, HealthPillSitsTwelveFromTheTopRightWithBarsOnItsCentre) {
    const ImRect video(ImVec2(100, 50), ImVec2(900, 500));
    const ImRect pill = health_pill_rect(video, 40);
    EXPECT_FLOAT_EQ(pill.Max.x, 888);
    EXPECT_FLOAT_EQ(pill.Min.x, 888 - 84);
    EXPECT_FLOAT_EQ(pill.Min.y, 62);
    EXPECT_FLOAT_EQ(pill.GetHeight(), 30);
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
