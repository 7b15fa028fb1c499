#pragma once
// Compressed video for tests: N access units of H.264 or H.265 made by the
// real encoders from a test pattern, the way the phone sends them (Annex-B
// byte stream, one access unit per buffer, parameter sets with every key
// frame). Made once, outside any timed part of a test or benchmark.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quorvel::testing {

enum class VideoCodec { H264, H265 };

struct AccessUnit {
    std::vector<std::uint8_t> bytes;
    std::uint64_t timestamp_us = 0;
    bool key_frame = false;
};

struct StreamSpec {
    VideoCodec codec = VideoCodec::H264;
    std::uint32_t width = 640;
    std::uint32_t height = 360;
    std::uint32_t fps = 30;
    std::uint32_t frames = 30;
    // A videotestsrc pattern name ("smpte", "white", "snow", ...).
    std::string pattern = "smpte";
    // Frames between key frames (0: the encoder's default).
    std::uint32_t key_interval = 30;
};

// The encoder's error when it cannot run, or makes fewer access units than
// frames. Needs no test framework, so benchmarks use it too.
Result<std::vector<AccessUnit>> make_encoded_stream(const StreamSpec& wanted);

// For tests: fails the calling test (and returns nothing) on an error.
std::vector<AccessUnit> encode_stream(const StreamSpec& wanted);

}  // namespace quorvel::testing
