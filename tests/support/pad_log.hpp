#pragma once
// Watches the buffers that leave one element of a running pipeline: for each,
// in order, its first byte (the top-left luma of a YUY2 frame) and its
// presentation time. Installed as a probe on the element's "src" pad.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <gst/gst.h>

namespace quorvel::testing {

struct PadBuffer {
    std::uint8_t first = 0;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    bool delta = false;
};

class PadLog {
public:
    explicit PadLog(GstElement* element);
    ~PadLog();
    PadLog(const PadLog&) = delete;
    PadLog& operator=(const PadLog&) = delete;

    std::vector<PadBuffer> buffers() const;
    std::vector<std::uint8_t> firsts() const;
    // Waits up to 30 s until `count` buffers have passed.
    bool wait_for(std::size_t count) const;

private:
    static GstPadProbeReturn on_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    GstPad* pad_;
    gulong probe_;
    mutable std::mutex mutex_;
    std::vector<PadBuffer> buffers_;
};

}  // namespace quorvel::testing
