#include "media/video/frame_path.hpp"

#include <span>

#include <gst/video/video.h>

#include "core/thread.hpp"
#include "media/effects/colour_matrix.hpp"
#include "media/effects/conversions.hpp"
#include "media/effects/looks.hpp"
#include "media/video/frame_keeper.hpp"
#include "media/video/output_sink.hpp"
#include "media/video/prepared_frame.hpp"
#include "media/video/video_log.hpp"

namespace quorvel::media {
namespace {

// A buffer mapping that ends with its scope.
class Mapping {
public:
    Mapping(GstBuffer* buffer, GstMapFlags flags) : buffer_(buffer) {
        mapped_ = gst_buffer_map(buffer, &info_, flags);
    }
    ~Mapping() {
        if (mapped_) gst_buffer_unmap(buffer_, &info_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    explicit operator bool() const { return mapped_; }
    std::span<std::uint8_t> bytes() const { return {info_.data, info_.size}; }

private:
    GstBuffer* buffer_;
    GstMapInfo info_{};
    bool mapped_ = false;
};

constexpr std::chrono::milliseconds look_preview_interval{200};

// The conversion a decoded frame of these caps needs to be BT.601 limited
// range; none when it already is. Caps without a colorimetry get the one
// GStreamer assumes for their size (BT.709 from 720 rows on).
std::optional<ChromaMatrix> coding_of(GstCaps* caps) {
    GstVideoInfo info;
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return std::nullopt;
    gdouble kr = 0, kb = 0;
    if (!gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb)) return std::nullopt;
    return matrix_to_bt601(kr, kb);
}

// A decoded frame of another coding, converted into a frame of the output's
// own in the one pass; none when its size is not the output's or no frame is
// to be had. The appsink still holds the decoded frame, so changing it in
// place would first cost GStreamer a copy of it. With `nv12` given, the
// camera's NV12 picture is made in the same pass when it takes one.
GstBufferPtr recoded(OutputSink& output, GstBuffer* decoded, const ChromaMatrix& coding, GstBufferPtr* nv12) {
    Mapping in(decoded, GST_MAP_READ);
    if (!in || in.bytes().size() != std::size_t{output.width()} * output.height() * 2) return nullptr;
    GstBufferPtr frame = output.new_frame();
    if (!frame) return nullptr;
    {
        Mapping out(frame.get(), GST_MAP_WRITE);
        if (!out || out.bytes().size() != in.bytes().size()) return nullptr;
        if (nv12 != nullptr) *nv12 = output.recode_for_camera(coding, in.bytes(), out.bytes());
        if (nv12 == nullptr || !*nv12) convert_to_bt601(coding, in.bytes(), out.bytes());
    }
    return frame;
}

void clear_stamps(GstBuffer* buffer) {
    // The output's appsrc elements stamp the frame when it arrives.
    GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
}

GstPadProbeReturn prepare_probe(GstPad* pad, GstPadProbeInfo* info, gpointer output) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer == nullptr) return GST_PAD_PROBE_OK;
    // The appsink's callback holds the output for the pipeline's life.
    const std::shared_ptr<OutputSink> held = static_cast<std::weak_ptr<OutputSink>*>(output)->lock();
    if (!held) return GST_PAD_PROBE_OK;
    GstCapsPtr caps(gst_pad_get_current_caps(pad));
    run_guarded([&] { prepare_decoded_frame(*held, buffer, caps.get()); });
    return GST_PAD_PROBE_OK;
}

void delete_output_handle(gpointer output) { delete static_cast<std::weak_ptr<OutputSink>*>(output); }

void take_look_preview(OutputSink& output, GstBuffer* buffer, std::size_t width, std::size_t height) {
    auto at = output.look_preview_at().lock();
    const Clock::SteadyTime now = output.clock().now();
    if (elapsed_since(*at, now) < look_preview_interval) return;
    *at = now;
    Mapping map(buffer, GST_MAP_READ);
    // The scaler reads a whole frame; a short one gets no look preview.
    if (!map || map.bytes().size() < width * height * 2) return;
    const LookPreviewSize size = look_preview_size(width, height);
    output.taps()->set_look_preview(size.width, size.height,
                                    scale_yuy2(map.bytes(), width, height, size.width, size.height));
}

void apply_effects(OutputSink& output, GstBuffer* buffer, const LookTables& tables, std::size_t width,
                   std::size_t height) {
    const bool background_on = !tables.background.is_off();
    if (!background_on && tables.identity) return;
    Mapping map(buffer, static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_WRITE));
    if (!map) return;
    const std::size_t expected = width * height * 2;
    if (map.bytes().size() < expected) {
        if (!output.size_warned().exchange(true))
            video_log()->debug("frame is {} bytes, expected {}; skipping effects", map.bytes().size(),
                               expected);
        return;
    }
    if (background_on) {
        auto processor = output.background().lock_ignore_poison();
        (*processor)->process(map.bytes(), tables.background);
    }
    if (!tables.identity) apply_look(tables, map.bytes());
}

