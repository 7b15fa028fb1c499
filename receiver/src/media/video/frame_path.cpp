#include "media/video/frame_path.hpp"

#include <span>

#include <gst/video/video.h>

#include "media/effects/colour_matrix.hpp"
#include "media/effects/conversions.hpp"
#include "media/effects/looks.hpp"
#include "media/video/frame_keeper.hpp"
#include "media/video/output_sink.hpp"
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
    const std::optional<ChromaMatrix> coding = coding_of(gst_sample_get_caps(sample.get()));
    GstBufferPtr buffer;
    if (coding) buffer = recoded(*output, sample_buffer, *coding, unchanged_after_recode ? &nv12 : nullptr);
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
    // The output's appsrc elements stamp the frame when it arrives.
    GST_BUFFER_PTS(buffer.get()) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(buffer.get()) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer.get()) = GST_CLOCK_TIME_NONE;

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
