/*
 * Stateless integer arithmetic that drops fractions; the clock conversion tests its range before
 * it multiplies.
 */
#include "media/capture/timing.hpp"

#include <algorithm>
#include <limits>

namespace quorvel::media {

std::uint64_t pcm_duration_us(std::size_t byte_count) {
    const std::uint64_t samples = byte_count / 2;
    return samples * 1'000'000 / recording_sample_rate;
}

std::uint64_t frame_duration_us(std::uint32_t fps) {
    return 1'000'000 / std::max<std::uint32_t>(fps, 1);
}

std::optional<std::uint64_t> clock_time_of_us(std::uint64_t us) {
    constexpr std::uint64_t largest = (std::numeric_limits<std::uint64_t>::max() - 1) / 1000;
    if (us > largest) return std::nullopt;
    return us * 1000;
}

std::uint64_t next_silence_samples(std::uint64_t pos_us, std::uint64_t target_us) {
    if (pos_us >= target_us) return 0;
    const std::uint64_t piece = std::min(target_us - pos_us, silence_piece_limit_us);
    // A gap under 21 µs divides down to nothing (20 * 48000 / 1000000 = 0), so the minimum of one
    // sample keeps a padding loop from standing still.
    return std::max<std::uint64_t>(piece * recording_sample_rate / 1'000'000, 1);
}

}  // namespace quorvel::media
