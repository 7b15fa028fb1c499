#pragma once
// The session's media hand-off: moves the phone's stream formats, video and
// sound from the session loop into a decoder and into a running recording,
// all on the session loop's thread.
//
// One decoder is built per stream format. Only key frames reach a decoder
// until it has accepted one, so decoding always starts clean. A decoder whose
// input queue stays above its limit (for 750 ms, or by 8 times at once) is
// rebuilt and the phone is asked for a key frame: the live picture never lags
// behind by a growing backlog. A decode error resynchronises the same way.
// The hand-off never holds two locks at once, and holds the recorder's lock
// only for one frame's or chunk's push.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "link/media_sink.hpp"
#include "link/messages.hpp"
#include "link/session.hpp"
#include "media/capture/recorder.hpp"

namespace quorvel::media {

// What the hand-off needs of a decoder pipeline.
class HandoffDecoder {
public:
    virtual ~HandoffDecoder() = default;
    virtual Result<void> push(std::span<const std::uint8_t> access_unit, std::uint64_t timestamp_us,
                              bool key_frame) = 0;
    // Access units waiting in front of the decoder; nothing when it cannot tell.
    virtual std::optional<std::uint64_t> queued() const = 0;
    // The queue length above which the decoder counts as falling behind.
    virtual std::size_t queue_limit() const = 0;
};

using DecoderFactory = std::function<Result<std::unique_ptr<HandoffDecoder>>(const link::StreamFormat&)>;
// Sends the phone a KeyframeRequest.
using KeyframeRequester = std::function<Result<void>()>;

// A queue above the limit for this long makes the decoder skip ahead.
inline constexpr std::chrono::milliseconds backlog_patience{750};
// A queue this many times the limit makes it skip ahead at once.
inline constexpr std::uint64_t backlog_burst_factor = 8;

class MediaHandoff final : public link::MediaSink {
public:
    // `recorder` may be null (no recording can run); `clock` must outlive the hand-off.
    MediaHandoff(std::shared_ptr<link::Session> session, std::shared_ptr<Recorder> recorder,
                 DecoderFactory make_decoder, KeyframeRequester request_keyframe, Clock& clock);

    Result<void> on_stream_format(const link::StreamFormat& format) override;
    Result<void> on_video_frame(std::span<const std::uint8_t> payload) override;
    void on_audio_format(const link::AudioFormat& format) override;
    void on_audio_chunk(std::span<const std::uint8_t> payload) override;

    bool has_decoder() const { return decoder_ != nullptr; }

private:
    // Whether the decoder has fallen far enough behind to restart it.
    bool should_skip_ahead(std::uint64_t level);
    Result<void> skip_ahead(std::uint64_t level);
    Result<void> resync_after(const Error& error);
    std::optional<link::StreamFormat> current_format();
    std::unique_ptr<HandoffDecoder> rebuild(const std::optional<link::StreamFormat>& format);

    std::shared_ptr<link::Session> session_;
    std::shared_ptr<Recorder> recorder_;
    DecoderFactory make_decoder_;
    KeyframeRequester request_keyframe_;
    Clock& clock_;

    std::unique_ptr<HandoffDecoder> decoder_;
    bool awaiting_keyframe_ = true;
    std::optional<Clock::SteadyTime> backlog_since_;
};

// Whether a recording started with `recorded` can go on with `next`: only a
// change of frame rate keeps it.
bool same_recorded_stream(const link::StreamFormat& recorded, const link::StreamFormat& next);

// The only phone sound this version can use: 16-bit PCM, 48 kHz, mono.
bool is_usable_audio(const link::AudioFormat& format);

}  // namespace quorvel::media
