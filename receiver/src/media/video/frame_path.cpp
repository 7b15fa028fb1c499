#include "media/video/frame_path.hpp"

#include <span>

#include <gst/video/video.h>

#include "core/thread.hpp"
#include "media/effects/colour_matrix.hpp"
#include "media/effects/conversions.hpp"
#include "media/effects/looks.hpp"
#include "media/video/frame_keeper.hpp"
#include "media/video/i420_yuy2.hpp"
#include "media/video/output_sink.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/prepared_frame.hpp"
#include "media/video/recode_nv12.hpp"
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

// A video frame mapping (planes and strides, as the buffer's video meta
// gives them) that ends with its scope.
class FrameMapping {
public:
    FrameMapping(GstVideoInfo* info, GstBuffer* buffer) { mapped_ = gst_video_frame_map(&frame_, info, buffer, GST_MAP_READ); }
    ~FrameMapping() {
        if (mapped_) gst_video_frame_unmap(&frame_);
    }
    FrameMapping(const FrameMapping&) = delete;
    FrameMapping& operator=(const FrameMapping&) = delete;

    explicit operator bool() const { return mapped_; }
    I420Picture i420() const {
        auto plane = [&](int i) { return static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, i)); };
        auto stride = [&](int i) { return static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, i)); };
        return {plane(0), stride(0), plane(1), stride(1), plane(2), stride(2),
                static_cast<std::size_t>(GST_VIDEO_FRAME_WIDTH(&frame_)),
                static_cast<std::size_t>(GST_VIDEO_FRAME_HEIGHT(&frame_))};
    }

private:
    GstVideoFrame frame_{};
    bool mapped_ = false;
};

constexpr std::chrono::milliseconds look_preview_interval{200};

std::optional<GstVideoInfo> video_info(GstCaps* caps) {
    GstVideoInfo info;
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return std::nullopt;
    return info;
}

// The conversion a decoded frame needs to be BT.601 limited range; none when
// it already is. Caps without a colorimetry get the one GStreamer assumes for
// their size (BT.709 from 720 rows on).
std::optional<ChromaMatrix> coding_of(const GstVideoInfo& info) {
    gdouble kr = 0, kb = 0;
    if (!gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb)) return std::nullopt;
    return matrix_to_bt601(kr, kb);
}

bool is_i420(const GstVideoInfo& info) { return GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420; }

struct MadeFrame {
    GstBufferPtr frame;
    GstBufferPtr nv12;  // the camera's picture, when made with the frame
};

// A decoded I420 frame made into a YUY2 frame of the output's own, in its
// coding, in one pass; with `with_camera`, the camera's NV12 picture in the
// same pass when it takes one. No frame when the picture is not of the
// output's size (which the decoder's scaler never lets through) or cannot be
// read, or no frame is to be had.
MadeFrame from_i420(OutputSink& output, GstBuffer* decoded, GstVideoInfo& info,
                    const std::optional<ChromaMatrix>& coding, bool with_camera) {
    if (GST_VIDEO_INFO_WIDTH(&info) != static_cast<int>(output.width()) ||
        GST_VIDEO_INFO_HEIGHT(&info) != static_cast<int>(output.height()) || output.width() % 2 != 0)
        return {};
    FrameMapping in(&info, decoded);
    if (!in) return {};
    GstBufferPtr frame = output.new_frame();
    if (!frame) return {};
    std::optional<Nv12Draft> camera = with_camera ? output.camera_draft() : std::nullopt;
    {
        Mapping out(frame.get(), GST_MAP_WRITE);
        if (!out || out.bytes().size() != std::size_t{output.width()} * output.height() * 2) return {};
        i420_to_yuy2(in.i420(), coding ? &*coding : nullptr, out.bytes(), camera ? &camera->target() : nullptr);
    }
    return {std::move(frame), camera ? camera->finish() : nullptr};
}

