/*
 * Runs one output: a pushed frame goes to the camera, if there is one, and then into the output
 * pipeline's appsrc. The preview branch of that pipeline calls on_preview_sample on a streaming
 * thread, which copies the pixels into the preview slot and keeps the first idle picture for
 * replay_idle. create builds and starts the pipeline, opens the camera, and then starts a detached
 * keeper thread that is given only a weak pointer to the output. Access to the camera goes through
 * its lock, since it can be replaced while frames are being pushed.
 */
#include "media/video/output_sink.hpp"

#include <system_error>
#include <thread>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include "core/thread.hpp"
#include "media/video/frame_keeper.hpp"
#include "media/video/idle_frame.hpp"
#include "media/video/output_layout.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/pipeline_tuning.hpp"

namespace quorvel::media {
namespace {

// Lets a shared_ptr point at the system clock, which it does not own and must not delete.
struct NoDelete {
    void operator()(Clock*) const {}
};

// `tap` points to a shared_ptr on the heap, hence the two dereferences: one to the handle, one to
// the PreviewTap. It is only borrowed here.
GstFlowReturn preview_sample_trampoline(GstAppSink* appsink, gpointer tap) {
    return on_preview_sample(GST_ELEMENT(appsink), **static_cast<std::shared_ptr<PreviewTap>*>(tap));
}

// The appsink calls this when it lets go of its callbacks, which gives up its share of the tap.
void delete_tap_handle(gpointer tap) { delete static_cast<std::shared_ptr<PreviewTap>*>(tap); }

}  // namespace

GstFlowReturn on_preview_sample(GstElement* appsink, PreviewTap& tap) {
    GstSamplePtr sample(gst_app_sink_pull_sample(GST_APP_SINK(appsink)));
    // No sample means that the stream has ended or the sink is stopping. The unusable samples
    // below return OK instead, so that one of them costs a single preview picture and does not
    // stop the pipeline.
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstCaps* caps = gst_sample_get_caps(sample.get());
    if (buffer == nullptr || caps == nullptr || gst_caps_get_size(caps) == 0) return GST_FLOW_OK;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    gint width = 0;
    gint height = 0;
    if (!gst_structure_get_int(structure, "width", &width) ||
        !gst_structure_get_int(structure, "height", &height))
        return GST_FLOW_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
    std::vector<std::uint8_t> pixels = tap.slot->spare_preview_buffer();
    // Replaces whatever the spare buffer held and sets its length to that of this picture.
    pixels.assign(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    {
        // Kept while the idle screen shows, let go when a frame comes (the
        // next idle screen comes through the branch first, as the camera's does).
        auto idle = tap.idle.lock();
        // The buffer is unmapped by now but still alive through `sample`. The idle picture has to
        // copy `pixels` here, before they are moved into the slot below; later idle frames leave
        // the kept picture as it is.
        if (!is_idle(buffer)) idle->reset();
        else if (!*idle) *idle = PreviewTap::Picture{static_cast<std::size_t>(width), static_cast<std::size_t>(height), pixels};
    }
    tap.slot->set(static_cast<std::size_t>(width), static_cast<std::size_t>(height), std::move(pixels));
    return GST_FLOW_OK;
}

Result<std::shared_ptr<OutputSink>> OutputSink::create(const OutputKind& kind, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t fps,
                                                       std::shared_ptr<EffectsState> effects,
                                                       std::shared_ptr<PreviewSlot> taps,
                                                       std::shared_ptr<Clock> clock) {
    // A null clock stands for the system clock.
    if (!clock) clock = std::shared_ptr<Clock>(&system_clock(), NoDelete{});

    // Without taps nobody reads a preview, so the output has no preview branch.
    auto pipeline = parse_pipeline(output_description(width, height, taps != nullptr));
    if (!pipeline) return fail(pipeline.error());
    if (!GST_IS_PIPELINE(pipeline->get())) return fail("not a pipeline");

    tune_output(GST_ELEMENT(pipeline->get()));
    std::shared_ptr<PreviewTap> preview_tap;
    if (taps) {
        preview_tap = std::make_shared<PreviewTap>();
        preview_tap->slot = taps;
        GstElementPtr preview(gst_bin_get_by_name(GST_BIN(pipeline->get()), "preview"));
        if (!preview || !GST_IS_APP_SINK(preview.get())) return fail("output pipeline has no preview appsink");
        release_samples_at_once(preview.get());
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = preview_sample_trampoline;
        // The appsink owns this extra handle and frees it through delete_tap_handle, so the tap
        // lives as long as the callbacks do. They are set before the pipeline starts, so the first
        // sample already reaches them.
        gst_app_sink_set_callbacks(GST_APP_SINK(preview.get()), &callbacks,
                                   new std::shared_ptr<PreviewTap>(preview_tap), delete_tap_handle);
    }

    GstElementPtr appsrc(gst_bin_get_by_name(GST_BIN(pipeline->get()), "src"));
    if (!appsrc || !GST_IS_APP_SRC(appsrc.get())) return fail("pipeline has no appsrc");
    auto caps = caps_yuy2(width, height, fps);
    if (!caps) return fail(caps.error());
    label_bt601(caps->get());
    // Raw buffers do not describe themselves, so the appsrc needs the caps before the first push.
    gst_app_src_set_caps(GST_APP_SRC(appsrc.get()), caps->get());

    // Frames in flight: the output's two queues and its preview, the camera's queue, and one being made.
    auto frames = FramePool::create(caps->get(), std::size_t{width} * height * 2, 6);
    if (!frames) return fail(frames.error());

    // Only FAILURE is an error: a live pipeline may also answer ASYNC or NO_PREROLL.
    if (gst_element_set_state(pipeline->get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail(state_change_error(pipeline->get()).wrap("starting output pipeline"));

    auto camera = CameraOutput::create(kind, width, height, fps);
    if (!camera) return fail(camera.error());

    // The pipeline and taps are moved from here on, which is why the code below asks `output` for
    // its pipeline. The clock is copied, because the keeper needs it too.
    std::shared_ptr<OutputSink> output(new OutputSink(std::move(*pipeline), std::move(appsrc),
                                                      std::move(effects), std::move(*camera),
                                                      std::move(taps), width, height, fps, clock,
                                                      std::move(preview_tap), std::move(*frames)));

    // The thread body must be copyable; the owners it takes over are not.
    struct KeeperStart {
        GstBufferPtr idle;
        GstBusPtr bus;
    };
    // The idle screen is rendered on the calling thread, so create can wait up to the three
    // seconds that render allows for its frame.
    auto start = std::make_shared<KeeperStart>(
        KeeperStart{render_idle_frame(width, height), GstBusPtr(gst_element_get_bus(output->pipeline()))});
    try {
        // With a weak pointer the thread does not by itself keep the output alive. The body moves
        // the frame and the bus out of `start`, so it can run only once.
        spawn_named("frame-keeper", [weak = std::weak_ptr<OutputSink>(output), start, clock] {
            run_frame_keeper(weak, std::move(start->idle), std::move(start->bus), clock);
        }).detach();
    } catch (const std::system_error& error) {
        // Returning here drops the only strong reference, so the destructor takes down the
        // pipeline and the camera already opened.
        return fail("starting the frame keeper: {}", error.what());
    }
    return output;
}

// Members are initialised in the order of their declaration, so clock_ must be declared before
// last_frame_, look_preview_at_ and background_, which use it. Both times start in the past:
// last_frame_ as if a frame had come exactly idle_after ago.
OutputSink::OutputSink(GstPipelinePtr pipeline, GstElementPtr appsrc, std::shared_ptr<EffectsState> effects,
                       std::optional<CameraOutput> camera, std::shared_ptr<PreviewSlot> taps,
                       std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                       std::shared_ptr<Clock> clock, std::shared_ptr<PreviewTap> preview_tap, FramePool frames)
    : clock_(std::move(clock)),
      pipeline_(std::move(pipeline)),
      appsrc_(std::move(appsrc)),
      effects_(std::move(effects)),
      camera_(std::move(camera)),
      last_frame_(clock_->now() - idle_after),
      taps_(std::move(taps)),
      look_preview_at_(clock_->now() - std::chrono::milliseconds(200)),
      background_(std::make_unique<background::BackgroundProcessor>(width, height, *clock_)),
      width_(width),
      height_(height),
      fps_(fps),
      preview_tap_(std::move(preview_tap)),
      frames_(std::move(frames)) {}

OutputSink::~OutputSink() {
    // Output pipeline first, then the camera pipeline, then the handles; the
    // background processor goes last, telling its threads to finish.
    pipeline_.reset();
    appsrc_.reset();
    camera_.lock_ignore_poison()->reset();
    taps_.reset();
    effects_.reset();
    background_.lock_ignore_poison()->reset();
}

void OutputSink::push(GstBufferPtr buffer) { push(std::move(buffer), nullptr); }

void OutputSink::push(GstBufferPtr buffer, GstBufferPtr nv12) {
    {
        auto camera = camera_.lock();
        // The camera gets a reference of its own, taken before release() below passes the original
        // to the appsrc. The camera lock is let go before that second push.
        if (*camera) (*camera)->push(gst_buffer_ref(buffer.get()), std::move(nv12));
    }
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buffer.release());
}

std::optional<Nv12Draft> OutputSink::camera_draft() {
    // The draft's buffer keeps its pool, so it may outlive a camera replaced meanwhile.
    auto camera = camera_.lock();
    return *camera ? (*camera)->draft() : std::nullopt;
}

// Shows the idle screen again from what the preview and the camera have kept, without pushing a
// frame. It is all or nothing: both are asked before either is changed, and false means that
// nothing was sent. A missing preview or camera does not count against it.
bool OutputSink::replay_idle() {
    std::optional<PreviewTap::Picture> preview;
    if (preview_tap_) {
        auto idle = preview_tap_->idle.lock();
        if (!*idle) return false;
        // A copy, so the kept picture is still there for the next replay, and the idle lock is
        // released before the camera's is taken.
        preview = **idle;
    }
    {
        auto camera = camera_.lock();
        // Asked and replayed under one lock, so set_camera cannot swap the camera in between.
        if (*camera && !(*camera)->can_replay_idle()) return false;
        if (*camera) (*camera)->replay_idle();
    }
    if (preview) preview_tap_->slot->set(preview->width, preview->height, std::move(preview->rgba));
    return true;
}

void OutputSink::set_camera(std::optional<CameraOutput> camera) {
    auto current = camera_.lock();
    // The old camera is destroyed before the new one moves in, with the lock held, so a push or a
    // draft waits and meets only the new one. An empty `camera` leaves the output without any.
    current->reset();
    *current = std::move(camera);
}

}  // namespace quorvel::media