void take_snapshot(OutputSink& output, GstBuffer* buffer) {
    if (!output.taps()->take_snapshot_request()) return;
    Mapping map(buffer, GST_MAP_READ);
    if (!map) return;
    output.taps()->store_snapshot(FrameSnapshot{
        std::vector<std::uint8_t>(map.bytes().begin(), map.bytes().end()), output.width(), output.height()});
}

}  // namespace

void prepare_decoded_frame(OutputSink& output, GstBuffer* buffer, GstCaps* caps) {
    const std::shared_ptr<const LookTables> tables = output.effects().tables();
    // A frame that an effect changes gets a frame of its own in the callback.
    if (!tables->identity || !tables->background.is_off()) return;
    if (!gst_buffer_is_writable(buffer) || !gst_buffer_is_all_memory_writable(buffer) || is_prepared(buffer)) return;
    GstBufferPtr nv12;
    if (const std::optional<ChromaMatrix> coding = coding_of(caps)) {
        Mapping map(buffer, static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_WRITE));
        if (!map || map.bytes().size() != std::size_t{output.width()} * output.height() * 2) return;
        nv12 = output.recode_for_camera(*coding, map.bytes(), map.bytes());
        if (!nv12) convert_to_bt601(*coding, map.bytes());
    }
    clear_stamps(buffer);
    mark_prepared(buffer, std::move(nv12));
}

void prepare_frames_before(GstElement* appsink, const std::shared_ptr<OutputSink>& output) {
    GstPad* pad = gst_element_get_static_pad(appsink, "sink");
    if (pad == nullptr) return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, prepare_probe, new std::weak_ptr<OutputSink>(output),
                      delete_output_handle);
    gst_object_unref(pad);
}

GstFlowReturn on_decoded_frame(const std::shared_ptr<OutputSink>& output, GstAppSink* appsink) {
    GstSamplePtr sample(gst_app_sink_pull_sample(appsink));
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* sample_buffer = gst_sample_get_buffer(sample.get());
    if (sample_buffer == nullptr) return GST_FLOW_OK;

    const std::shared_ptr<const LookTables> tables = output->effects().tables();
    // With no effect to change the frame after its recode, the camera's
    // picture of it can be made in the same pass.
    const bool unchanged_after_recode = tables->identity && tables->background.is_off();
    GstBufferPtr nv12;
    std::optional<ChromaMatrix> coding = coding_of(gst_sample_get_caps(sample.get()));
    GstBufferPtr buffer;
    if (std::optional<GstBufferPtr> prepared = take_prepared(sample_buffer)) {
        // Recoded and unstamped already; while nothing changes it, the frame
        // goes on as it is, shared with the sink that still holds it.
        coding.reset();
        if (unchanged_after_recode) {
            buffer.reset(gst_buffer_ref(sample_buffer));
            nv12 = std::move(*prepared);
        }
    } else if (coding) {
        buffer = recoded(*output, sample_buffer, *coding, unchanged_after_recode ? &nv12 : nullptr);
    }
    if (buffer) {
        sample.reset();
    } else {
        GstBuffer* own = gst_buffer_ref(sample_buffer);
        sample.reset();
        buffer.reset(gst_buffer_make_writable(own));
        if (coding) {
            Mapping map(buffer.get(), static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_WRITE));
            if (map) convert_to_bt601(*coding, map.bytes());
        }
    }
    if (gst_buffer_is_writable(buffer.get())) clear_stamps(buffer.get());

    const std::size_t width = output->width();
    const std::size_t height = output->height();
    if (output->taps()) take_look_preview(*output, buffer.get(), width, height);

    apply_effects(*output, buffer.get(), *tables, width, height);

    if (output->taps()) take_snapshot(*output, buffer.get());

    {
        auto last = output->last_frame().lock();
        *last = output->clock().now();
    }
    output->push(std::move(buffer), std::move(nv12));
    return GST_FLOW_OK;
}

}  // namespace quorvel::media
