#pragma once
// When the window loop draws its next frame. The frame code asks for a
// repaint after a delay (every frame asks again, so the window keeps drawing
// about 30 times a second); a worker thread that has something new asks for
// one at once and wakes the loop from its wait. The loop sleeps until the
// earliest deadline asked for, and never longer than `idle_limit`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

namespace quorvel::app {

class RepaintScheduler {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds idle_limit{1000};

    // `wake` interrupts the loop's wait; it must be safe to call from any thread.
    explicit RepaintScheduler(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    // Any thread. A later deadline never postpones an earlier one.
    void repaint_after(Clock::duration delay, Clock::time_point now = Clock::now());
    // Any thread: a frame as soon as the loop can draw one.
    void repaint_now();

    // How long the loop may wait from `now` before its next frame.
    Clock::duration wait_time(Clock::time_point now = Clock::now()) const;
    // The loop starts a frame: the deadlines asked for so far are used up.
    void frame_started();

private:
    static constexpr std::int64_t none = INT64_MAX;
    std::atomic<std::int64_t> deadline_ns_{none};
    std::function<void()> wake_;
};

}  // namespace quorvel::app
