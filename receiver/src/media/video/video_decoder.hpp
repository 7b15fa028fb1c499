#pragma once
// VideoDecoder: the decoder pipeline of one phone stream format.
//
// Access units go in through the appsrc "src"; each picture is decoded
// (hardware decoder when asked for and present, else software), turned and
// mirrored as the phone says, scaled with black borders to the output size,
// and handed as YUY2 to the decoded-frame path, which pushes it into the
// output. It is PLAYING from `create` until it is dropped; there is no pause
// or flush: a new stream format means a new decoder. The pipeline's appsink
// callback keeps the output alive for the pipeline's life. Used from one
// thread (the session loop); decoder errors surface on the next push.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "link/messages.hpp"
#include "media/gst_ptr.hpp"

namespace quorvel::media {

class OutputSink;

class VideoDecoder {
public:
    // Errors: "unsupported codec: {}", "building pipeline: {}", "not a
    // pipeline", "pipeline has no appsrc", "bad input caps", "decoder pipeline
    // has no appsink", "bad caps: {}", "pipeline has no bus", "starting decoder".
    // On failure nothing keeps running and the output handle is released.
    static Result<VideoDecoder> create(const link::StreamFormat& format, std::shared_ptr<OutputSink> output,
                                       bool hw_decode);

    VideoDecoder(VideoDecoder&&) noexcept = default;
    VideoDecoder& operator=(VideoDecoder&& other) noexcept;
    ~VideoDecoder();

    // One access unit with the phone's time stamp in µs. Errors: "decoder
    // rejected frame: {}" (the flow result's name), "frame time stamp out of
    // range", or the text of an error the pipeline posted.
    Result<void> push(std::span<const std::uint8_t> access_unit, std::uint64_t timestamp_us, bool key_frame);

    // The appsrc, whose queued buffers the session loop watches to skip ahead.
    GstElement* appsrc() const { return appsrc_.get(); }
    std::size_t queue_limit() const { return queue_limit_; }
    // Whether the appsrc reports "current-level-buffers".
    bool reports_level() const { return reports_level_; }

private:
    VideoDecoder(GstPipelinePtr pipeline, GstElementPtr appsrc, GstBusPtr bus, std::size_t queue_limit,
                 bool reports_level);
    void release();

    std::optional<std::uint64_t> ts_base_;
    GstPipelinePtr pipeline_;
    GstElementPtr appsrc_;
    GstBusPtr bus_;
    std::size_t queue_limit_;
    bool reports_level_;
};

}  // namespace quorvel::media
