/*
 * Checks the time arithmetic of a capture: how long sound and frames last, how a gap is filled
 * with silence, and where clock times and jumps reach their limits. Durations are in microseconds
 * and always rounded down in the cases here. The silence tests repeat next_silence_samples and
 * pcm_duration_us in turn, since a fill ends only if the two agree.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "media/capture/timing.hpp"

namespace quorvel::media {
namespace {

TEST(CaptureTiming, PcmAndFrameDurations) {
    struct Case {
        std::size_t bytes;
        std::uint64_t us;
    };
    // Two bytes make a sample at 48,000 a second, so 1920 bytes are 960 samples or 20 ms. Of 3
    // bytes the odd one does not count.
    for (const Case c : {Case{1920, 20'000}, Case{2, 20}, Case{3, 20}, Case{0, 0}, Case{96'000, 1'000'000}})
        EXPECT_EQ(pcm_duration_us(c.bytes), c.us) << c.bytes << " bytes";
    EXPECT_EQ(frame_duration_us(30), 33'333u);
    // A rate of zero counts as one frame a second instead of dividing by zero.
    EXPECT_EQ(frame_duration_us(0), 1'000'000u);
}

// Walks the pieces the way a fill does: each piece advances by its own duration.
std::vector<std::uint64_t> silence_walk(std::uint64_t pos, std::uint64_t target) {
    std::vector<std::uint64_t> pieces;
    // Zero samples means the target is reached.
    while (const std::uint64_t samples = next_silence_samples(pos, target)) {
        pieces.push_back(samples);
        pos += pcm_duration_us(samples * 2);
        // Ends the test with a wrong list instead of a hang if the position stops advancing.
        if (pieces.size() > 100) break;
    }
    return pieces;
}

TEST(CaptureTiming, SilenceComesInPiecesOfAtMostOneSecond) {
    EXPECT_EQ(silence_walk(0, 2'500'000), (std::vector<std::uint64_t>{48'000, 48'000, 24'000}));
    EXPECT_EQ(silence_walk(2'500'000, 2'500'000), std::vector<std::uint64_t>{});
    EXPECT_EQ(silence_walk(3'000'000, 2'500'000), std::vector<std::uint64_t>{});
    // A gap shorter than one sample still gets one, so a fill always ends.
    EXPECT_EQ(silence_walk(0, 10), std::vector<std::uint64_t>{1});
}

TEST(CaptureTiming, ClockTimesThatDoNotFitAreRefused) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(clock_time_of_us(33'333), 33'333'000u);
    EXPECT_EQ(clock_time_of_us((max - 1) / 1000), (max - 1) / 1000 * 1000);
    EXPECT_FALSE(clock_time_of_us((max - 1) / 1000 + 1));
    EXPECT_FALSE(clock_time_of_us(max));
}

TEST(CaptureTiming, JumpLimitIsTenSecondsPastTheEnd) {
    EXPECT_FALSE(beyond_jump_limit(10'000'000, 0));
    EXPECT_TRUE(beyond_jump_limit(10'000'001, 0));
    EXPECT_FALSE(beyond_jump_limit(0, 50'000'000));
    // The largest position must not wrap round in the comparison and pass as a small one.
    EXPECT_TRUE(beyond_jump_limit(std::numeric_limits<std::uint64_t>::max(), 1'000'000));
}

}  // namespace
}  // namespace quorvel::media
