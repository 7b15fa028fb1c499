/*
 * Checks the helpers that build caps, parse pipeline descriptions, turn a GLib error into an error
 * result and read errors off a bus. The tests call a helper directly and then inspect the text,
 * the GStreamer object or the bus it leaves behind; no pipeline is set playing. The fixture
 * initialises GStreamer once for the suite, which has to happen before caps, elements or buses are
 * made.
 */
#include <gtest/gtest.h>

#include <string>

#include <gst/gst.h>

#include "media/gst_ptr.hpp"
#include "media/video/pipeline_helpers.hpp"

namespace quorvel::media {
namespace {

class PipelineHelpers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(PipelineHelpers, Yuy2CapsCarryTheSizeAndOptionalRate) {
    EXPECT_EQ(caps_yuy2_text(1280, 720, 30),
              "video/x-raw,format=YUY2,width=1280,height=720,pixel-aspect-ratio=1/1,framerate=30/1");
    EXPECT_EQ(caps_yuy2_text(1280, 720, std::nullopt),
              "video/x-raw,format=YUY2,width=1280,height=720,pixel-aspect-ratio=1/1");

    auto caps = caps_yuy2(1280, 720, 30);
    ASSERT_TRUE(caps.has_value());
    GstStructure* s = gst_caps_get_structure(caps->get(), 0);
    int width = 0, height = 0, num = 0, den = 0;
    EXPECT_STREQ(gst_structure_get_string(s, "format"), "YUY2");
    EXPECT_TRUE(gst_structure_get_int(s, "width", &width) && width == 1280);
    EXPECT_TRUE(gst_structure_get_int(s, "height", &height) && height == 720);
    EXPECT_TRUE(gst_structure_get_fraction(s, "framerate", &num, &den) && num == 30 && den == 1);
    // The structure belongs to the caps, so the whole lookup stays in one expression: the
    // temporary caps live until it ends, and a structure pointer kept for a later line would
    // dangle.
    EXPECT_FALSE(gst_structure_has_field(gst_caps_get_structure(caps_yuy2(2, 2, std::nullopt)->get(), 0),
                                         "framerate"));
}

TEST_F(PipelineHelpers, AFailedParseNamesTheDescriptionWithTheGlibCause) {
    const std::string description = "fakesrc ! no-such-element-here ! fakesink";
    auto pipeline = parse_pipeline(description);
    ASSERT_FALSE(pipeline.has_value());
    EXPECT_EQ(pipeline.error().message(), "building pipeline: " + description);
    ASSERT_NE(pipeline.error().cause(), nullptr);
    EXPECT_NE(pipeline.error().cause()->message().find("no-such-element-here"), std::string::npos);

    auto good = parse_pipeline("fakesrc num-buffers=1 ! fakesink");
    ASSERT_TRUE(good.has_value());
    EXPECT_NE(good->get(), nullptr);
}

TEST_F(PipelineHelpers, GlibErrorTextReleasesAPartlyBuiltElement) {
    GstElement* partial = gst_element_factory_make("fakesink", nullptr);
    GError* error = g_error_new_literal(GST_PARSE_ERROR, GST_PARSE_ERROR_LINK, "could not link");
    GWeakRef weak;
    // The weak reference has to be set while the element is alive. After the call the raw pointer
    // may dangle, but g_weak_ref_get still answers: null means that the last reference was
    // dropped.
    g_weak_ref_init(&weak, partial);
    auto result = glib_error_text(partial, error, "a ! b");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full(), "building pipeline: a ! b: could not link");
    EXPECT_EQ(g_weak_ref_get(&weak), nullptr);
    g_weak_ref_clear(&weak);
}

// Queues an error message without a source object. The bus takes over the message, so nothing is
// left to release here except the local error.
void post_error(GstBus* bus, const char* text, const char* debug) {
    GErrorPtr error(g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, text));
    gst_bus_post(bus, gst_message_new_error(nullptr, error.get(), debug));
}

TEST_F(PipelineHelpers, DrainingStopsAtTheFirstErrorAndDropsWhatCameBefore) {
    GstBusPtr bus(gst_bus_new());
    GErrorPtr warning(g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "just a warning"));
    gst_bus_post(bus.get(), gst_message_new_warning(nullptr, warning.get(), "warning debug"));
    post_error(bus.get(), "decoder broke", "gstdecoder.c(42)");
    post_error(bus.get(), "second error", nullptr);

    // The warning queued first is discarded on the way to the error, and the debug text is added
    // in brackets. The second error was posted with null debug, so its text has no brackets.
    EXPECT_EQ(drain_bus_errors(bus.get()), "decoder broke (gstdecoder.c(42))");
    EXPECT_EQ(drain_bus_errors(bus.get()), "second error");  // left for the next drain
    EXPECT_EQ(drain_bus_errors(bus.get()), std::nullopt);
}

TEST_F(PipelineHelpers, DrainingABusWithoutErrorsEmptiesIt) {
    GstBusPtr bus(gst_bus_new());
    for (int i = 0; i < 3; ++i)
        gst_bus_post(bus.get(), gst_message_new_state_changed(nullptr, GST_STATE_NULL, GST_STATE_READY,
                                                              GST_STATE_VOID_PENDING));
    EXPECT_EQ(drain_bus_errors(bus.get()), std::nullopt);
    EXPECT_FALSE(gst_bus_have_pending(bus.get()));
}

}  // namespace
}  // namespace quorvel::media
