#pragma once
// PreviewSlot: where the media pipeline leaves pictures for the user interface.
//
// Three slots, each keeping only its newest value behind its own lock: the
// newest RGBA preview frame of the output, the small YUY2 frame the look
// thumbnails are drawn from, and a one-shot snapshot of a processed frame
// taken on request. Writers replace a value, readers take a counted reference
// (or take the snapshot out), and nobody waits for anybody: a lock is held
// only to swap a value or take a reference, never while a picture is built,
// copied or drawn, and no two slot locks are ever held together. A frame's
// `seq` is one more than that of the frame it replaced in the same slot, so a
// reader redraws exactly once per new frame. The preview's pixel buffer is
// handed back for reuse once the last reader lets go of a frame, so a steady
// stream of previews allocates (and faults in) no new memory per frame.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/mutex.hpp"

namespace quorvel::media {

struct PreviewFrame {
    std::vector<std::uint8_t> pixels;
    std::size_t width = 0;
    std::size_t height = 0;
    std::uint64_t seq = 0;
};

// The frame of the look-preview slot: YUY2 of look_preview_size, cut from the
// decoded frame before any effect.
using LookPreview = PreviewFrame;

struct LookPreviewSize {
    std::size_t width;
    std::size_t height;
};

// 160 wide; the output's aspect, kept between 2 and 640 rows and even.
LookPreviewSize look_preview_size(std::size_t output_width, std::size_t output_height);

// One processed output frame (YUY2, the whole buffer) copied on request.
struct FrameSnapshot {
    std::vector<std::uint8_t> pixels;
    std::size_t width = 0;
    std::size_t height = 0;
};

class PreviewSlot {
public:
    // Replaces the preview (RGBA, 4 bytes per pixel).
    void set(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba);
    // For the writer: the buffer of a preview nobody holds any more (empty,
    // its capacity kept) to fill for the next set; a new one when there is none.
    std::vector<std::uint8_t> spare_preview_buffer();
    std::shared_ptr<const PreviewFrame> latest_preview();

    // Replaces the look preview (YUY2).
    void set_look_preview(std::size_t width, std::size_t height, std::vector<std::uint8_t> yuy2);
    std::shared_ptr<const LookPreview> latest_look_preview();

    // Drops a snapshot nobody took out and asks the frame path for a new one.
    void request_snapshot();
    // For the frame path: true once per request, clearing it.
    bool take_snapshot_request();
    // For the frame path: stores the snapshot it took.
    void store_snapshot(FrameSnapshot snapshot);
    // Takes the stored snapshot out, leaving the slot empty.
    std::optional<FrameSnapshot> take_snapshot();

private:
    using Spare = Mutex<std::vector<std::uint8_t>>;

    // Shared with the frames' deleters, which may run after the slot is gone.
    std::shared_ptr<Spare> spare_ = std::make_shared<Spare>();
    Mutex<std::shared_ptr<const PreviewFrame>> preview_;
    Mutex<std::shared_ptr<const LookPreview>> look_preview_;
    Mutex<std::optional<FrameSnapshot>> snapshot_;
    std::atomic<bool> snapshot_requested_{false};
};

}  // namespace quorvel::media
