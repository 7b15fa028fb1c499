// The connection-health history: rates from the engine's counters, one
// sample a second at most, averaged over the sample's own interval, and a
// minute of them kept.

#include <gtest/gtest.h>

#include <cmath>

#include "panels/stats_ring.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// Feeds made-up counters and times into update_health and checks the ring it maintains. The ring
// keeps a basis, the counters and time that the next rates are measured from, and a list of
// finished samples. Because each call builds on what the last one left, the order of the frames
// matters. Times are passed in, so no test has to wait.
engine::SessionView session(std::uint64_t frames, std::uint64_t bytes, std::optional<double> rtt = std::nullopt) {
    engine::SessionView view;
    view.frames_received = frames;
    view.video_bytes = bytes;
    view.rtt_ms = rtt;
    return view;
}

// One session's frames in order; each row is a frame at `at` after the start.
TEST(HealthRing, TurnsCountersIntoRatesOverEachSamplesOwnInterval) {
    struct Step {
        std::chrono::nanoseconds at;
        std::optional<engine::SessionView> session;
        std::size_t samples;  // ring length after the frame
        bool basis;
        std::optional<double> fps;   // of the newest sample, when one was added
        std::optional<double> mbps;
        const char* why;
    };
    const Time start{100s};
    // The fourth row has 30 frames and 250,000 bytes, or 2 Mbit, over the second since the basis
    // at 10 ms. The early frame before it, 1 ns short of a second, left that basis alone. The
    // fifth adds 50 frames and 4 Mbit over 2.5 s, giving 20 fps and 1.6 Mbit/s. A falling counter
    // drops the basis but keeps the samples; only the end of the session empties them.
    const std::vector<Step> steps = {
        {0ns, std::nullopt, 0, false, {}, {}, "no session: nothing"},
        {10ms, session(0, 0), 0, true, {}, {}, "first frame of a session: basis only"},
        {999'999'999ns + 10ms, session(30, 100'000), 0, true, {}, {}, "under a second: no sample"},
        {1s + 10ms, session(30, 250'000), 1, true, 30.0, 2.0, "one second: 30 frames, 2 Mbit"},
        {3'510ms, session(80, 750'000), 2, true, 20.0, 1.6, "2.5 s later: averaged over 2.5 s"},
        {4'600ms, session(10, 800'000), 2, false, {}, {}, "frames counter went down: basis dropped"},
        {4'700ms, session(20, 900'000), 2, true, {}, {}, "the next frame starts a new basis"},
        {5'700ms, session(21, 800'000), 2, false, {}, {}, "bytes counter went down too"},
        {5'800ms, std::nullopt, 0, false, {}, {}, "the session ended: ring emptied"},
    };
    HealthRing ring;
    for (const Step& step : steps) {
        update_health(ring, step.session, start + step.at);
        SCOPED_TRACE(step.why);
        // This must stop the test on a mismatch, since back() on an empty list below is undefined.
        ASSERT_EQ(ring.samples.size(), step.samples);
        EXPECT_EQ(ring.basis.has_value(), step.basis);
        if (step.fps) {
            const HealthSample& newest = ring.samples.back();
            EXPECT_EQ(newest.at, start + step.at);
            EXPECT_DOUBLE_EQ(newest.fps, *step.fps);
            EXPECT_DOUBLE_EQ(newest.mbps, *step.mbps);
            EXPECT_EQ(ring.basis->at, start + step.at);
        }
    }
}

TEST(HealthRing, CarriesTheRoundTripWhenMeasured) {
    HealthRing ring;
    const Time start{5s};
    update_health(ring, session(0, 0), start);
    update_health(ring, session(10, 10, std::nullopt), start + 1s);
    update_health(ring, session(20, 20, 12.5), start + 2s);
    ASSERT_EQ(ring.samples.size(), 2u);
    EXPECT_FALSE(ring.samples[0].latency_ms.has_value()) << "not measured yet, rates still kept";
    EXPECT_DOUBLE_EQ(ring.samples[0].fps, 10.0);
    EXPECT_EQ(ring.samples[1].latency_ms, 12.5);
}

TEST(HealthRing, ClockGoingBackAddsNothing) {
    HealthRing ring;
    const Time start{50s};
    update_health(ring, session(0, 0), start);
    // The interval would be -2 s, which can't give a rate, so neither the samples nor the basis
    // may change.
    update_health(ring, session(10, 10), start - 2s);
    EXPECT_TRUE(ring.samples.empty());
    ASSERT_TRUE(ring.basis);
    EXPECT_EQ(ring.basis->at, start) << "the basis stays for a later frame";
}

TEST(HealthRing, KeepsSixtySecondsAndNotOneNanosecondMore) {
    HealthRing ring;
    const Time start{1000s};
    std::uint64_t frames = 0;
    update_health(ring, session(frames, frames), start);
    for (int second = 1; second <= 90; ++second) {
        frames += 30;
        update_health(ring, session(frames, frames * 1000), start + std::chrono::seconds(second));
    }
    // Samples fall at seconds 1 to 90. Those from 30 to 90 are at most 60 s older than the newest,
    // which makes 61.
    ASSERT_EQ(ring.samples.size(), 61u) << "a steady stream: the last 60 seconds, both ends included";
    const Time newest = ring.samples.back().at;
    EXPECT_EQ(newest - ring.samples.front().at, 60s) << "exactly 60.000000000 s old stays";

    // A frame 1 ns later (no new sample: under a second) drops the oldest.
    update_health(ring, session(frames, frames * 1000), newest + 1ns);
    // Old samples are dropped on frames that add none, too. The one from second 30 is now 60 s and
    // 1 ns old, so second 31 becomes the front.
    EXPECT_EQ(ring.samples.size(), 60u);
    EXPECT_EQ(newest + 1ns - ring.samples.front().at, 59s + 1ns);
}

}  // namespace
}  // namespace quorvel::app
