/*
 * Keeps simulated time that moves when the test says so, with all state under one mutex. Sleeps
 * and steps are matched by number, and one condition variable wakes both the sleeper and a test in
 * wait_sleeps. Call wait_sleeps before step: a step taken early uses the previous wake-up time,
 * and the next sleep then returns without moving the clock.
 */
#include "stepped_clock.hpp"

#include <algorithm>

namespace quorvel::testing {

Clock::SteadyTime SteppedClock::now() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

Clock::WallTime SteppedClock::now_utc() const {
    return WallTime{} + std::chrono::duration_cast<WallTime::duration>(now().time_since_epoch());
}

void SteppedClock::sleep_for(std::chrono::nanoseconds duration) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = sleeps_++;
    wake_at_ = steady_ + duration;
    changed_.notify_all();
    // The first sleep has ticket 0 and ends when steps_ reaches 1.
    changed_.wait(lock, [&] { return released_ || steps_ > ticket; });
    if (steps_ <= ticket) steady_ += duration;  // released, not stepped
}

void SteppedClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    steady_ += duration;
}

bool SteppedClock::wait_sleeps(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sleeps_ >= count; });
}

void SteppedClock::step() {
    std::lock_guard lock(mutex_);
    steady_ = std::max(steady_, wake_at_);
    ++steps_;
    changed_.notify_all();
}

void SteppedClock::release_all() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

std::uint64_t SteppedClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace quorvel::testing
