// The test phone against a minimal receiver written here: real TLS over
// loopback, the receiver's own framing and records, and the phone's video
// decoded by GStreamer.

#include <arpa/inet.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "link/messages.hpp"
#include "link/protocol_constants.hpp"
#include "link/wire.hpp"
#include "media/gst_ptr.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "phone_identity.hpp"
#include "link/pairing.hpp"
#include "file_checks.hpp"
#include "encoded_stream.hpp"
#include "phone_process.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "tls_connection.hpp"
#include "link/openssl.hpp"

namespace quorvel::phone {
namespace {

using link::FrameType;
using namespace std::chrono_literals;

// The receiver's side of one connection, single-threaded: blocking TLS 1.3
// client with a client certificate, read and written through the framing.
class TestReceiver : public link::ByteReader, public link::ByteWriter {
public:
    // Builds the whole connection or returns null: no identity, no TCP connection or no handshake
    // all end in an early return. The half-built receiver is then destroyed by its unique_ptr, so
    // the destructor has to cope with a missing session and an unopened socket.
    static std::unique_ptr<TestReceiver> connect(std::uint16_t port) {
        auto receiver = std::unique_ptr<TestReceiver>(new TestReceiver());
        auto identity = make_phone_identity();
        if (!identity) return nullptr;
        receiver->identity_ = std::move(*identity);
        receiver->context_.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX* ctx = receiver->context_.get();
        // A peer that cannot speak TLS 1.3 fails in SSL_connect. In this version the client's side
        // of the handshake finishes before the server has judged the client certificate, so a
        // refusal by the phone would show in a later read and not as a null return here.
        SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
        SSL_CTX_use_certificate(ctx, receiver->identity_.certificate.get());
        SSL_CTX_use_PrivateKey(ctx, receiver->identity_.key.get());

        // A failed socket() needs no check of its own: connect on descriptor -1 fails as well, and
        // the next return covers both.
        receiver->fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(receiver->fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return nullptr;
        // Set before the handshake so that a phone that accepts the connection but stays silent
        // ends SSL_connect after 30 seconds without data instead of hanging the test.
        receiver->set_receive_limit(30s);

        receiver->ssl_.reset(SSL_new(ctx));
        SSL* ssl = receiver->ssl_.get();
        SSL_set_fd(ssl, receiver->fd_);
        // The server name travels in the ClientHello; the codec test expects the phone to report
        // the same name in its "connected" event.
        SSL_set_tlsext_host_name(ssl, std::string(link::tls_server_name).c_str());
        if (SSL_connect(ssl) != 1) return nullptr;
        // The phone's fingerprint comes from the certificate seen on the wire. Tests compare it
        // with what the phone says about itself and feed it into the pairing proof and the pairing
        // code.
        if (link::ossl::X509Ptr cert{SSL_get1_peer_certificate(ssl)}) receiver->phone_fingerprint_ = fingerprint_of(cert.get());
        return receiver;
    }
    // The session goes first because it still refers to the descriptor. SSL_set_fd does not hand
    // over ownership of the socket, so it has to be closed here.
    ~TestReceiver() override {
        ssl_.reset();
        if (fd_ >= 0) ::close(fd_);
    }

    // Loops because SSL_read may deliver less than asked, at most one TLS record at a time. An
    // empty span succeeds without touching the connection. After a failure the number of bytes
    // already taken is lost, so a read that timed out in the middle of a frame cannot be resumed
    // at a frame boundary.
    Result<void> read_exact(std::span<std::uint8_t> out) override {
        std::size_t filled = 0;
        while (filled < out.size()) {
            int got = SSL_read(ssl_.get(), out.data() + filled, static_cast<int>(out.size() - filled));
            if (got > 0) {
                filled += static_cast<std::size_t>(got);
                continue;
            }
            int reason = SSL_get_error(ssl_.get(), got);
            // Reached when the peer closed with a TLS close_notify. A connection that just breaks
            // off does not land here but in the general failure below, and the tests tell a clean
            // end from a dropped one by this error kind.
            if (reason == SSL_ERROR_ZERO_RETURN) return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
            // A receive time-out of the socket shows as a read that would block.
            if (reason == SSL_ERROR_WANT_READ || (reason == SSL_ERROR_SYSCALL && errno == EAGAIN))
                return fail(ErrorKind::TimedOut, "timed out");
            return fail("TLS read failed: {}", link::ossl::error_text());
        }
        return {};
    }
    // One call is enough: on a blocking socket without partial-write mode, SSL_write returns
    // success when the whole buffer has been written.
    Result<void> write_all(std::span<const std::uint8_t> bytes) override {
        if (SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) <= 0)
            return fail("TLS write failed: {}", link::ossl::error_text());
        return {};
    }

