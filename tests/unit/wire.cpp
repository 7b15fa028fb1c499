/*
 * Pins down the link's byte format from both sides: a frame is one type byte, a four-byte
 * big-endian length and the payload. In-memory streams replace the network, one recording each
 * write and the other counting how far it was read, so the tests can check how the data was moved
 * as well as what it was. Further tests cover the layouts inside video and audio payloads and the
 * exact text of compact JSON. Expected bytes are mostly built by hand here rather than by the code
 * under test, so a mistake made in both writing and reading still shows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "link/json_text.hpp"
#include "link/protocol_constants.hpp"
#include "link/wire.hpp"

namespace quorvel::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A stream over a buffer that remembers how far it has been read.
class MemoryReader : public ByteReader {
public:
    explicit MemoryReader(Bytes data) : data_(std::move(data)) {}
    Result<void> read_exact(std::span<std::uint8_t> out) override {
        // The subtraction cannot wrap, since position_ never passes the end. A short read uses up
        // what is left and leaves out untouched, so the caller gets all the bytes or an error.
        if (data_.size() - position_ < out.size()) {
            position_ = data_.size();
            return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
        }
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), out.size(), out.begin());
        position_ += out.size();
        return {};
    }
    std::size_t position() const { return position_; }

private:
    Bytes data_;
    std::size_t position_ = 0;
};

// Records every write_all call separately.
class RecordingWriter : public ByteWriter {
public:
    Result<void> write_all(std::span<const std::uint8_t> bytes) override {
        // One entry per call, so the size of writes tells whether a frame went out whole or in
        // pieces.
        writes.emplace_back(bytes.begin(), bytes.end());
        return {};
    }
    std::vector<Bytes> writes;
};

// Most significant byte first: a length of 0x01020304 gives the bytes 1, 2, 3, 4 after the type.
Bytes header(std::uint8_t type, std::uint32_t length) {
    return {type, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(WriteFrame, BuildsTheWholeFrameInOneWrite) {
    RecordingWriter out;
    ASSERT_TRUE(write_frame(out, FrameType::Control, std::string_view("{\"zoom\":1.5}")));
    ASSERT_TRUE(write_frame(out, FrameType::KeyframeRequest, std::span<const std::uint8_t>()));
    // A type given as a raw number goes out unchanged, even where no FrameType is named for it.
    ASSERT_TRUE(write_frame(out, std::uint8_t{200}, Bytes{0xAB}));
    ASSERT_EQ(out.writes.size(), 3u);
    std::string json = "{\"zoom\":1.5}";
    // {"zoom":1.5} is 12 bytes long, hence the length in the header.
    EXPECT_EQ(out.writes[0], concat(header(3, 12), Bytes(json.begin(), json.end())));
    EXPECT_EQ(out.writes[1], header(18, 0));
    EXPECT_EQ(out.writes[2], concat(header(200, 1), Bytes{0xAB}));
}

TEST(WriteFrame, SendJsonWritesCompactMembersInOrder) {
    RecordingWriter out;
    nlohmann::ordered_json error{{"code", "version"}, {"message", "unsupported protocol version"}};
    ASSERT_TRUE(send_json(out, FrameType::ErrorMsg, error));
    std::string json = R"({"code":"version","message":"unsupported protocol version"})";
    ASSERT_EQ(out.writes.size(), 1u);
    EXPECT_EQ(out.writes[0], concat(header(127, static_cast<std::uint32_t>(json.size())), Bytes(json.begin(), json.end())));
}

TEST(ReadFrame, ReadsWhatWriteFrameWrote) {
    RecordingWriter out;
    ASSERT_TRUE(write_frame(out, FrameType::Ping, std::string_view("{\"t\":5}")));
    ASSERT_TRUE(write_frame(out, FrameType::KeyframeRequest, std::span<const std::uint8_t>()));
    ASSERT_TRUE(write_frame(out, std::uint8_t{0}, Bytes{1, 2, 3}));
    MemoryReader in(concat(concat(out.writes[0], out.writes[1]), out.writes[2]));

    auto ping = read_frame(in);
    ASSERT_TRUE(ping) << ping.error().full();
    EXPECT_EQ(ping->type, 32);
    EXPECT_EQ(std::string(ping->payload.begin(), ping->payload.end()), "{\"t\":5}");
    auto empty = read_frame(in);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->type, 18);
    EXPECT_TRUE(empty->payload.empty());
    auto unknown = read_frame(in);
    ASSERT_TRUE(unknown);
    // The reader hands over types it has no name for; deciding what to do with them is left to its
    // caller.
    EXPECT_EQ(unknown->type, 0);
    EXPECT_EQ(unknown->payload, (Bytes{1, 2, 3}));
    // The first frame takes 5 + 7 = 12 bytes, the second is a bare header of 5 and the third takes
    // 5 + 3 = 8. Ending at 25 shows that no read ran into the next frame or stopped short.
    EXPECT_EQ(in.position(), out.writes[0].size() + 5 + 8);
}

TEST(ReadFrame, LengthLimit) {
    // Exactly 16 MiB is read whole.
    Bytes largest = header(17, max_payload_size);
    largest.resize(largest.size() + max_payload_size, 0x5A);
    MemoryReader accepted(std::move(largest));
    auto frame = read_frame(accepted);
    ASSERT_TRUE(frame) << frame.error().full();
    EXPECT_EQ(frame->payload.size(), max_payload_size);
    EXPECT_EQ(frame->payload.back(), 0x5A);

    // One byte more is refused after the header, before any payload byte.
    for (std::uint32_t length : {max_payload_size + 1, std::numeric_limits<std::uint32_t>::max()}) {
        // 64 payload bytes are on offer, so a position equal to the header size proves that none
        // of them was taken.
        MemoryReader refused(concat(header(17, length), Bytes(64, 0)));
        auto result = read_frame(refused);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), fmt::format("payload too large: {} bytes", length));
        EXPECT_TRUE(result.error().is(ErrorKind::InvalidData));
        EXPECT_EQ(refused.position(), frame_header_size);
    }
    // Written as a number, 16 * 1024 * 1024 + 1, so that changing max_payload_size itself also
    // fails a test; the loop above would follow the constant.
    MemoryReader refused(header(17, 16'777'217));
    EXPECT_EQ(read_frame(refused).error().message(), "payload too large: 16777217 bytes");
}

TEST(ReadFrame, ShortStreamsFailWithTheEndOfFile) {
    // An empty stream, ending neatly between frames, gives the same error kind as one cut off
    // inside a frame.
    const std::vector<Bytes> streams = {
        {},
        {1, 0, 0},                               // part of a header
        concat(header(1, 10), Bytes{'{', '}'}),  // part of a payload
    };
    for (const Bytes& stream : streams) {
        MemoryReader in(stream);
        auto result = read_frame(in);
        ASSERT_FALSE(result) << stream.size();
        // The text is the stream's own (see the TLS stream's tests); the end passes through unchanged.
        EXPECT_TRUE(result.error().is(ErrorKind::UnexpectedEof));
    }
}

TEST(VideoFrame, SizeRulesAndFields) {
    // The fixed part is nine bytes, one of flags and eight of timestamp, so eight is one too few.
    EXPECT_FALSE(parse_video_frame(Bytes(8, 0)));
    EXPECT_FALSE(parse_video_frame(Bytes{}));

    // Exactly the fixed part: accepted, with an empty access unit. The flags 0x03 here and 0x02
    // below differ only in the lowest bit, and that bit makes the keyframe.
    Bytes bare{0x03, 0, 0, 0, 0, 0, 0, 0x01, 0x02};
    auto key = parse_video_frame(bare);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->is_keyframe());
    EXPECT_EQ(key->timestamp, 0x0102u);
    EXPECT_TRUE(key->access_unit.empty());

    Bytes unit{0, 0, 0, 1, 0x65};
    Bytes payload = video_frame_payload(0x02, 0x0102030405060708ull, unit);
    EXPECT_EQ(payload, concat(Bytes{0x02, 1, 2, 3, 4, 5, 6, 7, 8}, unit));
    auto delta = parse_video_frame(payload);
    ASSERT_TRUE(delta);
    EXPECT_FALSE(delta->is_keyframe());
    EXPECT_EQ(delta->timestamp, 0x0102030405060708ull);
    EXPECT_EQ(Bytes(delta->access_unit.begin(), delta->access_unit.end()), unit);
}

TEST(AudioChunk, SizeRulesAndFields) {
    struct Case {
        std::size_t size;
        bool used;
    };
    // Eight bytes of timestamp, then whole 16-bit samples: 8 is a valid chunk with no samples, 10
    // holds one sample, and 9 and 13 would split one.
    for (Case c : {Case{0, false}, Case{7, false}, Case{8, true}, Case{9, false}, Case{10, true}, Case{13, false}}) {
        auto chunk = parse_audio_chunk(Bytes(c.size, 0));
        EXPECT_EQ(chunk.has_value(), c.used) << c.size;
        if (chunk) {
            // samples is counted in bytes, so a chunk of 10 has a size of 2 here.
            EXPECT_EQ(chunk->samples.size(), c.size - 8);
        }
    }
    Bytes samples{0x34, 0x12, 0xFF, 0x7F};
    Bytes payload = audio_chunk_payload(48000, samples);
    // 48000 is 0xBB80, written big-endian. The sample bytes follow in the order given, without
    // swapping.
    EXPECT_EQ(payload, concat(Bytes{0, 0, 0, 0, 0, 0, 0xBB, 0x80}, samples));
    auto chunk = parse_audio_chunk(payload);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->timestamp, 48000u);
    EXPECT_EQ(Bytes(chunk->samples.begin(), chunk->samples.end()), samples);
}

TEST(CompactJson, FloatsInTheirShortestFormWithAFractionOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // Covers both sides of the switch to exponents: 1e15 is written out with a fraction while 1e16
    // is not, and 1.5e-5 is written out while 1e-7 is not.
    const Case cases[] = {
        {2.0, "2.0"},     {1.5, "1.5"},        {1e-7, "1e-7"},     {0.001234, "0.001234"},
        {-0.5, "-0.5"},   {0.0, "0.0"},        {-0.0, "-0.0"},     {1e16, "1e16"},
        {1e15, "1000000000000000.0"},          {0.1, "0.1"},       {1.5e300, "1.5e300"},
        {123.456, "123.456"},                  {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
        {0.00001, "0.00001"},                  {1.5e-5, "0.000015"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_f64(c.value), c.text);
        // Reading the text back must give the very same double. Since -0.0 equals 0.0, only the
        // text comparison above checks the sign of zero.
        EXPECT_EQ(std::strtod(format_f64(c.value).c_str(), nullptr), c.value) << c.text;
    }
    // JSON has no NaN or infinity, so both become null.
    nlohmann::ordered_json value{{"a", std::nan("")}, {"b", INFINITY}, {"c", 2.0}};
    EXPECT_EQ(compact_json(value), R"({"a":null,"b":null,"c":2.0})");
}

TEST(CompactJson, EscapesOnlyWhatJsonNeeds) {
    nlohmann::ordered_json value{{"name", "a\"b\\c\x01\x1f\b\t\n\f\r\x7f é"},
                                 {"list", {1, -2, true, nullptr}},
                                 {"big", 18446744073709551615ull}};
    EXPECT_EQ(compact_json(value),
              "{\"name\":\"a\\\"b\\\\c\\u0001\\u001f\\b\\t\\n\\f\\r\x7f é\",\"list\":[1,-2,true,null],"
              "\"big\":18446744073709551615}");
    EXPECT_EQ(compact_json(nlohmann::ordered_json::object()), "{}");
    // Bytes that are not UTF-8 never stop a message from going out.
    EXPECT_EQ(compact_json(nlohmann::ordered_json("a\xff")), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace quorvel::link
