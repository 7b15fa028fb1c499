/*
 * Turns the session's running totals into rates. Each call compares the totals with a stored basis
 * and, once a full interval has passed, appends a sample and moves the basis up to now; old
 * samples are then dropped.
 */
#include "panels/stats_ring.hpp"

namespace quorvel::app {

namespace {

// Samples are appended in time order, so the loop can stop at the first one young enough.
void trim(HealthRing& ring, std::chrono::steady_clock::time_point now) {
    while (!ring.samples.empty()) {
        const auto age = now - ring.samples.front().at;
        if (age <= HealthRing::keep_for) break;  // also a clock reading earlier: age below zero
        ring.samples.pop_front();
    }
}

}  // namespace

void update_health(HealthRing& ring, const std::optional<engine::SessionView>& session,
                   std::chrono::steady_clock::time_point now) {
    if (!session) {
        ring.samples.clear();
        ring.basis.reset();
        return;
    }
    const std::uint64_t frames = session->frames_received;
    const std::uint64_t bytes = session->video_bytes;
    if (!ring.basis) {
        ring.basis = HealthBasis{now, frames, bytes};
    } else if (frames < ring.basis->frames || bytes < ring.basis->bytes) {
        // Unsigned subtraction would wrap here, so no sample is taken; the next call stores a
        // fresh basis.
        ring.basis.reset();
    } else if (now >= ring.basis->at && now - ring.basis->at >= HealthRing::sample_interval) {
        // At least one second, so the divisions are sound: 75 frames and 3,750,000 bytes in 2.5 s
        // give 30 fps and 12 Mbps.
        const double seconds = std::chrono::duration<double>(now - ring.basis->at).count();
        const double frame_delta = static_cast<double>(frames - ring.basis->frames);
        const double bit_delta = static_cast<double>(bytes - ring.basis->bytes) * 8.0;
        ring.samples.push_back(HealthSample{session->rtt_ms, now, frame_delta / seconds, bit_delta / seconds / 1'000'000.0});
        ring.basis = HealthBasis{now, frames, bytes};
    }
    trim(ring, now);
}

}  // namespace quorvel::app