    // Splits milliseconds into seconds and microseconds: 700 ms becomes 0 s and 700000 us, 30 s
    // becomes 30 s and 0 us. The limit holds for a single wait on the socket, not for a whole
    // frame or test, and a limit of zero would mean waiting without end.
    void set_receive_limit(std::chrono::milliseconds limit) {
        timeval value{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    }

    // The ASSERT inside leaves this function alone, so a caller that must stop on failure wraps
    // the call in ASSERT_NO_FATAL_FAILURE, as the tests do around introduce(). The name sent here
    // is the one the codec test looks for in the phone's "hello" event.
    void send_hello() {
        link::Hello hello{.protocol = 2, .name = "Office PC", .app = "Quorvel Receiver", .app_version = "0.2.0",
                          .platform = "linux", .id = std::nullopt};
        ASSERT_TRUE(link::write_frame(*this, FrameType::Hello, link::write_record(hello)));
    }
    template <typename Record>
    void send(FrameType type, const Record& record) {
        ASSERT_TRUE(link::write_frame(*this, type, link::write_record(record)));
    }

    // Blocks until a frame is complete, the peer closes or the receive limit runs out; the last
    // two come back as errors that tests tell apart by kind.
    Result<link::Frame> next() { return link::read_frame(*this); }

    // Reads frames until one of `type`; the frames passed over are kept in `skipped`.
    std::optional<link::Frame> until(FrameType type, std::size_t limit = 400) {
        // The cap counts frames, not time: a phone that streams video without end but does not
        // send the wanted type would otherwise keep the loop going. A read failure and a used-up
        // cap both give nullopt.
        for (std::size_t i = 0; i < limit; ++i) {
            auto frame = next();
            if (!frame) return std::nullopt;
            // The comparison is on the raw type byte, so a caller can wait for a number cast to
            // FrameType even when the enum has no name for it.
            if (frame->type == static_cast<std::uint8_t>(type)) return std::move(*frame);
            skipped.push_back(std::move(*frame));
        }
        return std::nullopt;
    }

    const PhoneIdentity& identity() const { return identity_; }
    const std::optional<Fingerprint>& phone_fingerprint() const { return phone_fingerprint_; }
    // Grows over the whole connection, as neither until() nor the fault tests clear it. Tests that
    // count or search it therefore see what was passed over since connecting.
    std::vector<link::Frame> skipped;

private:
    TestReceiver() = default;
    PhoneIdentity identity_;
    link::ossl::SslCtx context_;
    SslPtr ssl_;
    // Stays -1 until connect() has opened the socket; the destructor closes non-negative values.
    int fd_ = -1;
    // Empty when the peer presented no certificate.
    std::optional<Fingerprint> phone_fingerprint_;
};

// Uses EXPECT because a function that returns a value cannot hold an ASSERT. A record that does
// not parse is reported here and replaced by a default one, so the caller carries on with default
// values.
template <typename Record>
Record record_of(const link::Frame& frame) {
    auto record = link::read_record<Record>(frame.payload);
    EXPECT_TRUE(record) << (record ? "" : record.error().full());
    return record ? *record : Record{};
}

// Decodes access units through parse and software decode, as the receiver would;
// returns how many pictures came out and the size of the last.
struct Decoded {
    // Stays 0, as do the sizes, when no picture comes out, so a comparison with the expected count
    // fails instead of reading leftovers.
    std::size_t pictures = 0;
    int width = 0;
    int height = 0;
};
Decoded decode(const std::string& codec, const std::vector<std::vector<std::uint8_t>>& units) {
    bool h264 = codec == "h264";
    // With sync=false the sink hands pictures out as soon as they are decoded instead of waiting
    // for their presentation time, so a clip of a second and a half takes no longer than its
    // decoding.
    auto pipeline = media::parse_pipeline(
        h264 ? "appsrc name=src format=time ! h264parse ! avdec_h264 ! appsink name=sink sync=false"
             : "appsrc name=src format=time ! h265parse ! avdec_h265 ! appsink name=sink sync=false");
    EXPECT_TRUE(pipeline);
    if (!pipeline) return {};
    media::GstElementPtr src(gst_bin_get_by_name(GST_BIN(pipeline->get()), "src"));
    media::GstElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline->get()), "sink"));
    // Tells the parser that the units carry start codes and that one buffer is one whole access
    // unit. The caps are set before the pipeline plays, so they are in place for the first buffer.
    media::GstCapsPtr caps(gst_caps_from_string(h264 ? "video/x-h264,stream-format=byte-stream,alignment=au"
                                                     : "video/x-h265,stream-format=byte-stream,alignment=au"));
    g_object_set(src.get(), "caps", caps.get(), nullptr);
    gst_element_set_state(pipeline->get(), GST_STATE_PLAYING);
    // The units get a fresh 30 fps time line, 33,333,333 ns apart, so the phone's own time stamps
    // play no part in whether they decode.
    GstClockTime pts = 0;
    for (const auto& unit : units) {
        // The bytes are copied, so `units` need not outlive the push. Pushing gives the buffer
        // away to the appsrc; for that reason the time stamp is written first and there is no
        // unref.
        GstBuffer* buffer = gst_buffer_new_memdup(unit.data(), unit.size());
        GST_BUFFER_PTS(buffer) = pts;
        pts += GST_SECOND / 30;
        gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer);
    }
    // End of stream makes the decoder give out the pictures it still holds and then lets the pull
    // below return null at once. Without it the loop would sit through the 30 second limit after
    // the last picture.
    gst_app_src_end_of_stream(GST_APP_SRC(src.get()));
    Decoded decoded;
    while (media::GstSamplePtr sample{gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 30 * GST_SECOND)}) {
        GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0);
        gst_structure_get_int(s, "width", &decoded.width);
        gst_structure_get_int(s, "height", &decoded.height);
        ++decoded.pictures;
    }
    media::GstBusPtr bus(gst_element_get_bus(pipeline->get()));
    // A pipeline error fails the test even when the number of pictures happens to be right.
    auto error = media::drain_bus_errors(bus.get());
    EXPECT_FALSE(error) << *error;
    return decoded;
}

