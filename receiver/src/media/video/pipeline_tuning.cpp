/*
 * Finds elements in a parsed pipeline by the name of the factory that made them and sets their
 * properties. for_each_made_by does the search for both set_on_elements and tune_decoder; a
 * factory that made none of the elements changes nothing and reports nothing. The last two
 * functions work directly on the caps or the appsink they are given.
 */
#include "media/video/pipeline_tuning.hpp"

#include <cstring>

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>

namespace quorvel::media {
namespace {

template <typename Use>
void for_each_made_by(GstElement* bin, const char* factory, Use&& use) {
    // Recursing also reaches elements inside nested bins. The loop ends at any result but OK, a
    // resync included, so nothing may add or remove elements during the walk.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* made_by = gst_element_get_factory(element);
        if (made_by != nullptr && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(made_by)), factory) == 0)
            use(element);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

}  // namespace

void set_on_elements(GstElement* bin, const char* factory, const char* property, const char* value) {
    // The text is parsed into the property's own type, so an enum value can be given by its short
    // name, such as "none".
    for_each_made_by(bin, factory,
                     [&](GstElement* element) { gst_util_set_object_arg(G_OBJECT(element), property, value); });
}

void tune_decoder(GstElement* pipeline, std::optional<int> decoder_threads) {
    for_each_made_by(pipeline, "videoflip", [](GstElement* flip) {
        GstVideoOrientationMethod direction = GST_VIDEO_ORIENTATION_IDENTITY;
        g_object_get(flip, "video-direction", &direction, nullptr);
        // Any other direction has to move pixels, so such a flip keeps its normal processing.
        if (direction == GST_VIDEO_ORIENTATION_IDENTITY)
            gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(flip), TRUE);
    });
    if (!decoder_threads) return;
    for (const char* decoder : {"avdec_h264", "avdec_h265"})
        for_each_made_by(pipeline, decoder,
                         [&](GstElement* element) { g_object_set(element, "max-threads", *decoder_threads, nullptr); });
}

void tune_converters(GstElement* pipeline) { set_on_elements(pipeline, "videoconvert", "chroma-mode", "none"); }

void tune_output(GstElement* pipeline) {
    tune_converters(pipeline);
    set_on_elements(pipeline, "videoscale", "method", "nearest-neighbour");
}

void label_bt601(GstCaps* caps) { gst_caps_set_simple(caps, "colorimetry", G_TYPE_STRING, "bt601", nullptr); }

void release_samples_at_once(GstElement* appsink) { g_object_set(appsink, "enable-last-sample", FALSE, nullptr); }

}  // namespace quorvel::media
