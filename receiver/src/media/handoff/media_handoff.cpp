/*
 * Video payloads are parsed, counted, offered to a running recording and then weighed against the
 * decoder's queue before they are pushed. A new stream format, a queue that is too far behind and
 * a failed push each replace the decoder and put the hand-off back to waiting for a key frame. The
 * last two rebuild from the format kept in the session, so on_stream_format has to have stored one
 * first. Sound bypasses the decoder: its chunks go to the recorder, gated by the audio format last
 * stored in the session.
 */
#include "media/handoff/media_handoff.hpp"

#include <utility>


#include "link/wire.hpp"
#include "storage/logging.hpp"

namespace quorvel::media {
namespace {


// Looked up at each use: the warnings are rare, and the logger of the target
// may be replaced after the first one (a log capture).
std::shared_ptr<spdlog::logger> log() { return log_target("quorvel_receiver::session"); }

}  // namespace

// Rotation and mirror count as much as size: a change from rotation 0 to 90 with the same codec,
// width and height still gives false, and on_stream_format then stops the recording.
bool same_recorded_stream(const link::StreamFormat& recorded, const link::StreamFormat& next) {
    return recorded.codec == next.codec && recorded.width == next.width && recorded.height == next.height &&
           recorded.rotation == next.rotation && recorded.mirror == next.mirror;
}

bool is_usable_audio(const link::AudioFormat& format) {
    return format.codec == "pcm_s16le" && format.sample_rate == 48'000 && format.channels == 1;
}

MediaHandoff::MediaHandoff(std::shared_ptr<link::Session> session, std::shared_ptr<Recorder> recorder,
                           DecoderFactory make_decoder, KeyframeRequester request_keyframe, Clock& clock)
    : session_(std::move(session)),
      recorder_(std::move(recorder)),
      make_decoder_(std::move(make_decoder)),
      request_keyframe_(std::move(request_keyframe)),
      clock_(clock) {}

Result<void> MediaHandoff::on_stream_format(const link::StreamFormat& format) {
    if (recorder_) {
        bool changed = false;
        {
            // The inner block gives the recorder's lock back before stop() is called on that same
            // recorder. The format is compared under the lock because the recording is read
            // through it.
            auto recording = recorder_->recording.lock();
            changed = recording->has_value() && !same_recorded_stream((*recording)->format, format);
        }
        if (changed) recorder_->stop("the video format changed");
    }

    decoder_.reset();  // the old pipeline goes before the new one is built
    auto built = make_decoder_(format);
    if (!built) return fail(built.error());
    decoder_ = std::move(*built);
    // Stored only after a successful build; current_format() reads it back when skip_ahead or
    // resync_after needs another decoder.
    session_->info.lock()->stream_format = format;

    awaiting_keyframe_ = true;
    backlog_since_.reset();
    return {};
}

Result<void> MediaHandoff::on_video_frame(std::span<const std::uint8_t> payload) {
    const auto frame = link::parse_video_frame(payload);
    // A payload that does not parse is dropped without an error and before any counter changes, so
    // the session goes on.
    if (!frame) return {};
    session_->video_bytes += frame->access_unit.size();

    // The recording gets the frame before the decoder's checks, so frames skipped for the live
    // picture are still offered to it.
    if (recorder_) {
        auto recording = recorder_->recording.lock();
        if (recording->has_value())
            (*recording)->push_video(frame->is_keyframe(), frame->timestamp, frame->access_unit);
    }
    if (!decoder_) return {};

    // A decoder that cannot tell its level counts as empty, and level 0 is never above the limit,
    // so it is not restarted for a backlog.
    const std::uint64_t level = decoder_->queued().value_or(0);
    if (should_skip_ahead(level)) return skip_ahead(level);

    if (awaiting_keyframe_ && !frame->is_keyframe()) {
        session_->frames_skipped += 1;
        return {};
    }
    session_->frames_received += 1;
    if (auto pushed = decoder_->push(frame->access_unit, frame->timestamp, frame->is_keyframe()); !pushed)
        return resync_after(pushed.error());
    awaiting_keyframe_ = false;
    return {};
}

// With a limit of 8, level 8 clears the timer, level 9 starts it and level 64 (8 * 8) skips at
// once. Staying at 9 skips on the first frame that arrives 750 ms or more after the timer started;
// one frame seen at 8 or below starts the wait afresh.
bool MediaHandoff::should_skip_ahead(std::uint64_t level) {
    const std::uint64_t limit = decoder_->queue_limit();
    if (level <= limit) {
        backlog_since_.reset();
        return false;
    }
    const Clock::SteadyTime now = clock_.now();
    // On the first frame over the limit `since` equals `now`, so the elapsed time is zero and only
    // a burst can trigger.
    const Clock::SteadyTime since = backlog_since_.value_or(now);
    if (level >= backlog_burst_factor * limit || now - since >= backlog_patience) return true;
    backlog_since_ = since;
    return false;
}

Result<void> MediaHandoff::skip_ahead(std::uint64_t level) {
    log()->warn("this computer can't decode the video fast enough ({} frames behind); skipping ahead", level);
    *session_->last_skip.lock() = clock_.now();
    // With 12 frames queued this adds 13: the queue is thrown away with the decoder, and the
    // current frame is not pushed.
    session_->frames_skipped += level + 1;  // the queued frames and this one

    const auto format = current_format();
    decoder_.reset();
    decoder_ = rebuild(format);
    if (auto sent = request_keyframe_(); !sent) return fail(sent.error());

    awaiting_keyframe_ = true;
    backlog_since_.reset();
    return {};
}

Result<void> MediaHandoff::resync_after(const Error& error) {
    awaiting_keyframe_ = true;
    log()->warn("decode error: {}; resyncing", error.full());
    auto replacement = rebuild(current_format());
    decoder_ = std::move(replacement);  // the old one goes after the new one is built
    if (auto sent = request_keyframe_(); !sent) return fail(sent.error());
    backlog_since_.reset();
    return {};
}

std::optional<link::StreamFormat> MediaHandoff::current_format() {
    return session_->info.lock()->stream_format;
}

// A factory error ends here as a null decoder instead of reaching the caller, so a failed rebuild
// does not by itself end the session.
std::unique_ptr<HandoffDecoder> MediaHandoff::rebuild(const std::optional<link::StreamFormat>& format) {
    if (!format) return nullptr;
    auto built = make_decoder_(*format);
    return built ? std::move(*built) : nullptr;  // without a decoder video is only counted and recorded
}

void MediaHandoff::on_audio_format(const link::AudioFormat& format) {
    if (!is_usable_audio(format))
        log()->warn("phone sends audio as {}, which this version can't play", link::debug_text(format));
    // Stored even when unusable; on_audio_chunk checks the format again for each chunk.
    session_->info.lock()->audio_format = format;
}

void MediaHandoff::on_audio_chunk(std::span<const std::uint8_t> payload) {
    const auto chunk = link::parse_audio_chunk(payload);
    if (!chunk) return;
    session_->audio_chunks += 1;

    // The answer is copied out so that the session's info lock is released before the recorder's
    // lock is taken.
    bool usable = false;
    {
        auto info = session_->info.lock();
        usable = info->audio_format && is_usable_audio(*info->audio_format) && recorder_ != nullptr;
    }
    if (!usable) return;
    auto recording = recorder_->recording.lock();
    if (recording->has_value()) (*recording)->push_audio_chunk(chunk->timestamp, chunk->samples);
}

}  // namespace quorvel::media
