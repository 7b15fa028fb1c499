#include "media/video/pipeline_tuning.hpp"

#include <cstring>

namespace quorvel::media {

void set_on_elements(GstElement* bin, const char* factory, const char* property, const char* value) {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* made_by = gst_element_get_factory(element);
        if (made_by != nullptr && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(made_by)), factory) == 0)
            gst_util_set_object_arg(G_OBJECT(element), property, value);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

void tune_converters(GstElement* pipeline) { set_on_elements(pipeline, "videoconvert", "chroma-mode", "none"); }

void tune_output(GstElement* pipeline) {
    tune_converters(pipeline);
    set_on_elements(pipeline, "videoscale", "method", "nearest-neighbour");
}

void label_bt601(GstCaps* caps) { gst_caps_set_simple(caps, "colorimetry", G_TYPE_STRING, "bt601", nullptr); }

void release_samples_at_once(GstElement* appsink) { g_object_set(appsink, "enable-last-sample", FALSE, nullptr); }

}  // namespace quorvel::media
