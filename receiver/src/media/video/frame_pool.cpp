#include "media/video/frame_pool.hpp"

namespace quorvel::media {

Result<FramePool> FramePool::create(GstCaps* caps, std::size_t size, unsigned kept) {
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(size), kept, 0);
    if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
        gst_object_unref(pool);
        return fail("starting a frame pool");
    }
    return FramePool(pool);
}

GstBufferPtr FramePool::acquire() const {
    GstBuffer* buffer = nullptr;
    if (gst_buffer_pool_acquire_buffer(pool_.get(), &buffer, nullptr) != GST_FLOW_OK) return nullptr;
    return GstBufferPtr(buffer);
}

}  // namespace quorvel::media
