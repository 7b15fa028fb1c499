/*
 * Plays the phone's side of one connection. run() reads frames on the caller's thread and hands
 * each to dispatch(), which answers pairing, introduces the phone after the receiver's Hello, and
 * applies controls. The introduction starts the video thread and, if asked for, a ping thread; a
 * Control starts or stops the audio thread. These threads share the connection, atomic flags and a
 * few locked values with the reader. Each step is printed as an event for the test to follow, and
 * the configured fault is committed from the video thread, between two frames. When reading ends,
 * run() closes the connection and joins the threads.
 */
#include "phone_session.hpp"

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include <poll.h>
#include <unistd.h>

#include "core/base64.hpp"
#include "event_line.hpp"
#include "link/protocol_constants.hpp"
#include "link/pairing.hpp"

namespace quorvel::phone {
namespace {

using namespace std::chrono_literals;
using link::FrameType;

constexpr std::uint8_t kUnknownFrameType = 99;
constexpr std::uint64_t kTimestampJumpUs = 3'600'000'000;  // one hour

std::string payload_text(const std::vector<std::uint8_t>& payload) {
    return std::string(payload.begin(), payload.end());
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

// One line typed on standard input, or absent when the input ended or the phone stops.
std::optional<std::string> read_typed_line(int stop_fd) {
    std::string line;
    for (;;) {
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // Checked before the input, so a stop wins when both are ready; a hangup or error on the
        // descriptor counts as a stop too.
        if (waits[1].revents != 0) return std::nullopt;
        char c;
        // Read byte by byte, without a buffer, so that whatever follows the newline stays in the
        // input for the next reader, which may be fault_requested().
        if (::read(STDIN_FILENO, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

// Whether a line "fault" has arrived on standard input, reading only what is
// there already (the video thread asks between frames); `typed` keeps a line
// begun.
bool fault_requested(std::string& typed) {
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    // A zero timeout makes this a look, not a wait: the video thread must not be held up between
    // frames.
    while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
        char c;
        if (::read(STDIN_FILENO, &c, 1) != 1) return false;
        if (c != '\n') {
            typed += c;
            continue;
        }
        // The exchange empties the buffer whatever the line was, so other lines are dropped. If
        // "fau" is there now and "lt" with a newline comes later, the first call returns false and
        // the later one true.
        if (std::exchange(typed, {}) == "fault") return true;
    }
    return false;
}

}  // namespace

link::Hello phone_hello(const PhoneOptions& o) {
    link::Hello hello;
    // Without the fault this has to equal link::protocol_version, because introduce() stops after
    // the Hello when the two differ.
    hello.protocol = o.fault == Fault::Protocol3 ? 3 : 2;
    hello.name = o.name;
    hello.app = o.app;
    hello.app_version = o.app_version;
    hello.platform = o.platform;
    hello.id = o.id;
    return hello;
}

link::Capabilities phone_capabilities(const PhoneOptions& o) {
    link::Camera back{.id = "back",
                      .name = "Back Camera",
                      .position = "back",
                      .lens = "wide",
                      .zoom = link::Range<double>{1.0, 8.0},
                      .formats = {{1920, 1080, {30, 60}}, {1280, 720, {30, 60}}},
                      .features = {"stabilization", "torch"}};
    bool listed = false;
    for (const auto& format : back.formats) listed |= format.width == o.video.width && format.height == o.video.height;
    // A configured size outside the built-in two, such as 640x480, gets an entry of its own, so
    // that the State and StreamFormat name a size the camera offers.
    if (!listed) back.formats.push_back({o.video.width, o.video.height, {o.video.fps}});
    link::Camera front{.id = "front",
                       .name = "Front Camera",
                       .position = "front",
                       .lens = "wide",
                       .zoom = link::Range<double>{1.0, 2.0},
                       .formats = {{1280, 720, {30}}},
                       .features = {}};
    link::Capabilities capabilities{.cameras = {back, front},
                                    .codecs = {"h264", "hevc"},
                                    .bitrate = link::Range<std::uint64_t>{500'000, 20'000'000},
                                    .audio = std::nullopt};
    if (o.audio) capabilities.audio = link::AudioCapabilities{{"pcm_s16le"}, {48000}, {1}};
    return capabilities;
}

link::State initial_state(const PhoneOptions& o) {
    link::State state;
    // Has to be the id of a camera listed in phone_capabilities().
    state.camera = "back";
    state.width = o.video.width;
    state.height = o.video.height;
    state.fps = o.video.fps;
    state.codec = codec_wire_name(o.video.codec);
    state.bitrate = 4'000'000;
    state.zoom = 1.0;
    state.thermal = "nominal";
    state.battery = 0.8;
    state.mic_permission = o.audio ? "granted" : "denied";
    return state;
}

// Built from the options, not from state_, since the options are also what the video source is
// started with; a Control leaves the format as it is.
link::StreamFormat stream_format(const PhoneOptions& o) {
    return link::StreamFormat{.codec = codec_wire_name(o.video.codec),
                              .width = o.video.width,
                              .height = o.video.height,
                              .fps = o.video.fps,
                              .rotation = 0,
                              .mirror = false};
}

PhoneSession::PhoneSession(const PhoneOptions& options, const PhoneIdentity& identity,
                           std::unique_ptr<TlsConnection> connection, int stop_fd)
    : options_(options),
      identity_(identity),
      connection_(std::move(connection)),
      stop_fd_(stop_fd),
      state_(initial_state(options)) {}

// The threads use this object, so they must be over before its members go. After a finished run()
// they are already joined and the joinable() test skips them.
PhoneSession::~PhoneSession() {
    stop();
    for (auto* thread : {&video_thread_, &audio_thread_, &ping_thread_})
        if (thread->joinable()) thread->join();
}

void PhoneSession::stop() {
    // Cleared before the close, so that a read in run() that fails because of the close finds the
    // flag down and reports "stopped" instead of an error.
    running_ = false;
    connection_->close();
}

bool PhoneSession::send(FrameType type, std::string_view payload) {
    // Claims success while stalled, so that callers carry on as if the frame had gone out; a false
    // here would end the ping loop.
    if (stalled_) return true;
    return link::write_frame(*connection_, type, payload).has_value();
}

std::string PhoneSession::run() {
    const PeerInfo& peer = connection_->peer();
    print_event("connected", {{"peer", peer.address},
                              {"server-name", peer.server_name},
                              {"fingerprint", peer.fingerprint ? link::fingerprint_text(*peer.fingerprint) : ""}});
    TlsReader reader(*connection_);
    std::string reason = "stopped";
    while (running_) {
        auto frame = link::read_frame(reader);
        if (!frame) {
            // The reason tells the test who ended it: "closed" for an end of stream from the peer,
            // the full error text for another read failure, "ended" when dispatch() gave up on a
            // record. A stop() overrides all of them below.
            reason = frame.error().is(ErrorKind::UnexpectedEof) ? "closed" : frame.error().full();
            break;
        }
        if (!dispatch(*frame)) {
            reason = "ended";
            break;
        }
    }
    if (!running_) reason = "stopped";
    // Taken as the connection ends: tearing the media down below may take a while.
    EventFields ended{{"reason", reason}};
    // Zero stands for no stall. The value is a raw count of steady_clock ticks, so it has to be
    // turned back through that same clock's duration before subtracting. Only the Stall fault sets
    // it; Oversize silences the phone without adding this field.
    if (const auto since = stalled_at_.load(); since != 0) {
        const auto stalled = std::chrono::steady_clock::now() - std::chrono::steady_clock::time_point(
                                                                    std::chrono::steady_clock::duration(since));
        ended.emplace_back("stalled-ms",
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(stalled).count()));
    }
    // Flags down and connection closed before the joins: the loops end only on seeing a flag or a
    // failed write. They look again after waits of 100 ms for media and 50 ms for pings, which
    // keeps the joins short.
    running_ = false;
    audio_wanted_ = false;
    connection_->close();
    for (auto* thread : {&video_thread_, &audio_thread_, &ping_thread_})
        if (thread->joinable()) thread->join();
    // Only after the join, since send_video() uses the source without checking that it is there.
    video_.reset();
    print_event("disconnected", ended);
    return reason;
}

// Returns false to end the session. An unreadable pairing record or Hello does that; an unreadable
// Control is only reported, and a frame type without a case here is printed and passed over.
bool PhoneSession::dispatch(const link::Frame& frame) {
    switch (static_cast<FrameType>(frame.type)) {
    case FrameType::PairRequest: {
        auto request = link::read_record<link::PairRequest>(frame.payload);
        if (!request) {
            print_event("bad-record", {{"type", "pair-request"}, {"error", request.error().full()}});
            return false;
        }
        answer_pairing(*request);
        return true;
    }
    case FrameType::PairResult: {
        auto result = link::read_record<link::PairResult>(frame.payload);
        if (!result) {
            print_event("bad-record", {{"type", "pair-result"}, {"error", result.error().full()}});
            return false;
        }
        print_event("pair-result", {{"accepted", bool_text(result->accepted)}, {"reason", result->reason.value_or("")}});
        return true;
    }
    case FrameType::Hello: {
        auto hello = link::read_record<link::Hello>(frame.payload);
        if (!hello) {
            print_event("bad-record", {{"type", "hello"}, {"error", hello.error().full()}});
            return false;
        }
        print_event("hello", {{"protocol", std::to_string(hello->protocol)},
                              {"name", hello->name},
                              {"app", hello->app},
                              {"version", hello->app_version},
                              {"platform", hello->platform},
                              {"json", payload_text(frame.payload)}});
        // Leaves introduced_ false and keeps reading, so every further Hello gets the same answer
        // and no media ever starts.
        if (options_.unpaired) {
            send_record(FrameType::ErrorMsg, link::ErrorMsg{"not_paired", "this phone doesn't know this computer"});
            print_event("sent-not-paired");
            return true;
        }
        // A repeated Hello must not introduce the phone again: assigning to a video thread that is
        // still joinable would terminate the program.
        if (!introduced_) introduce();
        return true;
    }
    case FrameType::Control: {
        auto control = link::read_record<link::Control>(frame.payload);
        if (!control) {
            print_event("bad-record", {{"type", "control"}, {"error", control.error().full()}});
            return true;
        }
        print_event("control", {{"json", payload_text(frame.payload)}});
        apply_control(*control);
        return true;
    }
    case FrameType::KeyframeRequest:
        print_event("keyframe-request", {{"size", std::to_string(frame.payload.size())}});
        // Set before the source is asked, or the key frame could pass send_video() before the flag
        // is up and go unreported. Before the introduction there is no source yet; the flag then
        // stays up and the first key frame sent answers it.
        keyframe_wanted_ = true;
        if (video_) video_->request_keyframe();
        return true;
    case FrameType::Ping:
        print_event("ping", {{"payload", payload_text(frame.payload)}});
        send(FrameType::Pong, payload_text(frame.payload));
        return true;
    case FrameType::Pong: {
        std::string payload = payload_text(frame.payload);
        // The lock is needed because send_pings() writes this value from its own thread.
        auto outstanding = outstanding_ping_.lock();
        bool matched = *outstanding == payload;
        // Clearing it makes a second Pong with the same payload count as unmatched.
        if (matched) outstanding->reset();
        print_event("pong", {{"payload", payload}, {"matched", bool_text(matched)}});
        return true;
    }
    case FrameType::ErrorMsg: {
        auto error = link::read_record<link::ErrorMsg>(frame.payload);
        // An unreadable record still gives an event, with empty code and message and the raw text
        // under "json".
        print_event("error-msg", {{"code", error ? error->code : ""},
                                  {"message", error ? error->message : ""},
                                  {"json", payload_text(frame.payload)}});
        return true;
    }
    default:
        print_event("frame", {{"type", std::to_string(frame.type)}, {"size", std::to_string(frame.payload.size())}});
        return true;
    }
}

// Answers in one of two ways. For "qr" the phone sends a proof made from the offer's secret and
// leaves the verdict to the receiver's PairResult; for "code" the phone itself gives the verdict.
// Both bind the two fingerprints, so without one from the computer the request is refused first.
void PhoneSession::answer_pairing(const link::PairRequest& request) {
    print_event("pair-request", {{"mode", request.mode}, {"name", request.name}});
    const auto& computer = connection_->peer().fingerprint;
    auto refuse = [&](const std::string& reason) {
        send_record(FrameType::PairResult, link::PairResult{false, reason});
        print_event("pair-answer", {{"accepted", "false"}, {"reason", reason}});
    };
    if (!computer) return refuse("wrong_computer");

    if (request.mode == "qr") {
        if (!options_.pair_secret) return refuse("no_code");
        std::string proof =
            base64url_encode(link::pairing_proof(*options_.pair_secret, identity_.fingerprint, *computer));
        send_record(FrameType::PairProof, link::PairProof{proof});
        print_event("pair-proof-sent", {{"proof", proof}});
        return;
    }
    if (request.mode != "code") return refuse("unsupported_mode");

    // Printed ahead of the answer, so that a test answering by hand can compare the code before it
    // types.
    print_event("pair-code", {{"code", link::pairing_code(*computer, identity_.fingerprint)}});
    CodeAnswer answer = options_.code_answer;
    if (answer == CodeAnswer::Ask) {
        // Blocks the thread that reads frames: nothing else from the receiver is handled until a
        // line is typed, the input ends or the phone is stopped.
        auto typed = read_typed_line(stop_fd_);
        if (!typed) return;
        // Any line other than "accept" or "never" refuses, an empty one included.
        answer = *typed == "accept" ? CodeAnswer::Accept : *typed == "never" ? CodeAnswer::Never : CodeAnswer::Refuse;
    }
    if (answer == CodeAnswer::Never) return;
    if (answer == CodeAnswer::Refuse) return refuse("declined");
    send_record(FrameType::PairResult, link::PairResult{true, std::nullopt});
    print_event("pair-answer", {{"accepted", "true"}});
}

// Sends the records in the order Hello, Capabilities, State, StreamFormat, and starts the media
// only after them, so that no video frame overtakes its format unless that is the fault asked for.
void PhoneSession::introduce() {
    introduced_ = true;
    link::Hello hello = phone_hello(options_);
    send_record(FrameType::Hello, hello);
    if (hello.protocol != link::protocol_version) {
        print_event("sent-hello", {{"protocol", std::to_string(hello.protocol)}});
        return;  // a phone of another protocol says no more until the receiver answers
    }
    send_record(FrameType::Capabilities, phone_capabilities(options_));
    // The temporary guard lives to the end of the statement, so the state stays locked during the
    // send.
    send_record(FrameType::State, *state_.lock());
    // For this fault the format is held back here and sent by commit_fault(), after the video
    // frames that precede the fault.
    if (options_.fault != Fault::VideoBeforeFormat) {
        send_record(FrameType::StreamFormat, stream_format(options_));
        print_event("stream-format", {{"json", link::write_record(stream_format(options_))}});
    }
    auto video = VideoSource::start(options_.video);
    if (!video) {
        print_event("media-error", {{"error", video.error().full()}});
        // Brings running_ down, so run() leaves its loop once dispatch() returns.
        stop();
        return;
    }
    // Must be filled before the thread starts, because send_video() dereferences it at once.
    video_.emplace(std::move(*video));
    video_thread_ = std::thread([this] { send_video(); });
    // Only now: a ping during pairing or amid the introduction would break the receiver's order.
    if (options_.ping_interval_ms > 0) ping_thread_ = std::thread([this] { send_pings(); });
}

// Fields missing from the Control keep their values, and the receiver gets the whole resulting
// State back, not just the changes. Apart from sound, only this reported state changes; the
// running video source is not touched.
void PhoneSession::apply_control(const link::Control& control) {
    bool audio = false;
    std::string state_json;
    {
        auto state = state_.lock();
        if (control.camera) state->camera = *control.camera;
        if (control.width) state->width = *control.width;
        if (control.height) state->height = *control.height;
        if (control.fps) state->fps = *control.fps;
        if (control.codec) state->codec = *control.codec;
        if (control.bitrate) state->bitrate = *control.bitrate;
        if (control.zoom) state->zoom = *control.zoom;
        if (control.torch) state->torch = *control.torch;
        if (control.stabilization) state->stabilization = *control.stabilization;
        if (control.mirror) state->mirror = *control.mirror;
        // Without a microphone the phone cannot send sound, whatever it is asked.
        if (control.audio) state->audio = *control.audio && options_.audio;
        audio = state->audio;
        // Turned into text under the lock but sent after it is released, so a slow write does not
        // hold the state.
        state_json = link::write_record(*state);
    }
    send(FrameType::State, state_json);
    print_event("state-sent", {{"json", state_json}});
    if (audio)
        start_audio();
    else
        stop_audio();
}

void PhoneSession::start_audio() {
    // Each Control that leaves audio on comes through here, even one that only changes the zoom;
    // the exchange lets just the first start a thread.
    if (audio_wanted_.exchange(true)) return;
    if (audio_thread_.joinable()) audio_thread_.join();
    audio_thread_ = std::thread([this] { send_audio(); });
}

void PhoneSession::stop_audio() {
    // The flag goes down before the join, as it is what ends the loop in send_audio().
    if (!audio_wanted_.exchange(false)) return;
    if (audio_thread_.joinable()) audio_thread_.join();
}

// Runs on the video thread, between two frames. It changes the caller's time stamp offset or tells
// it to stop sending; faults that silence the whole phone set stalled_, which the audio and ping
// threads check as well.
void PhoneSession::commit_fault(std::uint64_t& timestamp_offset, bool& stop_sending) {
    switch (options_.fault) {
    case Fault::Stall:
        stalled_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
        stalled_ = true;
        break;
    case Fault::Drop:
        connection_->drop();
        stop_sending = true;
        break;
    case Fault::UnknownType: {
        constexpr std::uint8_t junk[] = {'j', 'u', 'n', 'k'};
        (void)link::write_frame(*connection_, kUnknownFrameType, junk);
        break;
    }
    case Fault::Oversize: {
        // A header that claims one byte more than any reader accepts; the stream is out of step after it.
        std::uint32_t length = link::max_payload_size + 1;
        // One type byte, then the length in four bytes, highest first. With a limit of 16 MiB the
        // length is 16777217, written as 01 00 00 01.
        std::uint8_t header[5] = {static_cast<std::uint8_t>(FrameType::VideoFrame),
                                  static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
        (void)connection_->write_all(header);
        // Whatever followed would be taken as part of the announced payload, so the other threads
        // have to fall silent too.
        stalled_ = true;
        break;
    }
    case Fault::BadJson:
        (void)link::write_frame(*connection_, FrameType::State, std::string_view(R"({"camera":"back","width":)"));
        break;
    case Fault::JumpTimestamps:
        // Stays in the offset for all later frames: a unit at 1000000 us goes out as 3601000000.
        // Audio time stamps are not shifted.
        timestamp_offset += kTimestampJumpUs;
        break;
    case Fault::VideoBeforeFormat:
        send_record(FrameType::StreamFormat, stream_format(options_));
        print_event("stream-format", {{"json", link::write_record(stream_format(options_))}});
        break;
    case Fault::None:
    case Fault::Protocol3:
        break;
    }
    // Reported once done, so a test that sees the line sees the fault in force.
    print_event("fault", {{"kind", fault_name(options_.fault)}});
}

void PhoneSession::send_video() {
    std::uint64_t sent = 0, offset = 0;
    bool stop_sending = false;
    std::string typed;
    // Protocol3 is left out because it has its effect in the Hello, not at a frame.
    bool fault_at_frames = options_.fault != Fault::None && options_.fault != Fault::Protocol3;
    while (running_ && !stop_sending) {
        auto unit = video_->next(100ms);
        if (!unit) {
            // No unit means either that nothing came in time or that the source failed. Only a
            // failure stops the session, and the loop then ends on its own condition.
            if (auto error = video_->error()) {
                print_event("media-error", {{"error", *error}});
                stop();
            }
            continue;
        }
        // Units are still taken from the source during a stall, then thrown away.
        if (stalled_) continue;
        if (fault_at_frames &&
            (options_.fault_on_request ? fault_requested(typed) : sent == options_.fault_after)) {
            // Lowered first, so the fault is committed once in a session.
            fault_at_frames = false;
            commit_fault(offset, stop_sending);
            // The unit in hand is dropped when the fault silences the phone; after the other
            // faults it is still sent, already with the new offset.
            if (stop_sending || stalled_) continue;
        }
        std::uint64_t timestamp = unit->pts_us + offset;
        auto payload = link::video_frame_payload(unit->key ? 0x01 : 0x00, timestamp, unit->bytes);
        if (!link::write_frame(*connection_, FrameType::VideoFrame, payload)) break;
        if (sent == 0) print_event("streaming", {{"codec", codec_wire_name(options_.video.codec)}});
        // The key test comes first, so that an ordinary frame does not clear the request. The
        // event follows the write, so it tells of a frame that was really written.
        if (unit->key && keyframe_wanted_.exchange(false))
            print_event("keyframe-sent", {{"timestamp", std::to_string(timestamp)}});
        ++sent;
    }
}

void PhoneSession::send_audio() {
    auto source = AudioSource::start();
    if (!source) {
        print_event("media-error", {{"error", source.error().full()}});
        return;
    }
    // Goes out at each start of the sound, ahead of its first chunk.
    if (!send_record(FrameType::AudioFormat, link::AudioFormat{"pcm_s16le", 48000, 1})) return;
    bool first = true;
    while (running_ && audio_wanted_) {
        auto piece = source->next(100ms);
        // As with video, pieces that come during a stall are discarded.
        if (!piece || stalled_) continue;
        auto payload = link::audio_chunk_payload(piece->pts_us, piece->samples);
        if (!link::write_frame(*connection_, FrameType::AudioChunk, payload)) break;
        if (first) print_event("audio-started", {{"bytes", std::to_string(piece->samples.size())}});
        first = false;
    }
}

void PhoneSession::send_pings() {
    std::uint64_t count = 0;
    auto interval = std::chrono::milliseconds(options_.ping_interval_ms);
    auto next = std::chrono::steady_clock::now() + interval;
    while (running_) {
        // Sleeps at most 50 ms at a time, so that a long interval does not delay the end of the
        // session. If the due time has already passed, the negative duration returns at once.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(50ms, next - std::chrono::steady_clock::now()));
        if (std::chrono::steady_clock::now() < next) continue;
        // Counted from the due time, not from now, so lateness does not add up: with an interval
        // of 1000 ms, a ping sent at 1030 is still followed by one due at 2000.
        next += interval;
        if (stalled_) continue;
        // Not JSON on purpose: the receiver must echo it unread.
        std::string payload = "phone ping " + std::to_string(++count);
        *outstanding_ping_.lock() = payload;
        if (!send(FrameType::Ping, payload)) break;
    }
}

}  // namespace quorvel::phone
