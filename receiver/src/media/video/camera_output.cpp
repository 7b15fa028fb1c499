/*
 * Frames enter through push(), pass the appsrc and the pipeline and, for the "wincam" appsink,
 * reach the frame feed in on_camera_sample. That callback shares a CameraFeed with the
 * CameraOutput, and the feed's lock covers both the writer and the kept idle picture. create()
 * settles the input format once, NV12 or YUY2, and the presence of nv12_ steers each later push.
 * The writer claim is taken before the pipeline is built and given back after it has stopped.
 */
#include "media/video/camera_output.hpp"

#include <mutex>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include "media/video/idle_frame.hpp"
#include "media/video/output_layout.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/pipeline_tuning.hpp"
#include "media/wincam/feed_sample.hpp"
#include "media/wincam/feed_writer.hpp"
#include "media/wincam/writer_claim.hpp"

namespace quorvel::media {
namespace {

// The "wincam" appsink's only callback: the newest NV12 frame into the feed.
GstFlowReturn on_camera_sample(GstAppSink* appsink, gpointer user_data) {
    GstSamplePtr sample(gst_app_sink_pull_sample(appsink));
    // Pulling yields null when the appsink is stopped or at end of stream, so there is no frame to
    // write.
    if (!sample) return GST_FLOW_EOS;
    CameraFeed& feed = **static_cast<std::shared_ptr<CameraFeed>*>(user_data);
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    const bool idle = buffer != nullptr && is_idle(buffer);
    // The callback runs on a pipeline streaming thread, while replay_idle writes through the same
    // writer from its caller's thread; the lock keeps the two writes apart.
    std::lock_guard lock(feed.lock);
    with_nv12_planes(sample.get(), [&](const Nv12Planes& planes) {
        feed.writer.write_planes(planes);
        if (idle && !feed.idle) feed.idle = TightNv12::copy_of(planes);
    });
    // While frames stream the idle picture waits for nothing: the next idle
    // screen comes through the pipeline first and is kept again.
    if (!idle) feed.idle.reset();
    return GST_FLOW_OK;
}

// Frees the appsink's heap-held shared_ptr, not the feed itself, which lives on while a
// CameraOutput still shares it.
void delete_camera_feed(gpointer feed) { delete static_cast<std::shared_ptr<CameraFeed>*>(feed); }

// gst_bin_get_by_name returns a new reference, or null when the name is absent; the owner drops
// that reference, and callers have to test for null.
GstElementPtr find_element(GstElement* pipeline, const char* name) {
    return GstElementPtr(gst_bin_get_by_name(GST_BIN(pipeline), name));
}

}  // namespace

Result<GstPipelinePtr> build_camera_pipeline(const OutputKind& kind, std::uint32_t width, std::uint32_t height,
                                             std::shared_ptr<CameraFeed>* feed_out) {
    const std::string description = camera_description(kind, width, height);
    auto pipeline = parse_pipeline(description);
    if (!pipeline) return fail(pipeline.error());
    if (!GST_IS_PIPELINE(pipeline->get())) return fail("not a pipeline");

    if (const auto* v4l2 = std::get_if<output_kind::V4l2>(&kind)) {
        GstElementPtr sink = find_element(pipeline->get(), v4l2_sink_name);
        if (!sink) return fail("camera pipeline has no video device sink");
        g_object_set(sink.get(), "device", v4l2->device.c_str(), nullptr);
    }

    tune_converters(GST_ELEMENT(pipeline->get()));
    GstElementPtr appsink = find_element(pipeline->get(), camera_appsink_name);
    // A pipeline without this appsink is not an error: `feed_out` is left untouched, so create()
    // ends up with a null feed and the replay methods do nothing.
    if (appsink && GST_IS_APP_SINK(appsink.get())) {
        release_samples_at_once(appsink.get());
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = on_camera_sample;
        auto feed = std::make_shared<CameraFeed>();
        if (feed_out != nullptr) *feed_out = feed;
        // The callback gets a shared_ptr of its own on the heap, because its user data is a plain
        // pointer. GStreamer calls delete_camera_feed once the callbacks are replaced or the
        // appsink is finalised, so the feed outlasts the last callback.
        gst_app_sink_set_callbacks(GST_APP_SINK(appsink.get()), &callbacks, new std::shared_ptr<CameraFeed>(feed),
                                   delete_camera_feed);
    }
    return std::move(*pipeline);
}

Result<std::optional<CameraOutput>> CameraOutput::create(const OutputKind& kind, std::uint32_t width,
                                                         std::uint32_t height, std::uint32_t fps) {
    // Off succeeds with an empty optional, so callers must tell "no camera wanted" from a failure.
    if (std::holds_alternative<output_kind::Off>(kind)) return std::optional<CameraOutput>{};
    // Claimed before anything starts: a second program writing the feed
    // would make the camera alternate between two pictures.
    std::optional<FeedWriterClaim> claim;
    if (std::holds_alternative<output_kind::WindowsCamera>(kind)) {
        auto taken = FeedWriterClaim::take();
        if (!taken) return fail(taken.error());
        claim.emplace(std::move(*taken));
    }
    // Declared after `claim`, the feed and the pipeline are destroyed before it on an early
    // return, so the claim is still held while a failed pipeline is taken down.
    std::shared_ptr<CameraFeed> feed;
    auto pipeline = build_camera_pipeline(kind, width, height, &feed);
    if (!pipeline) return fail(pipeline.error());

    GstElementPtr appsrc = find_element(pipeline->get(), "src");
    if (!appsrc || !GST_IS_APP_SRC(appsrc.get())) return fail("pipeline has no appsrc");
    std::unique_ptr<Nv12Frames> nv12;
    // NV12 needs a feed, an even width and a camera picture of exactly the output's size. A width
    // of 1279 takes the YUY2 branch whatever camera_size returns, and so does a size that the
    // camera would scale.
    if (feed && width % 2 == 0 && camera_size(width, height) == FrameSize{width, height}) {
        auto frames = Nv12Frames::create(width, height, fps);
        if (!frames) return fail(frames.error());
        nv12 = std::move(*frames);
        gst_app_src_set_caps(GST_APP_SRC(appsrc.get()), nv12->caps());
    } else {
        auto caps = caps_yuy2(width, height, fps);
        if (!caps) return fail(caps.error());
        label_bt601(caps->get());
        gst_app_src_set_caps(GST_APP_SRC(appsrc.get()), caps->get());
    }

    // The caps are already on the appsrc when the pipeline starts. Only an outright failure is an
    // error here; a state change that completes asynchronously is accepted.
    if (gst_element_set_state(pipeline->get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail(state_change_error(pipeline->get()).wrap("starting the virtual camera"));
    return std::optional<CameraOutput>(
        CameraOutput(std::move(*pipeline), std::move(appsrc), std::move(feed), std::move(nv12), std::move(claim)));
}

// The old pipeline is stopped and its claim released before the new members move in. Without the
// self-check, release() would destroy the very members about to be moved.
CameraOutput& CameraOutput::operator=(CameraOutput&& other) noexcept {
    if (this != &other) {
        release();
        pipeline_ = std::move(other.pipeline_);
        appsrc_ = std::move(other.appsrc_);
        feed_ = std::move(other.feed_);
        nv12_ = std::move(other.nv12_);
        claim_ = std::move(other.claim_);
    }
    return *this;
}

CameraOutput::~CameraOutput() { release(); }

void CameraOutput::release() {
    // The pipeline stops (NULL) before its appsrc reference goes.
    pipeline_.reset();
    appsrc_.reset();
    nv12_.reset();
    // Another program may write the feed once this one no longer does.
    claim_.reset();
}

void CameraOutput::push(GstBuffer* buffer) const {
    if (!nv12_) {
        // gst_app_src_push_buffer takes over the reference even when it refuses the buffer, so
        // nothing is unreferenced here.
        gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buffer);
        return;
    }
    GstBufferPtr yuy2(buffer);
    // A frame that cannot be converted is dropped, as the pipeline would drop it.
    if (GstBufferPtr nv12 = nv12_->convert(yuy2.get()))
        gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), nv12.release());
}

