#pragma once
// HealthRing: the last minute of the connection's health, one sample about a
// second, for the connection-health window and its sparklines. The engine
// only counts frames and bytes since its session began; the rates are made
// here, each averaged over its own interval since the previous sample (a busy
// window that comes back after 2.5 s records one 2.5 s average, not a gap).
// Counters that go down mean a new session, so the basis starts again. Only
// the UI thread touches a ring; the work per frame is constant.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "engine/snapshot.hpp"

namespace quorvel::app {

struct HealthSample {
    std::optional<double> latency_ms;  // absent while not yet measured
    std::chrono::steady_clock::time_point at;
    double fps = 0;
    double mbps = 0;  // 1 megabit = 1,000,000 bits
};

struct HealthBasis {
    std::chrono::steady_clock::time_point at;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
};

struct HealthRing {
    static constexpr std::chrono::seconds sample_interval{1};
    // A sample exactly this old stays; one nanosecond older leaves.
    static constexpr std::chrono::seconds keep_for{60};

    std::deque<HealthSample> samples;  // oldest first
    std::optional<HealthBasis> basis;
};

// One frame's step: `session` is the frame's snapshot of the session (none
// without a phone), `now` the monotonic clock's reading for the frame.
void update_health(HealthRing& ring, const std::optional<engine::SessionView>& session,
                   std::chrono::steady_clock::time_point now);

}  // namespace quorvel::app
