/*
 * Runs a connected phone's session: reads frames one after another on the calling thread and acts
 * on each until something ends it. run_session opens the media sink and hands it to session_loop,
 * which sends video and audio to the sink and the other records to the handlers. The handlers keep
 * the phone's latest records in session.info, locked just for each assignment, so other threads
 * can read them. There is no successful end: each way out is an Error saying why the session
 * stopped.
 */
#include "link/session_loop.hpp"

#include <algorithm>

#include "link/fingerprint.hpp"
#include "storage/logging.hpp"
#include "link/paired_store.hpp"
#include "link/peer_text.hpp"
#include "link/protocol_constants.hpp"
#include "link/wire.hpp"

namespace quorvel::link {
namespace {

constexpr std::string_view session_target = "quorvel_receiver::session";

struct LoopState {
    // Set once the request for audio has been sent, so later Capabilities records don't repeat it.
    bool microphone_requested = false;
};

Error read_failure(const Error& error) {
    // The end of the stream and a time-out are the ordinary ways to lose a phone and get plain
    // words; other errors pass through unchanged.
    if (error.is(ErrorKind::UnexpectedEof)) return Error("phone disconnected");
    if (error.is(ErrorKind::TimedOut)) return Error("phone stopped responding");
    return error;
}

// After our own close every write fails; the close, not the write, ended the session.
Error write_failure(const Session& session, const Error& error) {
    if (session.connection->closed_locally()) return Error("phone disconnected");
    return error;
}

// The stored name and id follow what the phone says of itself; the file is
// written only when something changed.
void keep_store_current(const Session& session, const ConnectRequest& request, const Hello& hello) {
    // Uses update and not add, so a phone the user has forgotten in the meantime isn't put back by
    // its own Hello.
    request.identity->paired_store->update(session.connection->phone_fingerprint(), hello.name, hello.id);
}

// Returns an error when the Hello ends the session.
std::optional<Error> handle_hello(Session& session, const ConnectRequest& request, const Hello& hello) {
    // Comes first, so a phone with another protocol version is neither updated in the store nor
    // reported as connected. The ErrorMsg is a courtesy: the session ends even if it can't be
    // sent.
    if (hello.protocol != protocol_version) {
        (void)send_json(*session.connection, FrameType::ErrorMsg,
                        to_json_value(ErrorMsg{"version", "unsupported protocol version"}));
        return Error::format("phone speaks protocol v{}, we speak v{}", hello.protocol, protocol_version);
    }
    log_target(session_target)
        ->info("connected to {} ({} {})", peer_text(hello.name), peer_text(hello.app), peer_text(hello.app_version));
    keep_store_current(session, request, hello);
    // Runs before the Hello is put into session.info and without its lock held, so the callback
    // may read the info itself but won't find this Hello there yet.
    if (request.on_connected) request.on_connected(hello);
    session.info.lock()->hello = hello;
    return std::nullopt;
}

std::optional<Error> handle_capabilities(Session& session, const ConnectRequest& request, LoopState& state,
                                         Capabilities capabilities) {
    auto log = log_target(session_target);
    // The list of names is built only when the line will be logged.
    if (log->should_log(spdlog::level::info)) {
        std::string names;
        for (const Camera& camera : capabilities.cameras) {
            if (!names.empty()) names += ", ";
            names += peer_text(camera.name);
        }
        log->info("cameras: {}  (type `lens` to switch)", names);
    }
    // Audio is requested when the caller has a microphone and wants it and the phone offers audio.
    // The flag is set only after a successful send, and a phone that first offers audio in a later
    // Capabilities is still asked then.
    if (request.microphone && request.want_microphone && capabilities.audio && !state.microphone_requested) {
        Control control;
        control.audio = true;
        if (auto sent = send_control(*session.connection, control); !sent) return write_failure(session, sent.error());
        state.microphone_requested = true;
    }
    // Moved last, because the steps above still read the cameras and the audio field.
    session.info.lock()->capabilities = std::move(capabilities);
    return std::nullopt;
}

void handle_state(Session& session, State state) {
    auto log = log_target(session_target);
    // Inside this branch the text equals one of the two words, so it can be logged without
    // peer_text.
    if (state.thermal == "serious" || state.thermal == "critical")
        log->warn("phone is {} hot; consider lowering resolution or fps", state.thermal);
    if (log->should_log(spdlog::level::debug)) log->debug("state: {}", debug_text(state));
    session.info.lock()->state = std::move(state);
}

void handle_pong(Session& session, std::span<const std::uint8_t> payload) {
    const auto sent_at = read_pong_time(payload);
    // A Pong without a readable time is ignored; the session goes on and the last round trip
    // stays.
    if (!sent_at) return;
    const std::uint64_t elapsed = session.elapsed_us();
    // Both times are microseconds since the session's start. Sent at 5000 and back at 7500 gives
    // 2500, stored as 2.5 ms; a time later than now counts as 0, where the unsigned subtraction
    // would wrap to a huge value.
    const std::uint64_t round_trip = *sent_at > elapsed ? 0 : elapsed - *sent_at;
    session.info.lock()->round_trip_ms = static_cast<double>(round_trip) / 1000.0;
}

Error handle_error_message(Session& session, const ConnectRequest& request, const ErrorMsg& error) {
    if (error.code == "not_paired") {
        // The phone no longer knows this computer, so its entry goes here too; otherwise the store
        // would go on calling it paired.
        request.identity->paired_store->remove(session.connection->phone_fingerprint());
        return not_paired_error();
    }
    return Error::format("phone error ({}): {}", peer_text(error.code), peer_text(error.message));
}

template <typename Record>
Result<Record> parse(const Frame& frame) {
    return read_record<Record>(frame.payload);
}

// A record that doesn't parse ends the session, except for a Pong. Handlers that return an
// optional Error end it only when that holds one, while a phone's ErrorMsg always does.
Error session_loop(ByteReader& reader, Session& session, MediaSink& media, const ConnectRequest& request) {
    LoopState state;
    for (;;) {
        auto frame = read_frame(reader);
        if (!frame) return read_failure(frame.error());
        // The type byte comes from the phone and may match no enumerator; such a value falls to
        // the default branch and is skipped.
        switch (static_cast<FrameType>(frame->type)) {
            case FrameType::Hello: {
                auto hello = parse<Hello>(*frame);
                if (!hello) return hello.error();
                if (auto ended = handle_hello(session, request, *hello)) return *ended;
                break;
            }
            case FrameType::Capabilities: {
                auto capabilities = parse<Capabilities>(*frame);
                if (!capabilities) return capabilities.error();
                if (auto ended = handle_capabilities(session, request, state, std::move(*capabilities))) return *ended;
                break;
            }
            case FrameType::State: {
                auto phone_state = parse<State>(*frame);
                if (!phone_state) return phone_state.error();
                handle_state(session, std::move(*phone_state));
                break;
            }
            case FrameType::StreamFormat: {
                auto format = parse<StreamFormat>(*frame);
                if (!format) return format.error();
                // A failing video format or frame ends the session; the audio calls below report
                // no result, so nothing they do can end it here.
                if (auto handled = media.on_stream_format(*format); !handled) return handled.error();
                break;
            }
            case FrameType::VideoFrame:
                if (auto handled = media.on_video_frame(frame->payload); !handled) return handled.error();
                break;
            case FrameType::AudioFormat: {
                auto format = parse<AudioFormat>(*frame);
                if (!format) return format.error();
                media.on_audio_format(*format);
                break;
            }
            case FrameType::AudioChunk:
                media.on_audio_chunk(frame->payload);
                break;
            case FrameType::Ping:
                // The payload goes back unchanged, just as handle_pong relies on getting this
                // side's own time back from the phone.
                if (auto echoed = write_frame(*session.connection, FrameType::Pong, frame->payload); !echoed)
                    return write_failure(session, echoed.error());
                break;
            case FrameType::Pong:
                handle_pong(session, frame->payload);
                break;
            case FrameType::ErrorMsg: {
                auto error = parse<ErrorMsg>(*frame);
                if (!error) return error.error();
                return handle_error_message(session, request, *error);
            }
            default:
                // Frames only the receiver sends, pairing frames and unknown types.
                break;
        }
    }
}

}  // namespace

Error run_session(std::unique_ptr<ByteReader> reader, const std::shared_ptr<Session>& session, SessionMedia& media,
                  const ConnectRequest& request) {
    auto sink = media.open(session, request);
    // The reason is kept while the sink and then the reader are released, so both are let go
    // before the caller learns that the session is over.
    Error ended = session_loop(*reader, *session, *sink, request);
    sink.reset();
    reader.reset();
    return ended;
}

}  // namespace quorvel::link
