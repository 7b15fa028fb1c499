#include <gtest/gtest.h>

#include <gst/gst.h>

#include "media/video/camera_output.hpp"
#include "media/video/idle_frame.hpp"

namespace quorvel::media {
namespace {

class OutputSinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

std::vector<std::uint8_t> bytes_of(GstBuffer* buffer) {
    GstMapInfo map;
    EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    std::vector<std::uint8_t> bytes(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    return bytes;
}

std::vector<std::string> element_factories(GstElement* pipeline) {
    std::vector<std::string> names;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        names.emplace_back(GST_OBJECT_NAME(gst_element_get_factory(element)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(OutputSinkTest, VideoDevicePathIsAPropertyNeverPipelineText) {
    for (const std::string device : {"/dev/video10", "/dev/video10 ! fakesink name=extra"}) {
        auto pipeline = build_camera_pipeline(output_kind::V4l2{device}, 1280, 720);
        ASSERT_TRUE(pipeline) << pipeline.error().full();
        EXPECT_EQ(element_factories(pipeline->get()),
                  (std::vector<std::string>{"appsrc", "queue", "v4l2sink"}));
        GstElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline->get()), "v4l2"));
        ASSERT_TRUE(sink);
        gchar* value = nullptr;
        g_object_get(sink.get(), "device", &value, nullptr);
        GCharPtr owned(value);
        EXPECT_EQ(std::string(value), device);
    }
}

TEST_F(OutputSinkTest, CameraKinds) {
    auto off = CameraOutput::create(output_kind::Off{}, 1280, 720, 30);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->has_value());

    auto missing = CameraOutput::create(output_kind::V4l2{"/nonexistent/video99"}, 1280, 720, 30);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "starting the virtual camera");

    auto camera = CameraOutput::create(output_kind::WindowsCamera{}, 1280, 720, 30);
    ASSERT_TRUE(camera) << camera.error().full();
    ASSERT_TRUE(camera->has_value());
    EXPECT_EQ(element_factories((*camera)->pipeline()),
              (std::vector<std::string>{"appsink", "appsrc", "capsfilter", "queue", "videoconvert",
                                        "videoscale"}));
}

TEST_F(OutputSinkTest, IdleFrameIsBlackWithCentredText) {
    const std::uint32_t width = 640, height = 360;
    GstBufferPtr frame = render_idle_frame(width, height);
    EXPECT_FALSE(GST_BUFFER_PTS_IS_VALID(frame.get()));
    const auto bytes = bytes_of(frame.get());
    ASSERT_EQ(bytes.size(), std::size_t{width} * height * 2);
    auto luma = [&](std::uint32_t x, std::uint32_t y) { return bytes[(std::size_t{y} * width + x) * 2]; };
    EXPECT_EQ(luma(0, 0), 16);
    EXPECT_EQ(luma(width - 1, height - 1), 16);
    EXPECT_EQ(bytes[1], 128);
    int bright_in_middle = 0, bright_at_edges = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool middle = y > height / 3 && y < 2 * height / 3;
            if (luma(x, y) > 200) ++(middle ? bright_in_middle : bright_at_edges);
        }
    EXPECT_GT(bright_in_middle, 500);
    EXPECT_EQ(bright_at_edges, 0);
}

TEST_F(OutputSinkTest, BlackFrameFillsEveryPair) {
    const auto bytes = bytes_of(black_frame(3, 3).get());
    ASSERT_EQ(bytes.size(), 18u);
    for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i % 2 == 0 ? 16 : 128) << i;
}

}  // namespace
}  // namespace quorvel::media
