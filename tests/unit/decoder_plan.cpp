/*
 * Feeds plain values to the functions that plan video decoding and checks the answers: which codec
 * entry and decoder to use, how to turn the picture, how many frames and threads to allow, and
 * when a frame is due. Whether a decoder element exists is answered by a callback that the test
 * supplies, so the outcome doesn't depend on the plugins installed. Texts are compared in full,
 * because element names and properties must be spelled exactly as GStreamer expects them. The one
 * value kept between calls is the base time, which the caller owns and passes to
 * presentation_offset.
 */
#include "media/video/decoder_plan.hpp"

#include <gtest/gtest.h>

#include "link/peer_text.hpp"

namespace quorvel::media {
namespace {

TEST(DecoderPlan, OnlyExactCodecNamesAreAccepted) {
    ASSERT_TRUE(find_codec("h264"));
    EXPECT_EQ(find_codec("h264")->parser, "h264parse");
    EXPECT_EQ(find_codec("h264")->media_type, "video/x-h264");
    ASSERT_TRUE(find_codec("hevc"));
    EXPECT_EQ(find_codec("hevc")->software_decoder, "avdec_h265");
    EXPECT_EQ(find_codec("hevc")->media_type, "video/x-h265");
    // Near misses count as unknown: "h265" is refused although the HEVC entry's own media type
    // says x-h265, and "H264" shows that case matters.
    for (const char* codec : {"h265", "H264", "", "vp8"}) {
        auto entry = find_codec(codec);
        ASSERT_FALSE(entry) << codec;
        EXPECT_EQ(entry.error().message(), std::string("unsupported codec: ") + codec);
    }
    // The codec is the phone's text.
    EXPECT_EQ(find_codec("h264\x1b[2J\xff").error().message(), "unsupported codec: h264\\x1b[2J\\xff");
    // Escaping can turn one byte into four characters, as \xff above, hence the factor of four.
    // The long input proves that the text is cut and not copied whole into the message.
    EXPECT_LT(find_codec(std::string(100000, 'x')).error().message().size(), 4 * link::peer_text_limit);
}

TEST(DecoderPlan, HardwareDecoderFallsBackWithAWarning) {
    const CodecEntry hevc = *find_codec("hevc");
    const auto none = [](std::string_view) { return false; };
    const auto all = [](std::string_view) { return true; };

    const DecoderChoice missing = choose_decoder(hevc, true, none);
    EXPECT_EQ(missing.element, "avdec_h265");
    EXPECT_EQ(missing.warning, std::string(hevc.hardware_decoder) + " not available, falling back to avdec_h265");

    const DecoderChoice present = choose_decoder(hevc, true, all);
    EXPECT_EQ(present.element, hevc.hardware_decoder);
    EXPECT_FALSE(present.warning);

    // Every element is available here, yet software is chosen because hardware wasn't asked for.
    // That is no fallback, so there is no warning.
    const DecoderChoice unwanted = choose_decoder(hevc, false, all);
    EXPECT_EQ(unwanted.element, "avdec_h265");
    EXPECT_FALSE(unwanted.warning);
}

TEST(DecoderPlan, FlipMethodFromRotationAndMirror) {
    struct Case {
        std::uint32_t rotation;
        bool mirror;
        std::string_view method;
        std::string_view direction;
    };
    // An angle that is no quarter turn, such as 45, leaves the picture unturned, and 360 gives the
    // same result as 0.
    for (const Case& c : {Case{90, false, "clockwise", "90r"}, Case{90, true, "upper-left-diagonal", "ul-lr"},
                          Case{180, false, "rotate-180", "180"}, Case{180, true, "vertical-flip", "vert"},
                          Case{270, false, "counterclockwise", "90l"},
                          Case{270, true, "upper-right-diagonal", "ur-ll"}, Case{0, false, "none", "identity"},
                          Case{0, true, "horizontal-flip", "horiz"}, Case{45, false, "none", "identity"},
                          Case{360, true, "horizontal-flip", "horiz"}}) {
        EXPECT_EQ(flip_method(c.rotation, c.mirror), c.method) << c.rotation << " " << c.mirror;
        // The method name just checked is the input here, so each row follows one orientation
        // through both lookups.
        EXPECT_EQ(video_direction(c.method), c.direction) << c.method;
    }
}

TEST(DecoderPlan, DescriptionPlacesParserDecoderAndFlip) {
    // The flip goes in as a method name and must come out translated, "clockwise" as 90r.
    EXPECT_EQ(decoder_description("h265parse", "avdec_h265", "clockwise"),
              "appsrc name=src is-live=true format=time ! h265parse ! avdec_h265 ! videoconvert ! "
              "videoflip video-direction=90r ! videoscale add-borders=true ! videoconvert ! "
              "appsink name=sink sync=false max-buffers=2 drop=true");
}

TEST(DecoderPlan, QueueLimitIsAQuarterOfTheRateAtLeast8) {
    // The division drops the remainder: 35 / 4 is 8, so 36 is the first rate to rise above the
    // floor, with 9.
    for (std::uint32_t fps : {0u, 30u, 35u}) EXPECT_EQ(queue_limit(fps), 8u) << fps;
    EXPECT_EQ(queue_limit(36), 9u);
    EXPECT_EQ(queue_limit(60), 15u);
    EXPECT_EQ(queue_limit(120), 30u);
}

TEST(DecoderPlan, OneDecoderThreadUpTo1080pAt60) {
    struct Case {
        std::uint32_t width, height, fps;
        std::optional<int> threads;
    };
    // The limit is on pixels per second: 1920 x 1080 x 60 is 124,416,000, which portrait matches
    // and 1280 x 720 x 120 stays below with 110,592,000. The last row guards the width of the
    // product: in 32 bits it would wrap to 196,607 and wrongly ask for one thread.
    for (const Case& c : {Case{1920, 1080, 30, 1}, Case{1080, 1920, 60, 1}, Case{1920, 1080, 61, std::nullopt},
                          Case{3840, 2160, 30, std::nullopt}, Case{1280, 720, 120, 1}, Case{0, 0, 0, 1},
                          Case{65535, 65535, 65535, std::nullopt}})
        EXPECT_EQ(decoder_threads(c.width, c.height, c.fps), c.threads) << c.width << "x" << c.height << "@" << c.fps;
}

TEST(DecoderPlan, FlowNames) {
    struct Case {
        GstFlowReturn flow;
        std::string_view name;
    };
    // The last row is a value without an enumerator, which must still get a usable name.
    for (const Case& c : {Case{GST_FLOW_NOT_LINKED, "NotLinked"}, Case{GST_FLOW_FLUSHING, "Flushing"},
                          Case{GST_FLOW_EOS, "Eos"}, Case{GST_FLOW_NOT_NEGOTIATED, "NotNegotiated"},
                          Case{GST_FLOW_ERROR, "Error"}, Case{GST_FLOW_NOT_SUPPORTED, "NotSupported"},
                          Case{GST_FLOW_CUSTOM_ERROR, "CustomError"},
                          Case{GST_FLOW_CUSTOM_ERROR_1, "CustomError1"},
                          Case{GST_FLOW_CUSTOM_ERROR_2, "CustomError2"},
                          Case{static_cast<GstFlowReturn>(-7), "Error"}}) {
        EXPECT_EQ(flow_name(c.flow), c.name) << c.flow;
    }
}

TEST(DecoderPlan, PresentationTimesCountFromTheFirstFrame) {
    std::optional<std::uint64_t> base;
    // The first call stores its time as the base and returns 0; later calls subtract that base.
    EXPECT_EQ(presentation_offset(base, 5'000'000), 0u);
    EXPECT_EQ(base, 5'000'000u);
    EXPECT_EQ(presentation_offset(base, 5'033'333), 33'333u);
    EXPECT_EQ(presentation_time(33'333), 33'333'000u);
    // A frame older than the base gives 0 instead of wrapping around to a huge unsigned number,
    // and the base stays where it was.
    EXPECT_EQ(presentation_offset(base, 4'000'000), 0u);
    EXPECT_EQ(base, 5'000'000u);

    // The result is a thousand times the input. The largest 64-bit value is
    // 18,446,744,073,709,551,615, so this input is the last one that fits, and one more gives no
    // value.
    EXPECT_EQ(presentation_time(18'446'744'073'709'551u), 18'446'744'073'709'551'000u);
    EXPECT_FALSE(presentation_time(18'446'744'073'709'552u));
}

}  // namespace
}  // namespace quorvel::media
