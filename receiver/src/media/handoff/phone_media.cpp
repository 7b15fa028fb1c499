/*
 * PhoneMedia joins a session to real decoding: open() builds a MediaHandoff, whose factory wraps a
 * new VideoDecoder in an adapter for each stream format. All these decoders share the one output.
 */
#include "media/handoff/phone_media.hpp"

#include <utility>

#include <gst/gst.h>

#include "link/session.hpp"
#include "media/video/video_decoder.hpp"

namespace quorvel::media {
namespace {

class PipelineDecoder final : public HandoffDecoder {
public:
    explicit PipelineDecoder(VideoDecoder decoder) : decoder_(std::move(decoder)) {}

    Result<void> push(std::span<const std::uint8_t> access_unit, std::uint64_t timestamp_us,
                      bool key_frame) override {
        return decoder_.push(access_unit, timestamp_us, key_frame);
    }

    std::optional<std::uint64_t> queued() const override {
        // Without a level to report the answer is empty rather than 0; the hand-off treats both as
        // no backlog.
        if (!decoder_.reports_level()) return std::nullopt;
        // g_object_get writes through the pointer with the property's own 64-bit type, so the
        // variable must be a guint64.
        guint64 level = 0;
        g_object_get(decoder_.appsrc(), "current-level-buffers", &level, nullptr);
        return level;
    }

    std::size_t queue_limit() const override { return decoder_.queue_limit(); }

private:
    VideoDecoder decoder_;
};

}  // namespace

DecoderFactory pipeline_decoders(std::shared_ptr<OutputSink> output, bool hw_decode) {
    // The lambda keeps its own reference to the output, so the factory can be called again for
    // each rebuild.
    return [output = std::move(output), hw_decode](const link::StreamFormat& format)
               -> Result<std::unique_ptr<HandoffDecoder>> {
        auto decoder = VideoDecoder::create(format, output, hw_decode);
        if (!decoder) return fail(decoder.error());
        return std::make_unique<PipelineDecoder>(std::move(*decoder));
    };
}

PhoneMedia::PhoneMedia(std::shared_ptr<OutputSink> output, Clock& clock)
    : output_(std::move(output)), clock_(clock) {}

std::unique_ptr<link::MediaSink> PhoneMedia::open(std::shared_ptr<link::Session> session,
                                                  const link::ConnectRequest& request) {
    // Copied out first because `session` is moved away in the call below. The key frame requester
    // then holds the connection and not the whole session.
    auto connection = session->connection;
    return std::make_unique<MediaHandoff>(
        std::move(session), request.recorder, pipeline_decoders(output_, request.hw_decode),
        [connection = std::move(connection)] { return link::request_keyframe(*connection); }, clock_);
}

}  // namespace quorvel::media
