#pragma once
// Wire framing: every message between the receiver and a phone is one frame
// of a type byte, a big-endian 32-bit payload length and the payload. A reader
// refuses a length above 16 MiB before reading any of the payload, so one
// header can never claim more memory than that; each frame is built and
// written as one buffer, so frames written by different threads never mix.
// Video and audio frames carry small binary headers, parsed here too.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "link/byte_stream.hpp"

namespace quorvel::link {

enum class FrameType : std::uint8_t {
    Hello = 1,
    Capabilities = 2,
    Control = 3,
    State = 4,
    StreamFormat = 16,
    VideoFrame = 17,
    KeyframeRequest = 18,
    AudioFormat = 19,
    AudioChunk = 20,
    Ping = 32,
    Pong = 33,
    PairRequest = 48,
    PairProof = 49,
    PairResult = 50,
    ErrorMsg = 127,
};

inline constexpr std::size_t frame_header_size = 5;

// One frame as read: the type byte as it came (any value) and the payload.
struct Frame {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
};

// Writes one frame with a single write_all. Fails only when the writer fails,
// or with InvalidData when the payload does not fit a 32-bit length.
Result<void> write_frame(ByteWriter& out, std::uint8_t type, std::span<const std::uint8_t> payload);
Result<void> write_frame(ByteWriter& out, FrameType type, std::span<const std::uint8_t> payload);
Result<void> write_frame(ByteWriter& out, FrameType type, std::string_view payload);

// Writes `value` as compact JSON (link/json_text.hpp) in one frame.
Result<void> send_json(ByteWriter& out, FrameType type, const nlohmann::ordered_json& value);

// Reads one whole frame. A length above max_payload_size fails with
// InvalidData "payload too large: {} bytes" and nothing of the payload is read
// (the stream is then out of step). Errors of the reader come back unchanged.
Result<Frame> read_frame(ByteReader& in);

// The payload of a VideoFrame: flags (bit 0: key frame), the phone's time
// stamp in microseconds, and one access unit (which may be empty).
struct VideoFrame {
    std::uint8_t flags = 0;
    std::uint64_t timestamp = 0;
    std::span<const std::uint8_t> access_unit;  // points into the payload

    bool is_keyframe() const { return (flags & 0x01) != 0; }
};
inline constexpr std::size_t video_frame_header_size = 9;

// Absent when the payload is shorter than its 9-byte header (such a frame is dropped).
std::optional<VideoFrame> parse_video_frame(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> video_frame_payload(std::uint8_t flags, std::uint64_t timestamp,
                                              std::span<const std::uint8_t> access_unit);

// The payload of an AudioChunk: the time of its first sample in microseconds
// and signed 16-bit little-endian samples (which may be none).
struct AudioChunk {
    std::uint64_t timestamp = 0;
    std::span<const std::uint8_t> samples;  // points into the payload
};
inline constexpr std::size_t audio_chunk_header_size = 8;

// Absent when the payload is shorter than 8 bytes or of odd length (dropped).
std::optional<AudioChunk> parse_audio_chunk(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> audio_chunk_payload(std::uint64_t timestamp, std::span<const std::uint8_t> samples);

}  // namespace quorvel::link
