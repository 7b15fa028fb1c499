#pragma once
// Time arithmetic of a recording, apart from GStreamer so it can be checked
// directly. Positions are microseconds from the recording's first key frame;
// sound is S16LE mono at 48 kHz.
//
// Phone time stamps are outside input: a position more than max_time_jump_us
// past what the recording already holds is refused, so a clock jump (or a
// hostile value) can never make the session thread pad silence for hours while
// it holds the recorder's lock, and a position whose nanoseconds do not fit a
// clock time is never stamped.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvel::media {

inline constexpr std::uint64_t recording_sample_rate = 48'000;
inline constexpr std::uint64_t silence_piece_limit_us = 1'000'000;
inline constexpr std::uint64_t max_time_jump_us = 10'000'000;
// Sound may trail the picture by this much before silence is put in its place.
inline constexpr std::uint64_t audio_lag_limit_us = 300'000;
// A chunk at most this early against the sound's end is moved onto it, not dropped.
inline constexpr std::uint64_t audio_early_tolerance_us = 5'000;

// Whole microseconds of `byte_count` bytes of PCM (an odd last byte is no sample).
std::uint64_t pcm_duration_us(std::size_t byte_count);

// Whole microseconds of one frame at `fps` (0 counts as 1).
std::uint64_t frame_duration_us(std::uint32_t fps);

// `us` as nanoseconds of clock time; nothing when that does not fit (the
// largest value is reserved for "no time").
std::optional<std::uint64_t> clock_time_of_us(std::uint64_t us);

// Samples of the next silence piece that moves `pos_us` towards `target_us`:
// at most one second's worth, at least one sample; 0 once `pos_us` reached it.
std::uint64_t next_silence_samples(std::uint64_t pos_us, std::uint64_t target_us);

// Whether `position_us` lies more than max_time_jump_us past `end_us`.
inline bool beyond_jump_limit(std::uint64_t position_us, std::uint64_t end_us) {
    return position_us > end_us && position_us - end_us > max_time_jump_us;
}

}  // namespace quorvel::media
