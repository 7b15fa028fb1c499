// When the window loop draws: the earliest deadline asked for wins, a
// worker's request wakes the loop at once, and a drawn frame uses them up.

#include <gtest/gtest.h>

#include "repaint.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using Clock = RepaintScheduler::Clock;

TEST(RepaintScheduler, SleepsUntilTheEarliestDeadline) {
    int wakes = 0;
    RepaintScheduler scheduler([&] { ++wakes; });
    const auto now = Clock::now();
    EXPECT_EQ(scheduler.wait_time(now), RepaintScheduler::idle_limit) << "nothing asked: the idle limit";
    scheduler.repaint_after(33ms, now);
    scheduler.repaint_after(500ms, now);  // later: does not postpone
    EXPECT_EQ(scheduler.wait_time(now), 33ms);
    EXPECT_EQ(scheduler.wait_time(now + 20ms), 13ms);
    EXPECT_EQ(scheduler.wait_time(now + 40ms), Clock::duration::zero()) << "a passed deadline: draw now";
    scheduler.repaint_after(5s, now);
    EXPECT_EQ(wakes, 0) << "the frame's own requests never wake the loop";

    scheduler.frame_started();
    EXPECT_EQ(scheduler.wait_time(now), RepaintScheduler::idle_limit);
    scheduler.repaint_after(10s, now);
    EXPECT_EQ(scheduler.wait_time(now), RepaintScheduler::idle_limit) << "never longer than the idle limit";

    scheduler.repaint_now();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(scheduler.wait_time(now), Clock::duration::zero());
    scheduler.repaint_after(33ms, now);
    EXPECT_EQ(scheduler.wait_time(now), Clock::duration::zero()) << "an at-once request stays first";
}

}  // namespace
}  // namespace quorvel::app
