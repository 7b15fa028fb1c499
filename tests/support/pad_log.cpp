/*
 * Records the buffers passing an element's source pad through a probe, which GStreamer calls on
 * the thread that pushes them. The mutex guards the list between that thread and the test. Readers
 * work on copies made by buffers(), so they never hold up the stream for longer than one copy.
 */
#include "pad_log.hpp"

#include "eventually.hpp"

namespace quorvel::testing {

PadLog::PadLog(GstElement* element) : pad_(gst_element_get_static_pad(element, "src")) {
    probe_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, this, nullptr);
}

PadLog::~PadLog() {
    // The probe carries a bare pointer to this object, so it goes before the members do.
    gst_pad_remove_probe(pad_, probe_);
    gst_object_unref(pad_);
}

GstPadProbeReturn PadLog::on_buffer(GstPad*, GstPadProbeInfo* info, gpointer self) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    PadBuffer seen;
    // An empty buffer copies nothing and leaves first at 0.
    gst_buffer_extract(buffer, 0, &seen.first, 1);
    seen.pts = GST_BUFFER_PTS(buffer);
    seen.delta = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    auto* log = static_cast<PadLog*>(self);
    std::lock_guard lock(log->mutex_);
    log->buffers_.push_back(seen);
    return GST_PAD_PROBE_OK;
}

std::vector<PadBuffer> PadLog::buffers() const {
    std::lock_guard lock(mutex_);
    return buffers_;
}

std::vector<std::uint8_t> PadLog::firsts() const {
    std::vector<std::uint8_t> firsts;
    for (const PadBuffer& buffer : buffers()) firsts.push_back(buffer.first);
    return firsts;
}

bool PadLog::wait_for(std::size_t count) const {
    return eventually([&] { return buffers().size() >= count; });
}

}  // namespace quorvel::testing
