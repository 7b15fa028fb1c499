// A GStreamer tracer for the benchmarks of whole programs: it counts the
// buffers that reach fakesink elements (the end of the console's null output
// and of the output pipeline every program has, and of a plain player's
// pipeline) in the 8-byte file named by QUORVEL_FRAME_COUNT_FILE, which the
// benchmark maps to read the count while the program runs. So a program's
// cost is divided by the frames it took all the way through, not by the
// frames it was sent. Loaded from outside with GST_PLUGIN_PATH and
// GST_TRACERS=framecount; the product knows nothing of it.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The plug-in macro names the package it belongs to.
#define PACKAGE "quorvel"
#include <gst/gst.h>

namespace {

struct FrameCounter {
    GstTracer parent;
    std::atomic<std::uint64_t>* count;
};

struct FrameCounterClass {
    GstTracerClass parent_class;
};

GType frame_counter_get_type();

bool into_fakesink(GstPad* pad) {
    GstPad* peer = gst_pad_get_peer(pad);
    if (peer == nullptr) return false;
    GstObject* parent = gst_pad_get_parent(peer);
    bool fakesink = false;
    if (parent != nullptr && GST_IS_ELEMENT(parent)) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(parent));
        fakesink = factory != nullptr && std::strcmp(GST_OBJECT_NAME(factory), "fakesink") == 0;
    }
    if (parent != nullptr) gst_object_unref(parent);
    gst_object_unref(peer);
    return fakesink;
}

void on_push(GObject* self, GstClockTime, GstPad* pad, GstBuffer*) {
    auto* counter = reinterpret_cast<FrameCounter*>(self);
    if (counter->count != nullptr && into_fakesink(pad)) counter->count->fetch_add(1, std::memory_order_relaxed);
}

void on_push_list(GObject* self, GstClockTime, GstPad* pad, GstBufferList* list) {
    auto* counter = reinterpret_cast<FrameCounter*>(self);
    if (counter->count != nullptr && into_fakesink(pad))
        counter->count->fetch_add(gst_buffer_list_length(list), std::memory_order_relaxed);
}

void frame_counter_finalize(GObject* object);

G_DEFINE_TYPE(FrameCounter, frame_counter, GST_TYPE_TRACER)

void frame_counter_class_init(FrameCounterClass* klass) { G_OBJECT_CLASS(klass)->finalize = frame_counter_finalize; }

void frame_counter_init(FrameCounter* self) {
    self->count = nullptr;
    const char* path = std::getenv("QUORVEL_FRAME_COUNT_FILE");
    if (path == nullptr) return;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return;
    self->count = static_cast<std::atomic<std::uint64_t>*>(mapped);
    gst_tracing_register_hook(GST_TRACER(self), "pad-push-pre", G_CALLBACK(on_push));
    gst_tracing_register_hook(GST_TRACER(self), "pad-push-list-pre", G_CALLBACK(on_push_list));
}

void frame_counter_finalize(GObject* object) {
    auto* self = reinterpret_cast<FrameCounter*>(object);
    if (self->count != nullptr) ::munmap(self->count, sizeof(std::uint64_t));
    self->count = nullptr;
    G_OBJECT_CLASS(frame_counter_parent_class)->finalize(object);
}

gboolean plugin_init(GstPlugin* plugin) { return gst_tracer_register(plugin, "framecount", frame_counter_get_type()); }

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorvelframecount,
                  "Counts the buffers that reach fakesink elements, for the benchmarks", plugin_init, "1.0",
                  "Proprietary", "quorvel", "quorvel")