// Runs a phone process and connects one receiver to it. A test calls start(), then usually
// introduce(), and after that reads frames from `receiver` and events from `phone`. Members are
// destroyed in reverse order, so the connection goes before the process.
class TestPhone : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // May be called again within a test: the new process is running before the assignment drops
    // the old one, and the old connection is replaced after the new one has been made.
    void start(std::vector<std::string> options) {
        auto started = PhoneProcess::start(options);
        ASSERT_TRUE(started) << started.error().full();
        phone = std::move(*started);
        receiver = TestReceiver::connect(phone->port());
        ASSERT_TRUE(receiver) << "could not connect to the test phone";
    }

    // Sends the receiver's Hello and reads the phone's four introduction records in order.
    void introduce() {
        // Reads with next() rather than until(), so a frame of another type between the four fails
        // the test. The ASSERTs leave only this function, hence the ASSERT_NO_FATAL_FAILURE around
        // its calls.
        receiver->send_hello();
        for (FrameType type : {FrameType::Hello, FrameType::Capabilities, FrameType::State, FrameType::StreamFormat}) {
            auto frame = receiver->next();
            ASSERT_TRUE(frame) << frame.error().full();
            ASSERT_EQ(frame->type, static_cast<std::uint8_t>(type));
            // A second introduction, after a reconnect or a new start, overwrites the records of
            // the first.
            frames[type] = std::move(*frame);
        }
    }

    // Returns fewer than `count` frames when the connection fails, so callers check the size
    // before indexing. A payload that does not parse is reported and does not count, and reading
    // goes on.
    std::vector<link::VideoFrame> video(std::size_t count, std::vector<link::Frame>& keep) {
        std::vector<link::VideoFrame> parsed;
        while (parsed.size() < count) {
            auto frame = receiver->until(FrameType::VideoFrame);
            EXPECT_TRUE(frame);
            if (!frame) break;
            keep.push_back(std::move(*frame));
            // Parsed from the frame's place in `keep`, not from the local that is moved away, so a
            // result that refers to its payload stays usable while the caller holds `keep`.
            auto payload = link::parse_video_frame(keep.back().payload);
            EXPECT_TRUE(payload);
            if (payload) parsed.push_back(*payload);
        }
        return parsed;
    }

    std::unique_ptr<PhoneProcess> phone;
    std::unique_ptr<TestReceiver> receiver;
    std::map<FrameType, link::Frame> frames;
};

class TestPhoneCodec : public TestPhone, public ::testing::WithParamInterface<std::string> {};

