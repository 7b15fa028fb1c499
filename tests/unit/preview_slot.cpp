/*
 * Drives PreviewSlot through its whole hand-over: a writer sets previews, readers hold the latest
 * one, and a replaced frame's buffer can return to the writer through spare_preview_buffer. The
 * look preview has its own frame and its own count. Snapshots run the other way round: a request
 * raises a flag, take_snapshot_request consumes it, store_snapshot leaves the pixels and
 * take_snapshot removes them. The last test checks the size that look_preview_size picks for a
 * source frame.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/video/preview_slot.hpp"

namespace quorvel::media {
namespace {

TEST(PreviewSlot, NumbersFramesAndKeepsTheNewest) {
    PreviewSlot slot;
    EXPECT_EQ(slot.latest_preview(), nullptr);

    slot.set(2, 1, std::vector<std::uint8_t>(8, 1));
    auto first = slot.latest_preview();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->seq, 0u);
    EXPECT_EQ(first->width, 2u);
    EXPECT_EQ(first->height, 1u);
    EXPECT_EQ(slot.latest_preview(), first);  // the same frame until the next set

    slot.set(2, 1, std::vector<std::uint8_t>(8, 2));
    auto second = slot.latest_preview();
    EXPECT_EQ(second->seq, 1u);
    EXPECT_EQ(second->pixels, std::vector<std::uint8_t>(8, 2));
    EXPECT_EQ(first->pixels, std::vector<std::uint8_t>(8, 1));  // a reader's frame is never changed
}

// A replaced preview's buffer comes back for the next one only once no reader
// holds its frame, and a frame still held keeps its pixels.
TEST(PreviewSlot, HandsBackTheBufferOfAPreviewNobodyHolds) {
    PreviewSlot slot;
    // Capacity tells a returned buffer from a new one, since both come back empty.
    EXPECT_EQ(slot.spare_preview_buffer().capacity(), 0u);
    slot.set(2, 1, std::vector<std::uint8_t>(8, 1));
    auto held = slot.latest_preview();
    slot.set(2, 1, std::vector<std::uint8_t>(8, 2));
    EXPECT_EQ(slot.spare_preview_buffer().capacity(), 0u);  // the first frame is still read

    held.reset();  // the reader lets go
    // No reader took the second frame, so once this set replaces it, its buffer is free to be
    // handed back.
    slot.set(2, 1, std::vector<std::uint8_t>(8, 3));
    std::vector<std::uint8_t> spare = slot.spare_preview_buffer();
    EXPECT_TRUE(spare.empty());
    EXPECT_GE(spare.capacity(), 8u);
    EXPECT_EQ(slot.spare_preview_buffer().capacity(), 0u);  // handed out once

    auto third = slot.latest_preview();
    // Refilling fits the capacity of at least 8. The third frame is held meanwhile and must still
    // read 3 afterwards, so the spare cannot be its storage.
    spare.assign(8, 4);
    slot.set(2, 1, std::move(spare));
    EXPECT_EQ(third->pixels, std::vector<std::uint8_t>(8, 3));
    EXPECT_EQ(slot.latest_preview()->pixels, std::vector<std::uint8_t>(8, 4));
}

TEST(PreviewSlot, LookPreviewIsASlotOfItsOwn) {
    PreviewSlot slot;
    slot.set(1, 1, std::vector<std::uint8_t>(4));
    EXPECT_EQ(slot.latest_look_preview(), nullptr);
    // Two bytes a pixel here, 160 * 2 * 90 = 28800, while set gets four a pixel.
    slot.set_look_preview(160, 90, std::vector<std::uint8_t>(160 * 2 * 90));
    slot.set_look_preview(160, 90, std::vector<std::uint8_t>(160 * 2 * 90));
    EXPECT_EQ(slot.latest_look_preview()->seq, 1u);
    EXPECT_EQ(slot.latest_preview()->seq, 0u);
}

FrameSnapshot snapshot_of(std::uint8_t value) { return {std::vector<std::uint8_t>(4, value), 2, 1}; }

TEST(PreviewSlot, TwoRequestsBeforeAFrameYieldOneSnapshot) {
    PreviewSlot slot;
    EXPECT_FALSE(slot.take_snapshot_request());
    slot.request_snapshot();
    slot.request_snapshot();
    ASSERT_TRUE(slot.take_snapshot_request());
    // The flag went down when the request was taken, so storing must not raise it again.
    slot.store_snapshot(snapshot_of(7));
    EXPECT_FALSE(slot.take_snapshot_request());

    auto taken = slot.take_snapshot();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->pixels, std::vector<std::uint8_t>(4, 7));
    EXPECT_FALSE(slot.take_snapshot().has_value());
}

TEST(PreviewSlot, ARequestDropsASnapshotNobodyTook) {
    PreviewSlot slot;
    slot.request_snapshot();
    ASSERT_TRUE(slot.take_snapshot_request());
    slot.store_snapshot(snapshot_of(1));
    // The stored snapshot predates this request, so it must go, or the requester would get an old
    // frame.
    slot.request_snapshot();
    EXPECT_FALSE(slot.take_snapshot().has_value());
    ASSERT_TRUE(slot.take_snapshot_request());
}

TEST(LookPreviewSize, KeepsTheAspectWithinItsBounds) {
    struct Case { std::size_t width, height, preview_height; };
    // The height is 160 * height / width, cut to an even number and kept within 2 to 640. For
    // 1080x1920 that is 284.4, giving 284; 1x100000 would give 16000000 and stops at 640; 10000x1
    // would give 0 and is raised to 2.
    const Case cases[] = {
        {1920, 1080, 90}, {1080, 1920, 284}, {1280, 720, 90}, {1921, 1080, 88},  // 89 made even
        {1, 1, 160},      {1, 100000, 640},  {10000, 1, 2},    {0, 2, 320},       // width 0 counts as 1
    };
    for (const Case& c : cases) {
        LookPreviewSize size = look_preview_size(c.width, c.height);
        EXPECT_EQ(size.width, 160u);
        EXPECT_EQ(size.height, c.preview_height) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace quorvel::media
