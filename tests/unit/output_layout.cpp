/*
 * Checks the sizes worked out for preview, camera and idle text, and the GStreamer pipeline text
 * for the output and camera paths. The descriptions are compared whole, so a changed space or
 * element order fails. The sizes also turn up inside the descriptions: 1080x1920 gives a preview
 * height of 1136 in both, and a 2560x1440 camera is limited to 1920x1080.
 */
#include "media/video/output_layout.hpp"

#include <gtest/gtest.h>

namespace quorvel::media {
namespace {

TEST(OutputLayout, PreviewIs640WideWithEvenHeight) {
    struct Case {
        std::uint32_t width, height, preview_height;
    };
    // Height scales along with the width to 640, rounds down to an even number and stays at least
    // 2: 1920 * 640 / 1080 = 1137.8 becomes 1136, and 9 * 640 / 1920 = 3 becomes 2. A width of 0
    // counts as 1, so 1080 * 640 = 691200.
    for (const Case& c : {Case{1920, 1080, 360}, Case{1080, 1920, 1136}, Case{1, 1, 640},
                          Case{0, 1080, 691200}, Case{1920, 1, 2}, Case{1920, 9, 2}, Case{1920, 10, 2},
                          Case{1920, 12, 4}}) {
        EXPECT_EQ(preview_size(c.width, c.height), (FrameSize{640, c.preview_height}))
            << c.width << "x" << c.height;
    }
}

TEST(OutputLayout, CameraSizeIsCappedAsAWholeAt1080p) {
    struct Case {
        FrameSize output, camera;
    };
    // One side over the limit replaces both: 1280x1440 becomes 1920x1080, wider than before, and
    // is not scaled in proportion.
    for (const Case& c : {Case{{2560, 1440}, {1920, 1080}}, Case{{1280, 1440}, {1920, 1080}},
                          Case{{1921, 100}, {1920, 1080}}, Case{{1920, 1080}, {1920, 1080}},
                          Case{{1280, 720}, {1280, 720}}}) {
        EXPECT_EQ(camera_size(c.output.width, c.output.height), c.camera)
            << c.output.width << "x" << c.output.height;
    }
}

TEST(OutputLayout, IdleFontIsASixteenthOfTheHeightAtLeast12) {
    // 100 / 16 is about 6, raised to 12; 1080 / 16 = 67.5 is cut to 67.
    EXPECT_EQ(idle_font_size(100), 12u);
    EXPECT_EQ(idle_font_size(1080), 67u);
    EXPECT_EQ(idle_font_size(2160), 135u);
}

TEST(OutputLayout, OutputDescriptionFeedsKeepAliveAndPreview) {
    EXPECT_EQ(output_description(1080, 1920),
              "appsrc name=src is-live=true format=time do-timestamp=true ! tee name=t "
              "t. ! queue max-size-buffers=2 leaky=downstream ! fakesink sync=false "
              "t. ! queue max-size-buffers=1 leaky=downstream ! videorate drop-only=true max-rate=20 ! "
              "videoscale ! videoconvert ! video/x-raw,format=RGBA,width=640,height=1136 ! "
              "appsink name=preview sync=false max-buffers=1 drop=true");
}

TEST(OutputLayout, OutputWithoutPreviewFeedsOnlyTheKeepAlive) {
    // The trailing space is part of the expected text.
    EXPECT_EQ(output_description(1920, 1080, false),
              "appsrc name=src is-live=true format=time do-timestamp=true ! tee name=t "
              "t. ! queue max-size-buffers=2 leaky=downstream ! fakesink sync=false ");
}

TEST(OutputLayout, CameraDescriptionPerKind) {
    const std::string head =
        "appsrc name=src is-live=true format=time do-timestamp=true ! "
        "queue max-size-buffers=2 leaky=downstream ! ";
    EXPECT_EQ(camera_description(output_kind::Off{}, 1280, 720), "");
    EXPECT_EQ(camera_description(output_kind::Window{}, 1280, 720),
              head + "videoconvert ! autovideosink sync=false");
    EXPECT_EQ(camera_description(output_kind::WindowsCamera{}, 2560, 1440),
              head + "videoscale ! videoconvert ! video/x-raw,format=NV12,width=1920,height=1080 ! "
                     "appsink name=wincam sync=false max-buffers=1 drop=true");
    // The device path never enters the text: it is set on the element after parsing.
    EXPECT_EQ(camera_description(output_kind::V4l2{"/dev/video10 ! fakesink"}, 1280, 720),
              head + "v4l2sink name=v4l2 sync=false");
}

}  // namespace
}  // namespace quorvel::media
