#include "repaint.hpp"

#include <algorithm>

namespace quorvel::app {
namespace {
std::int64_t ticks(RepaintScheduler::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

void RepaintScheduler::repaint_after(Clock::duration delay, Clock::time_point now) {
    const std::int64_t wanted = ticks(now + delay);
    std::int64_t current = deadline_ns_.load();
    while (wanted < current && !deadline_ns_.compare_exchange_weak(current, wanted)) {
    }
}

void RepaintScheduler::repaint_now() {
    deadline_ns_.store(0);  // long past: the next wait is none
    if (wake_) wake_();
}

RepaintScheduler::Clock::duration RepaintScheduler::wait_time(Clock::time_point now) const {
    const std::int64_t deadline = deadline_ns_.load();
    if (deadline == none) return idle_limit;
    const std::int64_t left = deadline - ticks(now);
    if (left <= 0) return Clock::duration::zero();
    return std::min<Clock::duration>(std::chrono::nanoseconds(left), idle_limit);
}

void RepaintScheduler::frame_started() { deadline_ns_.store(none); }

}  // namespace quorvel::app