// The recode of a decoded YUY2 frame of the output's size into `recoded`
// with the camera's picture of it; none when the camera takes no NV12 (then
// nothing is written).
GstBufferPtr recode_for_camera(OutputSink& output, const ChromaMatrix& coding, std::span<const std::uint8_t> decoded,
                               std::span<std::uint8_t> recoded) {
    std::optional<Nv12Draft> camera = output.camera_draft();
    if (!camera) return nullptr;
    recode_with_nv12(coding, {decoded.data(), std::size_t{output.width()} * 2, output.width(), output.height()},
                     recoded, camera->target());
    return camera->finish();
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
        if (nv12 != nullptr) *nv12 = recode_for_camera(output, coding, in.bytes(), out.bytes());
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

// The appsink answers no allocation query, and the software decoder hands on
// its own pictures (taller than they show: 1080 rows are decoded as 1088 and
// more) only when downstream reads planes where a video meta places them and
// names a pool, even an empty one, for the decoder to fill in; otherwise it
// copies every picture into a plain buffer of a second pool. The callback maps
// I420 frames by their meta, so their query is answered here. YUY2 frames are
// read as plain bytes: their query is left unanswered, and upstream gives
// packed buffers.
GstPadProbeReturn allocation_probe(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (query == nullptr || GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    const std::optional<GstVideoInfo> frames = video_info(caps);
    if (!frames || !is_i420(*frames)) return GST_PAD_PROBE_OK;
    if (!gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
        gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    if (gst_query_get_n_allocation_pools(query) == 0)
        gst_query_add_allocation_pool(query, nullptr, static_cast<guint>(GST_VIDEO_INFO_SIZE(&*frames)), 0, 0);
    return GST_PAD_PROBE_HANDLED;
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

// The background effect, then the look, in place. When the camera takes
// NV12, its picture is made in the last pass that changes the frame and
// returned: the look's when it is on, else the background's blend; otherwise
// (or when the blend leaves the frame as it came) the camera converts the
// frame itself.
GstBufferPtr apply_effects(OutputSink& output, GstBuffer* buffer, const LookTables& tables, std::size_t width,
                           std::size_t height) {
    const bool background_on = !tables.background.is_off();
    if (!background_on && tables.identity) return nullptr;
    Mapping map(buffer, static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_WRITE));
    if (!map) return nullptr;
    const std::size_t expected = width * height * 2;
    if (map.bytes().size() < expected) {
        if (!output.size_warned().exchange(true))
            video_log()->debug("frame is {} bytes, expected {}; skipping effects", map.bytes().size(),
                               expected);
        return nullptr;
    }
    if (background_on) {
        std::optional<Nv12Draft> camera =
            tables.identity && width % 2 == 0 ? output.camera_draft() : std::nullopt;
        bool split = false;
        {
            auto processor = output.background().lock_ignore_poison();
            // The camera's picture has the output's size; a processor of another size makes none.
            const bool same_size = (*processor)->width() == width && (*processor)->height() == height;
            split = (*processor)->process(map.bytes(), tables.background,
                                          camera && same_size ? &camera->target() : nullptr);
        }
        if (split) return camera->finish();
    }
    if (tables.identity) return nullptr;
    if (width % 2 == 0) {
        if (std::optional<Nv12Draft> camera = output.camera_draft()) {
            apply_look_with_nv12(tables, map.bytes().first(expected), width, height, camera->target());
            return camera->finish();
        }
    }
    apply_look(tables, map.bytes());
    return nullptr;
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
    // An I420 frame becomes a frame of its own in the callback.
    const std::optional<GstVideoInfo> info = video_info(caps);
    if (info && is_i420(*info)) return;
    const std::shared_ptr<const LookTables> tables = output.effects().tables();
    // A frame that an effect changes gets a frame of its own in the callback.
    if (!tables->identity || !tables->background.is_off()) return;
    if (!gst_buffer_is_writable(buffer) || !gst_buffer_is_all_memory_writable(buffer) || is_prepared(buffer)) return;
    GstBufferPtr nv12;
    if (const std::optional<ChromaMatrix> coding = info ? coding_of(*info) : std::nullopt) {
        Mapping map(buffer, static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_WRITE));
        if (!map || map.bytes().size() != std::size_t{output.width()} * output.height() * 2) return;
        nv12 = recode_for_camera(output, *coding, map.bytes(), map.bytes());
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
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PUSH),
                      allocation_probe, nullptr, nullptr);
    gst_object_unref(pad);
}

Result<GstCapsPtr> decoded_frame_caps(std::uint32_t width, std::uint32_t height) {
    auto caps = caps_yuy2(width, height, std::nullopt);
    if (!caps || width % 2 != 0) return caps;
    // I420 first: the decoder's own pictures pass the converters untouched.
    GValue formats = G_VALUE_INIT;
    gst_value_list_init(&formats, 2);
    for (const char* format : {"I420", "YUY2"}) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        g_value_set_string(&value, format);
        gst_value_list_append_value(&formats, &value);
        g_value_unset(&value);
    }
    gst_caps_set_value(caps->get(), "format", &formats);
    g_value_unset(&formats);
    return caps;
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
    std::optional<GstVideoInfo> info = video_info(gst_sample_get_caps(sample.get()));
    GstBufferPtr buffer;
    if (info && is_i420(*info)) {
        // The decoder's own picture: made into the output's frame in one pass.
        MadeFrame made = from_i420(*output, sample_buffer, *info, coding_of(*info), unchanged_after_recode);
        sample.reset();
        if (!made.frame) {
            if (!output->unreadable_warned().exchange(true))
                video_log()->debug("a decoded frame could not be converted; dropping it");
            return GST_FLOW_OK;
        }
        buffer = std::move(made.frame);
        nv12 = std::move(made.nv12);
    } else {
        std::optional<ChromaMatrix> coding = info ? coding_of(*info) : std::nullopt;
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
    }
    if (gst_buffer_is_writable(buffer.get())) clear_stamps(buffer.get());

    const std::size_t width = output->width();
    const std::size_t height = output->height();
    if (output->taps()) take_look_preview(*output, buffer.get(), width, height);

    if (GstBufferPtr looked = apply_effects(*output, buffer.get(), *tables, width, height)) nv12 = std::move(looked);

    if (output->taps()) take_snapshot(*output, buffer.get());

    {
        auto last = output->last_frame().lock();
        *last = output->clock().now();
    }
    output->push(std::move(buffer), std::move(nv12));
    return GST_FLOW_OK;
}

}  // namespace quorvel::media
