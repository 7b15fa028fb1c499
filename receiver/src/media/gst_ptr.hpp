#pragma once
// Owners for the GStreamer and GLib handles the media pipeline holds.
//
// Every handle is held in a std::unique_ptr with one of these deleters, so no
// error path leaks a reference. A pipeline owner (GstPipelinePtr) first sets
// the element to NULL, which stops its streaming threads and releases its
// devices, and only then drops the reference; GstElementPtr only drops the
// reference and is meant for elements fetched out of a running bin.

#include <memory>

#include <gst/gst.h>

namespace quorvel::media {

struct GstObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};

struct GstPipelineRelease {
    void operator()(GstElement* element) const {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }
};

struct GstCapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};

struct GstSampleUnref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};

struct GstBufferUnref {
    void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};

struct GstMessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

using GstElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;
using GstPipelinePtr = std::unique_ptr<GstElement, GstPipelineRelease>;
using GstBusPtr = std::unique_ptr<GstBus, GstObjectUnref>;
using GstCapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;
using GstSamplePtr = std::unique_ptr<GstSample, GstSampleUnref>;
using GstBufferPtr = std::unique_ptr<GstBuffer, GstBufferUnref>;
using GstMessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace quorvel::media
