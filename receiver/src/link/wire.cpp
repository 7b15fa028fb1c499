/*
 * Builds and takes apart the frames exchanged with a phone. The write_frame overloads and
 * send_json come down to one function that puts header and payload into a single buffer, while
 * read_frame reads the header, checks the length and then collects the payload. The video and
 * audio functions work one level further in, on the payload of a frame already read or about to be
 * written. Integers are big-endian on the wire, whatever the machine's own order.
 */
#include "link/wire.hpp"

#include <algorithm>
#include <limits>

#include "link/json_text.hpp"
#include "link/protocol_constants.hpp"

namespace quorvel::link {
namespace {

void put_u32_be(std::uint8_t* out, std::uint32_t value) {
    // Fills from the last byte backwards, taking the lowest eight bits each time: 300 becomes 0,
    // 0, 1, 44.
    for (int i = 3; i >= 0; --i, value >>= 8) out[i] = static_cast<std::uint8_t>(value);
}

void put_u64_be(std::uint8_t* out, std::uint64_t value) {
    for (int i = 7; i >= 0; --i, value >>= 8) out[i] = static_cast<std::uint8_t>(value);
}

std::uint32_t get_u32_be(const std::uint8_t* in) {
    // The bytes are widened before shifting, as a plain byte would become a signed int and 0x80 or
    // more shifted by 24 would not fit it.
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

std::uint64_t get_u64_be(const std::uint8_t* in) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
    return value;
}

}  // namespace

Result<void> write_frame(ByteWriter& out, std::uint8_t type, std::span<const std::uint8_t> payload) {
    // The length field has 32 bits, so a larger size would be cut short by the cast below and the
    // receiver would lose the frame boundary. This is a looser limit than the one read_frame
    // applies.
    if (payload.size() > std::numeric_limits<std::uint32_t>::max())
        return fail(ErrorKind::InvalidData, fmt::format("payload too large: {} bytes", payload.size()));
    // A 300-byte payload of type 17 gives a 305-byte buffer that starts 17, 0, 0, 1, 44.
    std::vector<std::uint8_t> frame(frame_header_size + payload.size());
    frame[0] = type;
    put_u32_be(frame.data() + 1, static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + frame_header_size);
    return out.write_all(frame);
}

Result<void> write_frame(ByteWriter& out, FrameType type, std::span<const std::uint8_t> payload) {
    return write_frame(out, static_cast<std::uint8_t>(type), payload);
}

Result<void> write_frame(ByteWriter& out, FrameType type, std::string_view payload) {
    return write_frame(out, static_cast<std::uint8_t>(type),
                       std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

Result<void> send_json(ByteWriter& out, FrameType type, const nlohmann::ordered_json& value) {
    return write_frame(out, type, compact_json(value));
}

Result<Frame> read_frame(ByteReader& in) {
    std::uint8_t header[frame_header_size];
    // read_exact either fills the whole header or fails, so the fields below are never read half
    // filled.
    if (auto read = in.read_exact(header); !read) return std::unexpected(read.error());
    const std::uint32_t length = get_u32_be(header + 1);
    if (length > max_payload_size)
        return fail(ErrorKind::InvalidData, fmt::format("payload too large: {} bytes", length));
    // The type is not checked against FrameType; an unknown value reaches the caller.
    Frame frame{header[0], {}};
    // The payload grows as its bytes arrive, so a header that claims 16 MiB
    // and is followed by little costs only what really came.
    constexpr std::size_t step = 256 * 1024;
    // A length of 600000 is read in three steps, to 262144, 524288 and 600000 bytes; a length of 0
    // skips the loop and gives an empty payload.
    while (frame.payload.size() < length) {
        const std::size_t done = frame.payload.size();
        frame.payload.resize(done + std::min<std::size_t>(step, length - done));
        // Only the newly added tail is filled. If the reader fails, the partial payload is
        // dropped.
        if (auto read = in.read_exact(std::span(frame.payload).subspan(done)); !read)
            return std::unexpected(read.error());
    }
    return frame;
}

std::optional<VideoFrame> parse_video_frame(std::span<const std::uint8_t> payload) {
    if (payload.size() < video_frame_header_size) return std::nullopt;
    // Flags are byte 0, the time stamp bytes 1 to 8, and the access unit starts at byte 9. Nothing
    // is copied, so the payload must outlive the result.
    return VideoFrame{payload[0], get_u64_be(payload.data() + 1), payload.subspan(video_frame_header_size)};
}

// Mirrors parse_video_frame, but returns a payload with its own copy of the access unit.
std::vector<std::uint8_t> video_frame_payload(std::uint8_t flags, std::uint64_t timestamp,
                                              std::span<const std::uint8_t> access_unit) {
    std::vector<std::uint8_t> payload(video_frame_header_size + access_unit.size());
    payload[0] = flags;
    put_u64_be(payload.data() + 1, timestamp);
    std::copy(access_unit.begin(), access_unit.end(), payload.begin() + video_frame_header_size);
    return payload;
}

std::optional<AudioChunk> parse_audio_chunk(std::span<const std::uint8_t> payload) {
    // The header is 8 bytes, so an odd total means half a 16-bit sample: 12 bytes hold two
    // samples, 13 are refused.
    if (payload.size() < audio_chunk_header_size || payload.size() % 2 != 0) return std::nullopt;
    return AudioChunk{get_u64_be(payload.data()), payload.subspan(audio_chunk_header_size)};
}

// The samples are copied as they come; an odd number of bytes would give a payload that
// parse_audio_chunk refuses.
std::vector<std::uint8_t> audio_chunk_payload(std::uint64_t timestamp, std::span<const std::uint8_t> samples) {
    std::vector<std::uint8_t> payload(audio_chunk_header_size + samples.size());
    put_u64_be(payload.data(), timestamp);
    std::copy(samples.begin(), samples.end(), payload.begin() + audio_chunk_header_size);
    return payload;
}

}  // namespace quorvel::link
