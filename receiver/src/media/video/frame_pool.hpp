#pragma once
// FramePool: a GStreamer buffer pool of frames of one size, for the frames
// the frame path makes itself. Reusing them spares every frame a fresh
// allocation of several megabytes and the page faults of touching it; a
// buffer returns to the pool once the last pipeline element lets go of it,
// stripped of its marks and time stamps. The pool grows when all are out.

#include <cstddef>
#include <memory>

#include <gst/gst.h>

#include "core/error.hpp"
#include "media/gst_ptr.hpp"

namespace quorvel::media {

struct GstPoolRelease {
    void operator()(GstBufferPool* pool) const {
        // Buffers still out hold the pool; they are freed when they come back.
        gst_buffer_pool_set_active(pool, FALSE);
        gst_object_unref(pool);
    }
};

class FramePool {
public:
    // Buffers of `size` bytes for frames of `caps`, `kept` of them kept ready.
    // Error: "starting a frame pool".
    static Result<FramePool> create(GstCaps* caps, std::size_t size, unsigned kept);

    // A buffer of the pool's size; none when none can be had.
    GstBufferPtr acquire() const;

private:
    explicit FramePool(GstBufferPool* pool) : pool_(pool) {}
    std::unique_ptr<GstBufferPool, GstPoolRelease> pool_;
};

}  // namespace quorvel::media
