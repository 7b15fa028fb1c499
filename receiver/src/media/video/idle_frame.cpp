/*
 * Renders the idle frame by running a short-lived pipeline for a single buffer and copying that
 * buffer out. A failed step in render returns an error, which render_idle_frame logs and answers
 * with a black frame instead. Both routes end in mark_idle, while a frame taken straight from
 * black_frame carries no mark. The mark is a reference timestamp meta, and is_idle finds it again
 * by the caps it was stored under.
 */
#include "media/video/idle_frame.hpp"

#include <gst/app/gstappsink.h>

#include "core/error.hpp"
#include "media/video/output_layout.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/pipeline_tuning.hpp"
#include "media/video/video_log.hpp"

namespace quorvel::media {
namespace {

Result<GstBufferPtr> render(std::uint32_t width, std::uint32_t height) {
    auto pipeline = parse_pipeline(idle_description(width, height));
    if (!pipeline) return fail(pipeline.error());
    if (!GST_IS_PIPELINE(pipeline->get())) return fail("not a pipeline");

    GstElementPtr text(gst_bin_get_by_name(GST_BIN(pipeline->get()), "text"));
    if (!text) return fail("no textoverlay");
    const std::string font = fmt::format("Sans {}px", idle_font_size(height));
    // Set as properties, the text with its line break and the font name with its space never pass
    // through the pipeline parser. A height of 1080 gives "Sans 67px".
    g_object_set(text.get(), "text", idle_text, "font-desc", font.c_str(), nullptr);

    GstElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline->get()), "sink"));
    if (!sink || !GST_IS_APP_SINK(sink.get())) return fail("no appsink");
    auto caps = caps_yuy2(width, height, std::nullopt);
    if (!caps) return fail(caps.error());
    label_bt601(caps->get());
    // The description names no format before the appsink, so these caps are what make videoconvert
    // deliver YUY2. They must be in place before the pipeline starts and negotiates.
    gst_app_sink_set_caps(GST_APP_SINK(sink.get()), caps->get());

    if (gst_element_set_state(pipeline->get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail("the idle screen pipeline refused to start");
    // Null after three seconds without a frame, or when the stream ends first. The sample has its
    // own reference to the buffer, so the pipeline can be stopped before the buffer is read.
    GstSamplePtr sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 3 * GST_SECOND));
    gst_element_set_state(pipeline->get(), GST_STATE_NULL);
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
    if (buffer == nullptr) return fail("idle screen render timed out");

    // A private copy: it must not hold on to the render pipeline's buffer pool,
    // and without time stamps each push is stamped when it arrives.
    GstBufferPtr frame(gst_buffer_copy_deep(buffer));
    GST_BUFFER_PTS(frame.get()) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(frame.get()) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(frame.get()) = GST_CLOCK_TIME_NONE;
    return frame;
}

GstCaps* idle_mark_caps() {
    static GstStaticCaps caps = GST_STATIC_CAPS("timestamp/x-quorvel-idle-screen");
    return gst_static_caps_get(&caps);
}

}  // namespace

void mark_idle(GstBuffer* frame) {
    GstCaps* caps = idle_mark_caps();
    // The timestamp 0 means nothing; only the caps are looked up later. The meta takes its own
    // reference to them, so the one from idle_mark_caps is still dropped here.
    gst_buffer_add_reference_timestamp_meta(frame, caps, 0, GST_CLOCK_TIME_NONE);
    gst_caps_unref(caps);
}

bool is_idle(GstBuffer* frame) {
    GstCaps* caps = idle_mark_caps();
    const bool marked = gst_buffer_get_reference_timestamp_meta(frame, caps) != nullptr;
    gst_caps_unref(caps);
    return marked;
}

GstBufferPtr black_frame(std::uint32_t width, std::uint32_t height) {
    // Widened before multiplying, so that the product is not worked out in 32 bits.
    const gsize size = gsize{width} * height * 2;
    GstBufferPtr frame(gst_buffer_new_allocate(nullptr, size, nullptr));
    GstMapInfo map;
    if (gst_buffer_map(frame.get(), &map, GST_MAP_WRITE)) {
        // Luma bytes sit at even offsets, chroma bytes at odd ones.
        for (gsize i = 0; i < map.size; ++i) map.data[i] = i % 2 == 0 ? 16 : 128;
        gst_buffer_unmap(frame.get(), &map);
    }
    return frame;
}

GstBufferPtr render_idle_frame(std::uint32_t width, std::uint32_t height) {
    auto frame = render(width, height);
    GstBufferPtr idle;
    if (frame) {
        idle = std::move(*frame);
    } else {
        video_log()->warn("could not render idle screen ({}); using black", frame.error().message());
        idle = black_frame(width, height);
    }
    mark_idle(idle.get());
    return idle;
}

}  // namespace quorvel::media
