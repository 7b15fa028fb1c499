/*
 * Builds a GStreamer pipeline for one stream format and then feeds it encoded frames. create picks
 * a codec and decoder element, parses a textual pipeline description, sets up its two named ends,
 * "src" and "sink", and starts it last, so caps and callbacks are in place before data flows. push
 * gives each access unit a presentation time and queues it on the appsrc. Decoded frames leave
 * separately, through the appsink callback, which touches no member of the decoder and works only
 * on its own handle to the output.
 */
#include "media/video/video_decoder.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include "core/thread.hpp"
#include "media/video/decoder_plan.hpp"
#include "media/video/frame_path.hpp"
#include "media/video/output_sink.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/pipeline_tuning.hpp"
#include "media/video/video_log.hpp"

namespace quorvel::media {
namespace {

// Passed to choose_decoder as its test for installed elements. A factory that is found comes back
// with a reference of its own, which must be dropped here or it leaks.
bool has_element_factory(std::string_view name) {
    GstElementFactory* factory = gst_element_factory_find(std::string(name).c_str());
    if (factory == nullptr) return false;
    gst_object_unref(factory);
    return true;
}

GstFlowReturn decoded_sample_trampoline(GstAppSink* appsink, gpointer output) {
    // Stays an error unless on_decoded_frame returns, so a guarded failure also stops the stream.
    GstFlowReturn flow = GST_FLOW_ERROR;
    // A broken rule ends this frame's streaming with an error instead of
    // unwinding through GStreamer.
    run_guarded([&] { flow = on_decoded_frame(*static_cast<std::shared_ptr<OutputSink>*>(output), appsink); });
    return flow;
}

// Destroy notify of the appsink callbacks: it deletes the heap-held shared_ptr, giving up one
// reference, and the output itself goes only if that was the last.
void delete_output_handle(gpointer output) { delete static_cast<std::shared_ptr<OutputSink>*>(output); }

}  // namespace

Result<VideoDecoder> VideoDecoder::create(const link::StreamFormat& format, std::shared_ptr<OutputSink> output,
                                          bool hw_decode) {
    auto codec = find_codec(format.codec);
    if (!codec) return fail(codec.error());
    const DecoderChoice decoder = choose_decoder(*codec, hw_decode, has_element_factory);
    if (decoder.warning) video_log()->warn("{}", *decoder.warning);
    const std::string_view flip = flip_method(format.rotation, format.mirror);

    auto pipeline = parse_pipeline(decoder_description(codec->parser, decoder.element, flip));
    if (!pipeline) return fail(pipeline.error());
    if (!GST_IS_PIPELINE(pipeline->get())) return fail("not a pipeline");
    tune_decoder(pipeline->get(), decoder_threads(format.width, format.height, format.fps));

    GstElementPtr appsrc(gst_bin_get_by_name(GST_BIN(pipeline->get()), "src"));
    if (!appsrc || !GST_IS_APP_SRC(appsrc.get())) return fail("pipeline has no appsrc");
    // Tells the parser that each buffer holds one whole access unit with start codes, so callers
    // of push must not split or join units.
    const std::string input_caps = fmt::format("{},stream-format=byte-stream,alignment=au", codec->media_type);
    GstCapsPtr caps(gst_caps_from_string(input_caps.c_str()));
    if (!caps) return fail("bad input caps");
    gst_app_src_set_caps(GST_APP_SRC(appsrc.get()), caps.get());

    GstElementPtr appsink(gst_bin_get_by_name(GST_BIN(pipeline->get()), "sink"));
    if (!appsink || !GST_IS_APP_SINK(appsink.get())) return fail("decoder pipeline has no appsink");
    auto output_caps = decoded_frame_caps(output->width(), output->height());
    if (!output_caps) return fail(output_caps.error());
    gst_app_sink_set_caps(GST_APP_SINK(appsink.get()), output_caps->get());
    release_samples_at_once(appsink.get());
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = decoded_sample_trampoline;
    // The appsink takes over this heap copy of the shared_ptr. The early returns below therefore
    // need no cleanup for it: it is freed when the appsink goes or its callbacks are replaced.
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink.get()), &callbacks,
                               new std::shared_ptr<OutputSink>(output), delete_output_handle);
    prepare_frames_before(appsink.get(), output);

    GstBusPtr bus(gst_element_get_bus(pipeline->get()));
    if (!bus) return fail("pipeline has no bus");
    // Only an outright failure counts here. The change to PLAYING may still be under way when the
    // call returns, and an error found later arrives on the bus, where push picks it up.
    if (gst_element_set_state(pipeline->get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail("starting decoder");
    video_log()->info("decoding {} {}x{} @ {} fps with {}", format.codec, format.width, format.height,
                      format.fps, decoder.element);

    // Older GStreamer releases lack this property, so the class is asked once here and the answer
    // is kept for whoever reads the queue level.
    const bool reports_level =
        g_object_class_find_property(G_OBJECT_GET_CLASS(appsrc.get()), "current-level-buffers") != nullptr;
    return VideoDecoder(std::move(*pipeline), std::move(appsrc), std::move(bus), media::queue_limit(format.fps),
                        reports_level);
}

VideoDecoder::VideoDecoder(GstPipelinePtr pipeline, GstElementPtr appsrc, GstBusPtr bus,
                           std::size_t queue_limit, bool reports_level)
    : pipeline_(std::move(pipeline)),
      appsrc_(std::move(appsrc)),
      bus_(std::move(bus)),
      queue_limit_(queue_limit),
      reports_level_(reports_level) {}

// Stops the old pipeline before taking the new one. The time base moves along with its pipeline,
// so time stamps pushed afterwards continue on the same timeline.
VideoDecoder& VideoDecoder::operator=(VideoDecoder&& other) noexcept {
    if (this != &other) {
        release();
        ts_base_ = other.ts_base_;
        pipeline_ = std::move(other.pipeline_);
        appsrc_ = std::move(other.appsrc_);
        bus_ = std::move(other.bus_);
        queue_limit_ = other.queue_limit_;
        reports_level_ = other.reports_level_;
    }
    return *this;
}

VideoDecoder::~VideoDecoder() { release(); }

void VideoDecoder::release() {
    // NULL first (the pipeline owner does that), then the other references.
    pipeline_.reset();
    appsrc_.reset();
    bus_.reset();
}

Result<void> VideoDecoder::push(std::span<const std::uint8_t> access_unit, std::uint64_t timestamp_us,
                                bool key_frame) {
    // The phone's time is taken relative to ts_base_ and then converted to GStreamer's clock
    // units. A value that does not fit is refused before any buffer is allocated.
    const std::uint64_t offset = presentation_offset(ts_base_, timestamp_us);
    const std::optional<GstClockTime> pts = presentation_time(offset);
    if (!pts) return fail("frame time stamp out of range");

    // The bytes are copied, so the caller's span needs to live only for this call. An empty unit
    // becomes a zero-length buffer and skips the fill.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, access_unit.size(), nullptr);
    if (!access_unit.empty()) gst_buffer_fill(buffer, 0, access_unit.data(), access_unit.size());
    GST_BUFFER_PTS(buffer) = *pts;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
    // Marks a frame that cannot be decoded on its own, so elements downstream can tell where
    // decoding may start.
    if (!key_frame) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);

    // The appsrc takes ownership of the buffer even when it refuses it, so the buffer must not be
    // released or used after this. Failures are negative flow values; GST_FLOW_OK is 0.
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buffer);
    if (flow < GST_FLOW_OK) return fail("decoder rejected frame: {}", flow_name(flow));
    // A successful push only means the frame was queued. Decoding runs on other threads, so an
    // error found here may stem from an earlier frame.
    if (auto error = drain_bus_errors(bus_.get())) return fail(Error(*error));
    return {};
}

}  // namespace quorvel::media
