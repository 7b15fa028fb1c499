#include "media/video/prepared_frame.hpp"

#include <utility>

namespace quorvel::media {
namespace {

struct PreparedMeta {
    GstMeta meta;
    GstBuffer* camera_picture;  // owned; null once taken
};

gboolean prepared_init(GstMeta* meta, gpointer, GstBuffer*) {
    reinterpret_cast<PreparedMeta*>(meta)->camera_picture = nullptr;
    return TRUE;
}

void prepared_free(GstMeta* meta, GstBuffer*) {
    auto* prepared = reinterpret_cast<PreparedMeta*>(meta);
    if (prepared->camera_picture != nullptr) gst_buffer_unref(prepared->camera_picture);
    prepared->camera_picture = nullptr;
}

GType prepared_api() {
    static const GType api = [] {
        static const gchar* tags[] = {nullptr};
        return gst_meta_api_type_register("QuorvelPreparedFrameAPI", tags);
    }();
    return api;
}

// No transform function: nothing made from the frame inherits the mark.
const GstMetaInfo* prepared_info() {
    static const GstMetaInfo* info =
        gst_meta_register(prepared_api(), "QuorvelPreparedFrame", sizeof(PreparedMeta), prepared_init,
                          prepared_free, nullptr);
    return info;
}

}  // namespace

bool is_prepared(GstBuffer* frame) { return gst_buffer_get_meta(frame, prepared_api()) != nullptr; }

void mark_prepared(GstBuffer* frame, GstBufferPtr camera_picture) {
    auto* meta = reinterpret_cast<PreparedMeta*>(gst_buffer_add_meta(frame, prepared_info(), nullptr));
    if (meta != nullptr) meta->camera_picture = camera_picture.release();
}

std::optional<GstBufferPtr> take_prepared(GstBuffer* frame) {
    auto* meta = reinterpret_cast<PreparedMeta*>(gst_buffer_get_meta(frame, prepared_api()));
    if (meta == nullptr) return std::nullopt;
    // The mark is ours alone and the callback's thread is the only one that
    // reads it, so the picture is taken out without making the frame writable.
    return GstBufferPtr(std::exchange(meta->camera_picture, nullptr));
}

}  // namespace quorvel::media