TEST_P(TestPhoneCodec, IntroducesItselfAndStreamsDecodableVideo) {
    const std::string codec = GetParam();
    // A key frame interval of 15 puts several key frames into the 45 frames read below, which the
    // count and the late-start check need.
    start({"--codec", codec, "--width", "320", "--height", "240", "--fps", "30", "--name", "Pixel Test",
           "--key-interval", "15"});
    ASSERT_NO_FATAL_FAILURE(introduce());

    EXPECT_EQ(receiver->phone_fingerprint().has_value(), true);
    // Both ends must agree on both certificates: here the phone's as the receiver saw it in the
    // handshake, and below the receiver's as the phone saw it.
    EXPECT_EQ(base64url_encode(*receiver->phone_fingerprint()), phone->fingerprint());
    auto connected = phone->wait_for("connected");
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->get("server-name"), link::tls_server_name);
    EXPECT_EQ(connected->get("fingerprint"), base64url_encode(receiver->identity().fingerprint));
    auto hello_seen = phone->wait_for("hello");
    ASSERT_TRUE(hello_seen);
    EXPECT_EQ(hello_seen->get("name"), "Office PC");

    auto hello = record_of<link::Hello>(frames[FrameType::Hello]);
    EXPECT_EQ(hello.protocol, 2u);
    EXPECT_EQ(hello.name, "Pixel Test");
    EXPECT_EQ(hello.id, std::optional<std::string>("test-phone-1"));
    auto capabilities = record_of<link::Capabilities>(frames[FrameType::Capabilities]);
    ASSERT_FALSE(capabilities.cameras.empty());
    EXPECT_FALSE(capabilities.cameras[0].formats.empty());
    EXPECT_TRUE(capabilities.audio.has_value());
    EXPECT_TRUE(capabilities.bitrate.has_value());
    auto state = record_of<link::State>(frames[FrameType::State]);
    EXPECT_EQ(state.codec, codec);
    auto format = record_of<link::StreamFormat>(frames[FrameType::StreamFormat]);
    // The last two values are the rotation and the mirror flag: the stream is announced as upright
    // and not mirrored.
    EXPECT_EQ(format, (link::StreamFormat{codec, 320, 240, 30, 0, false}));

    std::vector<link::Frame> kept;
    auto parsed = video(45, kept);
    ASSERT_EQ(parsed.size(), 45u);
    EXPECT_TRUE(parsed[0].is_keyframe());
    std::size_t keys = 0;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        keys += parsed[i].is_keyframe();
        if (i > 0) {
            EXPECT_GT(parsed[i].timestamp, parsed[i - 1].timestamp) << "frame " << i;
        }
    }
    // Frames 0, 15 and 30 of the 45 make three. The check is a lower bound, so extra key frames do
    // not fail it.
    EXPECT_GE(keys, 3u);  // one every 15 frames
    // At 30 frames a second, 45 frames span about a second and a half of phone time.
    EXPECT_NEAR(static_cast<double>(parsed.back().timestamp - parsed.front().timestamp), 44 * 33'333.0, 2000.0);

    std::vector<std::vector<std::uint8_t>> units;
    for (const auto& frame : parsed) units.emplace_back(frame.access_unit.begin(), frame.access_unit.end());
    Decoded decoded = decode(codec, units);
    // One picture for one unit: a frame the decoder dropped or could not read would show as a
    // smaller count.
    EXPECT_EQ(decoded.pictures, units.size());
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 240);

    // A later key frame decodes on its own: its unit carries the parameter sets.
    std::size_t later = 1;
    while (later < parsed.size() && !parsed[later].is_keyframe()) ++later;
    // The search stops at the size of the vector when there is no second key frame, so this check
    // guards the index below.
    ASSERT_LT(later, parsed.size());
    EXPECT_EQ(decode(codec, {units[later]}).pictures, 1u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TestPhoneCodec, ::testing::Values("h264", "hevc"));

TEST_F(TestPhone, EchoesPingsAndAnswersKeyframeRequests) {
    // The interval is far beyond what the test reads, so a key frame after the first can be put
    // down to the request.
    start({"--key-interval", "10000"});
    ASSERT_NO_FATAL_FAILURE(introduce());
    std::vector<link::Frame> kept;
    auto first = video(5, kept);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_TRUE(first[0].is_keyframe());
    for (std::size_t i = 1; i < first.size(); ++i) EXPECT_FALSE(first[i].is_keyframe());

    const std::string ping = R"({"t":1234567})";
    ASSERT_TRUE(link::write_frame(*receiver, FrameType::Ping, ping));
    auto pong = receiver->until(FrameType::Pong);
    ASSERT_TRUE(pong);
    // The phone has to return the payload byte for byte; equal JSON written differently would
    // fail.
    EXPECT_EQ(std::string(pong->payload.begin(), pong->payload.end()), ping);

    ASSERT_TRUE(link::write_frame(*receiver, FrameType::KeyframeRequest, std::string_view()));
    // Frames encoded before the request reached the phone still come first, as
    // many as a loaded machine lets pile up; left alone, the next key frame
    // would come 10000 frames on.
    bool key = false;
    for (int i = 0; i < 300 && !key; ++i) {
        auto more = video(1, kept);
        ASSERT_EQ(more.size(), 1u);
        key = more[0].is_keyframe();
    }
    EXPECT_TRUE(key) << "no key frame within 300 frames of the request";
    EXPECT_TRUE(phone->wait_for("keyframe-request"));
    EXPECT_TRUE(phone->wait_for("keyframe-sent"));
}

