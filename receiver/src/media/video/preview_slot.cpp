/*
 * Passes pictures from writers to readers by swapping values under a short lock. set and
 * set_look_preview go through replace_frame, which numbers the frame and publishes it as const.
 * When the last reference to a preview frame goes, KeepPixels may move its pixels to the spare,
 * from where spare_preview_buffer gives them out for the next set. Snapshots add a flag:
 * request_snapshot raises it, take_snapshot_request clears it, and store_snapshot and
 * take_snapshot pass the result on.
 */
#include "media/video/preview_slot.hpp"

#include <algorithm>
#include <utility>

namespace quorvel::media {
namespace {

// Swaps a new frame into `slot`, numbering it after the one it replaces. The
// replaced frame is released after the lock, so a reader never waits for a
// large free.
void replace_frame(Mutex<std::shared_ptr<const PreviewFrame>>& slot, std::shared_ptr<PreviewFrame> frame,
                   std::size_t width, std::size_t height, std::vector<std::uint8_t> pixels) {
    frame->pixels = std::move(pixels);
    frame->width = width;
    frame->height = height;
    std::shared_ptr<const PreviewFrame> replaced;
    {
        auto current = slot.lock();
        // Numbered under the lock, so two writers cannot give out the same number; the first frame
        // gets 0.
        frame->seq = *current ? (*current)->seq + 1 : 0;
        replaced = std::exchange(*current, std::move(frame));
    }
}

// Deletes a preview frame, keeping its pixel buffer as the slot's spare
// when the slot still exists and has none as large.
struct KeepPixels {
    std::weak_ptr<Mutex<std::vector<std::uint8_t>>> spare;
    void operator()(PreviewFrame* frame) const {
        // Runs on whichever thread drops the last reference. After a swap the smaller buffer is in
        // the frame and is freed once the spare's lock is released.
        if (auto kept = spare.lock()) {
            auto buffer = kept->lock();
            if (buffer->capacity() < frame->pixels.capacity()) std::swap(*buffer, frame->pixels);
        }
        delete frame;
    }
};

}  // namespace

LookPreviewSize look_preview_size(std::size_t output_width, std::size_t output_height) {
    constexpr std::size_t width = 160;
    // 1920 x 1080 gives 1080 * 160 / 1920 = 90 rows. A width of 0 counts as 1, so the division is
    // defined.
    std::size_t height = output_height * width / std::max<std::size_t>(output_width, 1);
    if (height < 3) height = 2;
    if (height > 640) height = 640;
    // Clearing the lowest bit rounds an odd height down: 1366 x 768 gives 89 rows, returned as 88.
    return {width, height & ~std::size_t{1}};
}

void PreviewSlot::set(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba) {
    replace_frame(preview_, std::shared_ptr<PreviewFrame>(new PreviewFrame, KeepPixels{spare_}), width, height,
                  std::move(rgba));
}

std::vector<std::uint8_t> PreviewSlot::spare_preview_buffer() {
    std::vector<std::uint8_t> buffer = std::exchange(*spare_->lock(), {});
    buffer.clear();
    return buffer;
}

std::shared_ptr<const PreviewFrame> PreviewSlot::latest_preview() { return *preview_.lock(); }

void PreviewSlot::set_look_preview(std::size_t width, std::size_t height, std::vector<std::uint8_t> yuy2) {
    replace_frame(look_preview_, std::make_shared<PreviewFrame>(), width, height, std::move(yuy2));
}

std::shared_ptr<const LookPreview> PreviewSlot::latest_look_preview() { return *look_preview_.lock(); }

void PreviewSlot::request_snapshot() {
    std::optional<FrameSnapshot> dropped;
    {
        auto snapshot = snapshot_.lock();
        dropped = std::exchange(*snapshot, std::nullopt);
    }
    // Raised after the old snapshot is dropped; the other way round, a new one stored in between
    // would be thrown away with its request already cleared.
    snapshot_requested_.store(true);
}

// Reads and clears in one step; requests raised before this call merge into one.
bool PreviewSlot::take_snapshot_request() { return snapshot_requested_.exchange(false); }

void PreviewSlot::store_snapshot(FrameSnapshot snapshot) {
    std::optional<FrameSnapshot> replaced;
    {
        auto slot = snapshot_.lock();
        replaced = std::exchange(*slot, std::move(snapshot));
    }
}

std::optional<FrameSnapshot> PreviewSlot::take_snapshot() {
    auto slot = snapshot_.lock();
    return std::exchange(*slot, std::nullopt);
}

}  // namespace quorvel::media