// With a YUY2 pipeline the given NV12 picture is freed on return. With an NV12 pipeline but a null
// picture, the one-argument push converts `buffer` instead.
void CameraOutput::push(GstBuffer* buffer, GstBufferPtr nv12) const {
    if (!nv12_ || !nv12) {
        push(buffer);
        return;
    }
    // The YUY2 buffer does not enter the appsrc on this path, so the reference taken over from the
    // caller is dropped by hand.
    gst_buffer_unref(buffer);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), nv12.release());
}

std::optional<Nv12Draft> CameraOutput::draft() const { return nv12_ ? nv12_->draft() : std::nullopt; }

// The answer can be out of date once the lock is released, since a decoded frame may clear the
// idle picture; replay_idle therefore looks again under its own lock.
bool CameraOutput::can_replay_idle() const {
    if (!feed_) return false;
    std::lock_guard lock(feed_->lock);
    return feed_->idle.has_value();
}

void CameraOutput::replay_idle() const {
    if (!feed_) return;
    std::lock_guard lock(feed_->lock);
    // An idle picture whose planes report width 0 is not written.
    if (feed_->idle && feed_->idle->planes().width != 0) feed_->writer.write_planes(feed_->idle->planes());
}

GstBusPtr CameraOutput::bus() const { return GstBusPtr(gst_element_get_bus(pipeline_.get())); }

}  // namespace quorvel::media