TEST_F(TestPhone, AppliesControlToItsStateAndSendsSoundWhenAsked) {
    start({});
    ASSERT_NO_FATAL_FAILURE(introduce());
    // Three fields are set and the others stay unset, which is how a control leaves a setting
    // alone.
    link::Control control;
    control.zoom = 2.5;
    control.torch = true;
    control.audio = true;
    receiver->send(FrameType::Control, control);

    // introduce() has already taken the first State frame, so the next one is the phone's answer
    // to the control.
    auto state_frame = receiver->until(FrameType::State);
    ASSERT_TRUE(state_frame);
    auto state = record_of<link::State>(*state_frame);
    EXPECT_EQ(state.zoom, 2.5);
    EXPECT_TRUE(state.torch);
    EXPECT_TRUE(state.audio);
    EXPECT_EQ(state.camera, "back");  // what the control left out stays

    // The search goes on behind the State frame. An audio format sent before it would have ended
    // up in `skipped` and would not be found here, so State has to come first.
    auto format = receiver->until(FrameType::AudioFormat);
    ASSERT_TRUE(format);
    EXPECT_EQ(record_of<link::AudioFormat>(*format), (link::AudioFormat{"pcm_s16le", 48000, 1}));
    auto chunk_frame = receiver->until(FrameType::AudioChunk);
    ASSERT_TRUE(chunk_frame);
    auto chunk = link::parse_audio_chunk(chunk_frame->payload);
    ASSERT_TRUE(chunk);
    // 48000 samples a second for 0.02 s are 960 samples, at 2 bytes each 1920 bytes.
    EXPECT_EQ(chunk->samples.size(), 1920u);  // 20 ms of 48 kHz mono s16le
}

TEST_F(TestPhone, AnswersAsAPhoneThatDoesNotKnowTheComputer) {
    start({"--unpaired"});
    receiver->send_hello();
    // next() and not until(): the refusal must be the very first frame, in place of the
    // introduction.
    auto error = receiver->next();
    ASSERT_TRUE(error) << error.error().full();
    ASSERT_EQ(error->type, static_cast<std::uint8_t>(FrameType::ErrorMsg));
    EXPECT_EQ(record_of<link::ErrorMsg>(*error).code, "not_paired");
}

TEST_F(TestPhone, SendsItsOwnPingsAndMatchesTheEcho) {
    start({"--ping-interval-ms", "100"});
    ASSERT_NO_FATAL_FAILURE(introduce());
    auto ping = receiver->until(FrameType::Ping);
    ASSERT_TRUE(ping);
    // The phone's payload has a form of its own that the receiver's pong parser rejects, so the
    // receiver has to echo the bytes without interpreting them.
    EXPECT_FALSE(link::read_pong_time(ping->payload)) << "the phone's ping is not the receiver's JSON";
    ASSERT_TRUE(link::write_frame(*receiver, FrameType::Pong, ping->payload));
    auto pong = phone->wait_for("pong");
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->get("matched"), "true");
}

