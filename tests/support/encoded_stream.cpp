/*
 * Runs a text-described GStreamer pipeline to its end and copies each buffer that reaches the
 * appsink into an access unit on the calling thread. The call blocks until the stream is drained.
 * Only then are the bus and the unit count checked, with the pipeline taken down before the
 * outcome is returned.
 */
#include "encoded_stream.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <fmt/format.h>

namespace quorvel::testing {

Result<std::vector<AccessUnit>> make_encoded_stream(const StreamSpec& wanted) {
    gst_init(nullptr, nullptr);
    const bool h264 = wanted.codec == VideoCodec::H264;
    // The caps with alignment=au make the parser put out whole access units, which the count at
    // the end relies on.
    const std::string encoder =
        h264 ? fmt::format("x264enc tune=zerolatency speed-preset=ultrafast key-int-max={} ! "
                           "h264parse config-interval=-1 ! "
                           "video/x-h264,stream-format=byte-stream,alignment=au",
                           wanted.key_interval)
             : fmt::format("x265enc tune=zerolatency speed-preset=ultrafast key-int-max={} ! "
                           "h265parse config-interval=-1 ! "
                           "video/x-h265,stream-format=byte-stream,alignment=au",
                           wanted.key_interval);
    // With sync=false the sink ignores timestamps; otherwise 30 frames at 30 fps would take about
    // a second.
    const std::string description = fmt::format(
        "videotestsrc num-buffers={} pattern={} ! "
        "video/x-raw,format=I420,width={},height={},framerate={}/1 ! {} ! appsink name=sink sync=false",
        wanted.frames, wanted.pattern, wanted.width, wanted.height, wanted.fps, encoder);

    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // The parser can set an error and still return a partial pipeline, so both are released.
    if (error != nullptr) {
        std::string text = fmt::format("encoder pipeline: {}", error->message);
        g_error_free(error);
        if (pipeline != nullptr) gst_object_unref(pipeline);
        return fail(Error(std::move(text)));
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    std::vector<AccessUnit> units;
    // Pulling blocks for the next sample and gives null at end of stream, which num-buffers brings
    // about.
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            AccessUnit unit;
            unit.bytes.assign(map.data, map.data + map.size);
            // Nanoseconds to microseconds: frames 33,333,333 ns apart end up about 33,333 apart.
            unit.timestamp_us = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) / 1000 : 0;
            unit.key_frame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
            units.push_back(std::move(unit));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }

    std::string failed;
    GstBus* bus = gst_element_get_bus(pipeline);
    // Read before the change to the NULL state, which flushes the pipeline's bus and would drop
    // the error.
    if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        failed = fmt::format("encoder: {}", failure->message);
        g_error_free(failure);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (!failed.empty()) return fail(Error(std::move(failed)));
    // A buffer that could not be mapped was left out above and shows up here as a shortfall.
    if (units.size() != wanted.frames)
        return fail("encoder made {} access units of {}", units.size(), wanted.frames);
    return units;
}

}  // namespace quorvel::testing
