#pragma once
// Where the session loop hands the phone's media: the stream formats, video
// frames, audio formats and audio chunks it reads, in order, on its own
// thread. The media side (decoder and recording) implements these.
//
// SessionMedia belongs to the program (it holds the output every decoder
// feeds) and opens one MediaSink per run of the session loop; the loop
// releases that sink when it ends, before its reader. A sink keeps the
// session's media records and counters itself (`info.stream_format` once a
// decoder could be built, `info.audio_format`, `frames_received`,
// `frames_skipped`, `video_bytes`, `audio_chunks`, `last_skip`) and asks the
// phone for a key frame with request_keyframe on the session's connection.

#include <cstdint>
#include <memory>
#include <span>

#include "core/error.hpp"
#include "link/connection.hpp"
#include "link/messages.hpp"

namespace quorvel::link {

struct Session;
struct ConnectRequest;

class MediaSink {
public:
    virtual ~MediaSink() = default;
    // An error ends the session (a decoder that cannot be built, a key-frame
    // request that cannot be written).
    virtual Result<void> on_stream_format(const StreamFormat& format) = 0;
    // The raw VideoFrame payload, whatever its length.
    virtual Result<void> on_video_frame(std::span<const std::uint8_t> payload) = 0;
    virtual void on_audio_format(const AudioFormat& format) = 0;
    // The raw AudioChunk payload, whatever its length.
    virtual void on_audio_chunk(std::span<const std::uint8_t> payload) = 0;
};

class SessionMedia {
public:
    virtual ~SessionMedia() = default;
    // A new sink for one session; `request` outlives it.
    virtual std::unique_ptr<MediaSink> open(std::shared_ptr<Session> session, const ConnectRequest& request) = 0;
};

// A KeyframeRequest: type 18 with an empty payload.
Result<void> request_keyframe(Connection& connection);

}  // namespace quorvel::link
