#pragma once
// The connection-health pop-up's content: latency, frame rate and bitrate
// with their last minute as sparklines, then plain facts about the link and
// the phone (dropped frames, how it is connected, its microphone, signal,
// battery and temperature). It is rebuilt every frame from the snapshot and
// the statistics ring and changes nothing; with no session it draws nothing.
//
// Every text is a plain function, so the figures are tested without a window.

#include <optional>
#include <string>
#include <vector>

#include "engine/snapshot.hpp"
#include "panels/metric_rows.hpp"
#include "panels/stats_ring.hpp"

namespace quorvel::app {

inline constexpr float health_window_width = 292;

struct HealthSeries {
    std::vector<MetricSample> latency, fps, mbps;
};
HealthSeries health_series(const HealthRing& ring);

// "24 ms" from the snapshot's round trip; none before it is measured.
std::optional<std::string> latency_value(const engine::SessionView& session);
// "30 of 30 fps" (" of {}" only once the phone sent its State); none while the ring is empty.
std::optional<std::string> frame_rate_value(const engine::SessionView& session, const HealthRing& ring);
// "7.9 of 8 Mbps"; none while the ring is empty.
std::optional<std::string> bitrate_value(const engine::SessionView& session, const HealthRing& ring);

// "10 (1.0%)", or "—" when nothing was received or skipped.
std::string dropped_frames_text(std::uint64_t received, std::uint64_t skipped);
// "USB cable" for a loopback address, "Wi-Fi" for any other, "—" without one.
std::string connection_text(const std::optional<link::SocketAddress>& peer);
// Shown only when the phone can send sound.
std::optional<std::string> microphone_text(const engine::SessionView& session);
std::string battery_text(const std::optional<link::State>& state);
std::string temperature_text(const std::optional<link::State>& state);

void health_window(const HealthRing& ring, const engine::EngineSnapshot& snapshot);

}  // namespace quorvel::app
