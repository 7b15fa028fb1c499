#pragma once
// A clock for threads that sleep in cycles. Every sleep_for blocks until the
// test calls step(), which advances the clock by the requested duration and
// lets exactly that sleeper go; `sleeps()` counts the sleeps begun, so a test
// knows when a cycle has finished without watching real time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/clock.hpp"

namespace quorvel::testing {

class SteppedClock final : public Clock {
public:
    SteadyTime now() const override;
    WallTime now_utc() const override;
    // Blocks until step() (or release_all()).
    void sleep_for(std::chrono::nanoseconds duration) override;

    // Moves time without waking anybody (events during a sleep).
    void advance(std::chrono::nanoseconds duration);
    // Waits until the thread is asleep for the `count`-th time; false after 30 s.
    bool wait_sleeps(std::uint64_t count);
    // Ends the current sleep at its wake-up time: the time it began plus its
    // duration (or now, when advance() went past that).
    void step();
    // From now on sleeps return at once (for teardown).
    void release_all();
    std::uint64_t sleeps() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    SteadyTime steady_{std::chrono::hours(1)};
    SteadyTime wake_at_{};
    std::uint64_t sleeps_ = 0;
    std::uint64_t steps_ = 0;
    bool released_ = false;
};

}  // namespace quorvel::testing
