#pragma once
// The benchmarks' stream (textured_stream.cmake): 10 s of 1920 x 1080 H.264
// at 30 fps and about 8 Mbit/s of moving, textured content, made at build
// time. Its access units as the test phone sends them, and its pictures
// decoded, for the benchmarks that start from a decoded frame.

#include <cstdint>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "core/error.hpp"
#include "media/gst_ptr.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media_sources.hpp"

namespace quorvel::bench {

inline constexpr std::uint32_t stream_width = 1920, stream_height = 1080, stream_fps = 30;

inline const char* textured_stream_path() { return QUORVEL_BENCH_STREAM; }

// Every access unit of the stream, time-stamped from 0.
inline Result<std::vector<phone::AccessUnit>> textured_stream() {
    gst_init(nullptr, nullptr);
    phone::VideoSettings settings;
    settings.width = stream_width;
    settings.height = stream_height;
    settings.fps = stream_fps;
    settings.file = textured_stream_path();
    return phone::read_video_file(settings);
}

// The stream's first `count` pictures decoded to `format` (e.g. "YUY2").
inline Result<std::vector<std::vector<std::uint8_t>>> textured_pictures(std::size_t count, const char* format) {
    gst_init(nullptr, nullptr);
    auto pipeline = media::parse_pipeline(
        "filesrc name=file ! h264parse ! avdec_h264 ! videoconvert ! capsfilter name=caps ! "
        "appsink name=sink sync=false max-buffers=4");
    if (!pipeline) return fail(pipeline.error());
    media::GstElementPtr file(gst_bin_get_by_name(GST_BIN(pipeline->get()), "file"));
    media::GstElementPtr caps(gst_bin_get_by_name(GST_BIN(pipeline->get()), "caps"));
    media::GstElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline->get()), "sink"));
    g_object_set(file.get(), "location", textured_stream_path(), nullptr);
    media::GstCapsPtr wanted(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, nullptr));
    g_object_set(caps.get(), "caps", wanted.get(), nullptr);
    gst_element_set_state(pipeline->get(), GST_STATE_PLAYING);
    std::vector<std::vector<std::uint8_t>> pictures;
    while (pictures.size() < count) {
        media::GstSamplePtr sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 30 * GST_SECOND));
        if (!sample) break;
        GstBuffer* buffer = gst_sample_get_buffer(sample.get());
        GstMapInfo map;
        if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) continue;
        pictures.emplace_back(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
    }
    gst_element_set_state(pipeline->get(), GST_STATE_NULL);
    if (pictures.size() < count) return fail("decoded {} pictures of the stream's {} wanted", pictures.size(), count);
    return pictures;
}

}  // namespace quorvel::bench
