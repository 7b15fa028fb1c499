/*
 * Builds the connection pop-up from the sample ring and one engine snapshot. health_window leaves
 * at once without a session, then splits the ring into three series and hands each, with its
 * heading text, to metric_row; the plain facts go through health_value_row. The text helpers only
 * read their arguments and keep no state. A helper that returns an optional leaves absence to its
 * caller: metric_row prints a dash for it, while the microphone row is left out altogether. The
 * other helpers return the dash themselves.
 */
#include "panels/health_window.hpp"

#include <fmt/format.h>

#include "theme/widgets.hpp"

namespace quorvel::app {

// Gives the three series the same timestamps in ring order, so one index means the same moment in
// each. The sparklines expect the oldest sample first, so the ring has to hold its samples in that
// order.
HealthSeries health_series(const HealthRing& ring) {
    HealthSeries series;
    for (const HealthSample& sample : ring.samples) {
        series.latency.push_back({sample.at, sample.latency_ms});
        series.fps.push_back({sample.at, sample.fps});
        series.mbps.push_back({sample.at, sample.mbps});
    }
    return series;
}

std::optional<std::string> latency_value(const engine::SessionView& session) {
    if (!session.rtt_ms) return std::nullopt;
    return fmt::format("{:.0f} ms", *session.rtt_ms);
}

std::optional<std::string> frame_rate_value(const engine::SessionView& session, const HealthRing& ring) {
    if (ring.samples.empty()) return std::nullopt;
    // The leading figure is the newest ring sample and the one after "of" comes from the State, so
    // without a State the text is just "30 fps".
    const std::string of = session.state ? fmt::format(" of {}", session.state->fps) : std::string();
    return fmt::format("{:.0f}{} fps", ring.samples.back().fps, of);
}

std::optional<std::string> bitrate_value(const engine::SessionView& session, const HealthRing& ring) {
    if (ring.samples.empty()) return std::nullopt;
    // The State's bitrate is divided by a million: 8000000 becomes " of 8", and a newest sample of
    // 7.94 then gives "7.9 of 8 Mbps".
    const std::string of =
        session.state ? fmt::format(" of {:.0f}", static_cast<double>(session.state->bitrate) / 1'000'000.0) : "";
    return fmt::format("{:.1f}{} Mbps", ring.samples.back().mbps, of);
}

std::string dropped_frames_text(std::uint64_t received, std::uint64_t skipped) {
    // Keeps the division below from being 0/0. With 990 received and 10 skipped the total is 1000
    // and the result "10 (1.0%)".
    if (received == 0 && skipped == 0) return "—";
    const double total = static_cast<double>(received) + static_cast<double>(skipped);
    return fmt::format("{} ({:.1f}%)", skipped, static_cast<double>(skipped) * 100.0 / total);
}

std::string connection_text(const std::optional<link::SocketAddress>& peer) {
    if (!peer) return "—";
    const link::IpAddress& ip = peer->ip();
    static constexpr std::array<std::uint8_t, 16> v6_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // IPv6 has a single loopback address, so all 16 bytes are compared; in IPv4 the whole
    // 127.x.x.x block is loopback, so the first byte decides.
    const bool loopback = ip.is_v6 ? ip.bytes == v6_loopback : ip.bytes[0] == 127;
    return loopback ? "USB cable" : "Wi-Fi";
}

std::optional<std::string> microphone_text(const engine::SessionView& session) {
    if (!session.capabilities.audio) return std::nullopt;
    if (session.state && session.state->mic_permission == "denied") return "Blocked on the phone";
    return "Unavailable";
}

std::string battery_text(const std::optional<link::State>& state) {
    if (!state || !state->battery) return "—";
    // The level is a fraction of one: 0.85 while charging reads "85% (charging)".
    return fmt::format("{:.0f}%{}", *state->battery * 100, state->charging ? " (charging)" : "");
}

std::string temperature_text(const std::optional<link::State>& state) {
    if (!state) return "—";
    if (state->thermal == "nominal") return "Normal";
    if (state->thermal == "fair") return "Warm";
    if (state->thermal == "serious") return "Hot";
    if (state->thermal == "critical") return "Too hot";
    return "—";
}

void health_window(const HealthRing& ring, const engine::EngineSnapshot& snapshot) {
    if (!snapshot.session) return;
    const engine::SessionView& session = *snapshot.session;

    // The pop-up is 320 wide with 14-point margins, so the content is exactly
    // health_window_width wide whatever its texts.
    section_heading("Connection health");
    // Must stay alive across the three calls below, because metric_row takes spans into these
    // vectors.
    const HealthSeries series = health_series(ring);
    metric_row("Latency (round trip)", latency_value(session), series.latency, "ms", 0);
    metric_row("Frame rate", frame_rate_value(session, ring), series.fps, "fps", 0);
    metric_row("Bitrate", bitrate_value(session, ring), series.mbps, "Mbps", 1);

    spaced_separator(2);

    health_value_row("Dropped frames",
                     "Frames this computer had to skip while waiting for a clean keyframe. Frames the phone skips on "
                     "a busy network aren't reported by the phone yet.",
                     dropped_frames_text(session.frames_received, session.frames_skipped));
    health_value_row("Connection", std::nullopt, connection_text(session.peer));
    if (const auto microphone = microphone_text(session)) health_value_row("Microphone", std::nullopt, *microphone);
    health_value_row("Signal strength", "Phones don't share Wi-Fi signal strength with apps.", "—");
    health_value_row("Phone battery", std::nullopt, battery_text(session.state));
    health_value_row("Phone temperature", "The phone reports how hot it is as a level, not in degrees.",
                     temperature_text(session.state));

}

}  // namespace quorvel::app
