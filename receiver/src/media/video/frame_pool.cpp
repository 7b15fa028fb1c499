#include "media/video/frame_pool.hpp"

namespace {

// A buffer pool that hands out the buffer that came back last. Its memory
// is the likeliest to be still in the processor's caches, so writing the
// next frame into it costs the least; the plain pool's first-in-first-out
// queue hands out the one that has waited longest, whose lines have left the
// caches by then, so every frame written paid for a trip to main memory.
struct QuorvelFramePool {
    GstBufferPool parent;
    GMutex lock;
    GQueue ready;  // buffers back from the pipelines, newest at the tail
    gsize size;    // the pool's buffer size, which a returned buffer must still have
};

struct QuorvelFramePoolClass {
    GstBufferPoolClass parent_class;
};

G_DEFINE_TYPE(QuorvelFramePool, quorvel_frame_pool, GST_TYPE_BUFFER_POOL)

QuorvelFramePool* as_frame_pool(GstBufferPool* pool) { return reinterpret_cast<QuorvelFramePool*>(pool); }

GstBufferPoolClass* plain_pool_class() { return GST_BUFFER_POOL_CLASS(quorvel_frame_pool_parent_class); }

GstFlowReturn frame_pool_acquire(GstBufferPool* pool, GstBuffer** buffer, GstBufferPoolAcquireParams* params) {
    if (GST_BUFFER_POOL_IS_FLUSHING(pool)) return GST_FLOW_FLUSHING;
    QuorvelFramePool* self = as_frame_pool(pool);
    g_mutex_lock(&self->lock);
    *buffer = static_cast<GstBuffer*>(g_queue_pop_tail(&self->ready));
    g_mutex_unlock(&self->lock);
    if (*buffer != nullptr) return GST_FLOW_OK;
    // None back yet: one of those made at the start, or a new one.
    return plain_pool_class()->acquire_buffer(pool, buffer, params);
}

void frame_pool_release(GstBufferPool* pool, GstBuffer* buffer) {
    QuorvelFramePool* self = as_frame_pool(pool);
    // A buffer whose memory was changed or shared is the plain pool's to free.
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_TAG_MEMORY) || gst_buffer_get_size(buffer) != self->size ||
        !gst_buffer_is_all_memory_writable(buffer)) {
        plain_pool_class()->release_buffer(pool, buffer);
        return;
    }
    g_mutex_lock(&self->lock);
    g_queue_push_tail(&self->ready, buffer);
    g_mutex_unlock(&self->lock);
}

gboolean frame_pool_stop(GstBufferPool* pool) {
    QuorvelFramePool* self = as_frame_pool(pool);
    // The plain pool frees every buffer it counted, so ours go back to it first.
    g_mutex_lock(&self->lock);
    while (auto* buffer = static_cast<GstBuffer*>(g_queue_pop_head(&self->ready)))
        plain_pool_class()->release_buffer(pool, buffer);
    g_mutex_unlock(&self->lock);
    return plain_pool_class()->stop(pool);
}

void frame_pool_finalize(GObject* object) {
    g_mutex_clear(&reinterpret_cast<QuorvelFramePool*>(object)->lock);
    G_OBJECT_CLASS(quorvel_frame_pool_parent_class)->finalize(object);
}

void quorvel_frame_pool_class_init(QuorvelFramePoolClass* klass) {
    GstBufferPoolClass* pool_class = GST_BUFFER_POOL_CLASS(klass);
    pool_class->acquire_buffer = frame_pool_acquire;
    pool_class->release_buffer = frame_pool_release;
    pool_class->stop = frame_pool_stop;
    G_OBJECT_CLASS(klass)->finalize = frame_pool_finalize;
}

void quorvel_frame_pool_init(QuorvelFramePool* self) {
    g_mutex_init(&self->lock);
    g_queue_init(&self->ready);
}

}  // namespace

namespace quorvel::media {

Result<FramePool> FramePool::create(GstCaps* caps, std::size_t size, unsigned kept) {
    auto* pool = static_cast<GstBufferPool*>(g_object_new(quorvel_frame_pool_get_type(), nullptr));
    gst_object_ref_sink(pool);
    as_frame_pool(pool)->size = size;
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