TEST_F(TestPhone, PairsByQrProof) {
    link::PairingSecret secret;
    // The same secret goes to the phone on the command line and into the check of its proof below;
    // its value does not matter as long as both sides use the same one.
    secret.fill(7);
    start({"--pair-secret", base64url_encode(secret)});
    // The pairing request is the first frame on the connection, sent before a Hello.
    receiver->send(FrameType::PairRequest, link::PairRequest{"qr", "Office PC"});
    auto proof = receiver->next();
    ASSERT_TRUE(proof);
    ASSERT_EQ(proof->type, static_cast<std::uint8_t>(FrameType::PairProof));
    auto proof_bytes = link::decode_proof(record_of<link::PairProof>(*proof).proof);
    ASSERT_TRUE(proof_bytes);
    // The proof covers the secret and both certificates, with the phone's fingerprint first and
    // the receiver's second. The pairing code in the test further down takes the two the other way
    // round.
    EXPECT_TRUE(link::pairing_proof_matches(secret, *receiver->phone_fingerprint(), receiver->identity().fingerprint,
                                            *proof_bytes));
    receiver->send(FrameType::PairResult, link::PairResult{true, std::nullopt});
    auto result = phone->wait_for("pair-result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get("accepted"), "true");
    // After the pairing the session goes on as usual.
    ASSERT_NO_FATAL_FAILURE(introduce());
}

// One way of answering a code pairing and the result the phone should send. `typed` is empty when
// the phone decides by itself, and `reason` is set for a refusal.
struct CodeCase {
    std::string answer;          // --code-answer
    std::string typed;           // line typed for "ask"
    bool accepted;
    std::optional<std::string> reason;
};

class TestPhoneCode : public TestPhone, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(TestPhoneCode, AnswersACodePairingAsTold) {
    const CodeCase& c = GetParam();
    start({"--code-answer", c.answer});
    receiver->send(FrameType::PairRequest, link::PairRequest{"code", "Office PC"});
    // Waiting for the event before typing makes sure the phone has shown its code by the time an
    // answer for "ask" arrives.
    auto code = phone->wait_for("pair-code");
    ASSERT_TRUE(code);
    // The code is worked out here from the receiver's view of both fingerprints, so it matches
    // when the phone saw the same two certificates.
    EXPECT_EQ(code->get("code"), link::pairing_code(receiver->identity().fingerprint, *receiver->phone_fingerprint()));
    if (!c.typed.empty()) {
        ASSERT_TRUE(phone->send_line(c.typed));
    }
    auto answer = receiver->next();
    ASSERT_TRUE(answer) << answer.error().full();
    ASSERT_EQ(answer->type, static_cast<std::uint8_t>(FrameType::PairResult));
    auto result = record_of<link::PairResult>(*answer);
    EXPECT_EQ(result.accepted, c.accepted);
    EXPECT_EQ(result.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Answers, TestPhoneCode,
                         ::testing::Values(CodeCase{"accept", "", true, std::nullopt},
                                           CodeCase{"refuse", "", false, "declined"},
                                           CodeCase{"ask", "accept", true, std::nullopt},
                                           CodeCase{"ask", "refuse", false, "declined"}));

TEST_F(TestPhone, NeverAnsweringACodeLeavesTheReceiverWaiting) {
    start({"--code-answer", "never"});
    receiver->send(FrameType::PairRequest, link::PairRequest{"code", "Office PC"});
    ASSERT_TRUE(phone->wait_for("pair-code"));
    // Shortened after the code has been shown, so the start of the phone still had the full 30
    // seconds and the silence costs half a second.
    receiver->set_receive_limit(500ms);
    auto answer = receiver->next();
    ASSERT_FALSE(answer);
    // A time-out means that the connection is open and silent. A phone that hung up would give
    // another kind of error and fail here.
    EXPECT_TRUE(answer.error().is(ErrorKind::TimedOut)) << answer.error().full();
}

TEST_F(TestPhone, EndsCleanlyOnSigterm) {
    start({});
    ASSERT_NO_FATAL_FAILURE(introduce());
    auto status = phone->stop();
    ASSERT_TRUE(status);
    // False if the signal itself killed the process, so the phone has to catch SIGTERM and leave
    // by a normal exit.
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // Read after the process has ended, so "stopped" can be checked as the last event.
    auto events = phone->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "stopped");
    // The receiver sees the phone's TLS close after whatever was still under way.
    Result<link::Frame> frame = receiver->next();
    while (frame) frame = receiver->next();
    EXPECT_TRUE(frame.error().is(ErrorKind::UnexpectedEof)) << frame.error().full();
}

// A signal sent to a process may be delivered to whichever thread does not block it. A thread that
// was started before main does not inherit a signal mask set later in main, so a phone relying on
// that mask alone would be killed by SIGTERM and WIFEXITED would be false.
TEST(TestPhoneSignals, EndsCleanlyOnSigtermWhenALibraryStartedAThreadBeforeMain) {
    std::unique_ptr<PhoneProcess> phone;
    {
        // May be null when the variable is unset; the existing options are kept and the new one is
        // appended after a colon.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The preloaded library comes before the sanitizer's runtime in the load order.
        testing::ScopedEnv asan_options("ASAN_OPTIONS",
                                        std::string(asan ? asan : "") + ":verify_asan_link_order=0");
        // The dynamic loader reads this when a process starts, so it affects the phone and not the
        // running test. The block covers just the start, because the phone keeps the environment
        // it was given.
        testing::ScopedEnv preload("LD_PRELOAD", QUORVEL_EARLY_THREAD_LIBRARY);
        auto started = PhoneProcess::start({});
        ASSERT_TRUE(started) << started.error().full();
        phone = std::move(*started);
    }
    auto status = phone->stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

class TestPhoneFault : public TestPhone, public ::testing::WithParamInterface<std::string> {
protected:
    // Reads until the stream fails and returns the failure; the frames go to `skipped`.
    Error read_to_failure() {
        // Has no cap on frames, so it suits faults that end the stream or silence it; a silent
        // connection ends by the receive limit.
        for (;;) {
            auto frame = receiver->next();
            if (!frame) return frame.error();
            receiver->skipped.push_back(std::move(*frame));
        }
    }
};

TEST_P(TestPhoneFault, CommitsItsFault) {
    const std::string fault = GetParam();
    start({"--fault", fault, "--fault-after", "3"});
    // Two faults show in the introduction itself, where introduce() would fail on them, so they
    // are checked before it and return early.
    if (fault == "protocol3") {
        receiver->send_hello();
        auto hello = receiver->next();
        ASSERT_TRUE(hello);
        ASSERT_EQ(hello->type, static_cast<std::uint8_t>(FrameType::Hello));
        EXPECT_EQ(record_of<link::Hello>(*hello).protocol, 3u);
        // The receiver's part in a version mismatch: it answers with an error, and the phone has
        // to report the code it was sent.
        receiver->send(FrameType::ErrorMsg, link::ErrorMsg{"version", "unsupported protocol version"});
        auto seen = phone->wait_for("error-msg");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->get("code"), "version");
        return;
    }
    if (fault == "video-before-format") {
        receiver->send_hello();
        auto format = receiver->until(FrameType::StreamFormat);
        ASSERT_TRUE(format);
        std::size_t video_first = 0;
        for (const auto& frame : receiver->skipped) video_first += frame.type == static_cast<std::uint8_t>(FrameType::VideoFrame);
        // Matches --fault-after 3: until() has moved the frames before the format into `skipped`,
        // and three of them must be video.
        EXPECT_EQ(video_first, 3u);
        return;
    }
    ASSERT_NO_FATAL_FAILURE(introduce());
    // Waits for the phone's own report of the fault, matched by kind, before looking for its trace
    // in the stream.
    ASSERT_TRUE(phone->wait_for("fault", 30s, [&](const Event& e) { return e.get("kind") == fault; }));

    if (fault == "unknown-type") {
        auto odd = receiver->until(static_cast<FrameType>(99));
        ASSERT_TRUE(odd);
        EXPECT_TRUE(receiver->until(FrameType::VideoFrame)) << "the stream goes on after the odd frame";
    } else if (fault == "bad-json") {
        // The State of the introduction has been read already, so this is the one with the broken
        // payload.
        auto state = receiver->until(FrameType::State);
        ASSERT_TRUE(state);
        EXPECT_FALSE(link::read_record<link::State>(state->payload));
    } else if (fault == "oversize") {
        Error error = read_to_failure();
        // 16777217 is 16 x 1024 x 1024 + 1, one byte over 16 MiB, and the text is the frame
        // reader's refusal of that length.
        EXPECT_EQ(error.full(), "payload too large: 16777217 bytes");
    } else if (fault == "drop") {
        Error error = read_to_failure();
        EXPECT_FALSE(error.is(ErrorKind::UnexpectedEof)) << "a dropped connection has no TLS close: " << error.full();
    } else if (fault == "stall") {
        // Sent to a phone that has already stalled, so a missing Pong shows that it does not
        // answer, not just that the video stopped.
        ASSERT_TRUE(link::write_frame(*receiver, FrameType::Ping, std::string_view(R"({"t":1})")));
        receiver->set_receive_limit(700ms);
        Error error = read_to_failure();
        EXPECT_TRUE(error.is(ErrorKind::TimedOut)) << error.full();
        for (const auto& frame : receiver->skipped) EXPECT_NE(frame.type, static_cast<std::uint8_t>(FrameType::Pong));
    } else if (fault == "jump-timestamps") {
        std::vector<link::Frame> kept;
        auto parsed = video(8, kept);
        ASSERT_EQ(parsed.size(), 8u);
        std::uint64_t largest_step = 0;
        for (std::size_t i = 1; i < parsed.size(); ++i)
            largest_step = std::max(largest_step, parsed[i].timestamp - parsed[i - 1].timestamp);
        // 3,600,000,000 us are one hour, against a usual step of about 33,333 us, so ordinary
        // jitter cannot reach it.
        EXPECT_GE(largest_step, 3'600'000'000u);
    } else {
        // Catches a fault name that is added to the list below without a check here, which would
        // otherwise pass unnoticed.
        FAIL() << "no check for " << fault;
    }
}

// A phone that comes back after its fault: the first session is dropped,
// the next one streams on past the point of the fault.
TEST_F(TestPhoneFault, CommitsItsFaultOnlyInTheFirstSessionsWhenTold) {
    // Runs once, outside the parameter list, so it must not call GetParam().
    start({"--fault", "drop", "--fault-after", "3", "--fault-sessions", "1"});
    ASSERT_NO_FATAL_FAILURE(introduce());
    Error error = read_to_failure();
    EXPECT_FALSE(error.is(ErrorKind::UnexpectedEof)) << error.full();

    // Connects to the same process again; the first receiver is destroyed after the second one has
    // connected.
    receiver = TestReceiver::connect(phone->port());
    ASSERT_TRUE(receiver) << "the phone does not take a second receiver";
    ASSERT_NO_FATAL_FAILURE(introduce());
    std::vector<link::Frame> kept;
    // Twelve frames go well past the third, where the first session broke off.
    EXPECT_EQ(video(12, kept).size(), 12u);
    const auto events = phone->events();
    // The events cover both sessions, so a fault in the second would make the count 2.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.name == "fault"; }), 1);
}

// A phone playing a file: the file's access units in a loop, one a frame
// interval, time stamps rising throughout, every one decodable in order; a
// key frame request is answered with the file's one key frame and what
// follows it. A file of another size ends the session with a media error.
TEST_F(TestPhone, PlaysAVideoFileInALoop) {
    testing::TempDir dir;
    const auto file = dir.path() / "stream.h264";
    // With 20 frames and an interval of 20, unit 0 is the one key frame in the file.
    const auto encoded = testing::encode_stream({.width = 320, .height = 240, .frames = 20, .key_interval = 20});
    ASSERT_EQ(encoded.size(), 20u);
    {
        // The inner block closes the stream and so flushes the file before the phone opens it.
        std::ofstream out(file, std::ios::binary);
        for (const auto& unit : encoded) out.write(reinterpret_cast<const char*>(unit.bytes.data()), unit.bytes.size());
    }
    start({"--width", "320", "--height", "240", "--video-file", file.string()});
    ASSERT_NO_FATAL_FAILURE(introduce());
    std::vector<link::Frame> kept;
    auto parsed = video(45, kept);
    ASSERT_EQ(parsed.size(), 45u);
    std::vector<std::vector<std::uint8_t>> units;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        // 45 frames are two full passes and five units more: frames 20 and 40 are unit 0 again,
        // and frame 44 is unit 4.
        const auto& original = encoded[i % encoded.size()].bytes;
        EXPECT_TRUE(std::equal(parsed[i].access_unit.begin(), parsed[i].access_unit.end(), original.begin(),
                               original.end()))
            << "frame " << i << " is not the file's unit " << i % encoded.size();
        EXPECT_EQ(parsed[i].is_keyframe(), i % 20 == 0) << "frame " << i;
        // The time goes on across the seam instead of starting over with the file: frame 20,
        // though it is unit 0 again, is stamped 666,660 us after the first.
        EXPECT_EQ(parsed[i].timestamp - parsed[0].timestamp, i * 33'333u) << "frame " << i;
        units.emplace_back(parsed[i].access_unit.begin(), parsed[i].access_unit.end());
    }
    // The units are decoded as one run, so both seams between passes have to decode as well.
    EXPECT_EQ(decode("h264", units).pictures, units.size());

    ASSERT_TRUE(link::write_frame(*receiver, FrameType::KeyframeRequest, std::string_view()));
    ASSERT_TRUE(phone->wait_for("keyframe-request"));
    auto sent = phone->wait_for("keyframe-sent");
    ASSERT_TRUE(sent);
    auto same = [](const link::VideoFrame& frame, const testing::AccessUnit& unit) {
        return std::equal(frame.access_unit.begin(), frame.access_unit.end(), unit.bytes.begin(), unit.bytes.end());
    };
    // Frames sent before the request took effect may still be on the way. They are passed over
    // until the time stamp named in the phone's event turns up.
    for (bool found = false; !found;) {
        auto more = video(1, kept);
        ASSERT_EQ(more.size(), 1u);
        found = std::to_string(more[0].timestamp) == sent->get("timestamp");
        if (found) {
            EXPECT_TRUE(same(more[0], encoded[0]));
            auto after = video(1, kept);
            ASSERT_EQ(after.size(), 1u);
            // Unit 1 must follow, so the phone has to go back to the start of the file and not
            // insert the key frame and carry on from where it was.
            EXPECT_TRUE(same(after[0], encoded[1]));
        }
    }

    // The introduction still succeeds with the size asked for; the mismatch with the file shows
    // afterwards as an event.
    start({"--width", "640", "--height", "360", "--video-file", file.string()});
    ASSERT_NO_FATAL_FAILURE(introduce());
    auto error = phone->wait_for("media-error");
    ASSERT_TRUE(error);
    EXPECT_NE(error->get("error").find("320x240, not 640x360"), std::string::npos) << error->get("error");
}

// A phone kept in a file is the same phone when started again: the receiver
// sees the fingerprint it paired with.
TEST(TestPhoneIdentity, KeepsItsKeyAndCertificateInTheGivenFile) {
    testing::TempDir dir;
    const auto file = dir.path() / "phone.pem";
    // The process is a local and is gone when the lambda returns, so two phones do not use the
    // file at once. A failed start comes back as text, which lets the last check look for it.
    auto fingerprint_of_start = [&](std::vector<std::string> options) -> std::string {
        auto started = PhoneProcess::start(options);
        if (!started) return "failed: " + started.error().full();
        return (*started)->fingerprint();
    };
    const std::string first = fingerprint_of_start({"--identity", file.string()});
    // 32 bytes are 256 bits, at 6 bits a character 43 characters without padding.
    ASSERT_EQ(first.size(), 43u) << first;
    // The file holds the private key, so nobody but its owner may read or write it.
    EXPECT_EQ(testing::mode_of(file), 0600u);
    EXPECT_EQ(fingerprint_of_start({"--identity", file.string()}), first);
    // Without the option the phone has an identity of its own, which shows that the match above
    // comes from the file.
    EXPECT_NE(fingerprint_of_start({}), first);

    testing::write_text(file, "not a key");
    // A file that cannot be read as an identity has to stop the phone. Starting with a fresh key
    // instead would look like an unknown phone to a receiver that had paired.
    EXPECT_TRUE(fingerprint_of_start({"--identity", file.string()}).starts_with("failed: "))
        << "a phone started with a broken identity file";
}

INSTANTIATE_TEST_SUITE_P(Faults, TestPhoneFault,
                         ::testing::Values("stall", "drop", "unknown-type", "oversize", "bad-json", "protocol3",
                                           "video-before-format", "jump-timestamps"),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores, so "bad-json"
                             // becomes "bad_json".
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace quorvel::phone
