#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <gst/gst.h>

#include "media/video/frame_pool.hpp"
#include "media/video/pipeline_helpers.hpp"

namespace quorvel::media {
namespace {

constexpr std::size_t frame_bytes = 64 * 32 * 2;

class FramePoolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    FramePool make_pool(unsigned kept) {
        auto caps = caps_yuy2(64, 32, 30);
        EXPECT_TRUE(caps);
        auto pool = FramePool::create(caps->get(), frame_bytes, kept);
        EXPECT_TRUE(pool) << (pool ? "" : pool.error().message());
        return std::move(*pool);
    }
};

// The buffer handed out is the one given back last, so the next frame is
// written into memory that is still warm; it comes back clean and whole.
TEST_F(FramePoolTest, HandsOutTheBufferGivenBackLast) {
    FramePool pool = make_pool(3);
    std::vector<GstBufferPtr> out;
    for (int i = 0; i < 3; ++i) out.push_back(pool.acquire());
    GstBuffer* first = out[0].get();
    GstBuffer* last = out[2].get();
    GST_BUFFER_PTS(last) = 5 * GST_SECOND;
    GST_BUFFER_FLAG_SET(last, GST_BUFFER_FLAG_DELTA_UNIT);
    out[0].reset();
    out[2].reset();

    GstBufferPtr again = pool.acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(again.get(), last);
    EXPECT_EQ(GST_BUFFER_PTS(again.get()), GST_CLOCK_TIME_NONE);
    EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(again.get(), GST_BUFFER_FLAG_DELTA_UNIT));
    EXPECT_EQ(gst_buffer_get_size(again.get()), frame_bytes);
    GstBufferPtr next = pool.acquire();
    EXPECT_EQ(next.get(), first);
}

// A steady stream with two frames in flight keeps cycling the same buffers,
// and the pool still grows when more are out than it keeps.
TEST_F(FramePoolTest, ASteadyStreamCyclesFewBuffersAndThePoolGrowsOnDemand) {
    FramePool pool = make_pool(6);
    std::set<GstBuffer*> seen;
    GstBufferPtr held = pool.acquire();
    for (int frame = 0; frame < 50; ++frame) {
        GstBufferPtr next = pool.acquire();
        ASSERT_TRUE(next);
        seen.insert(next.get());
        held = std::move(next);
    }
    EXPECT_LE(seen.size(), 2u);

    std::vector<GstBufferPtr> out;
    for (int i = 0; i < 10; ++i) {
        out.push_back(pool.acquire());
        ASSERT_TRUE(out.back()) << i;
    }
    std::set<GstBuffer*> distinct;
    for (const auto& buffer : out) distinct.insert(buffer.get());
    EXPECT_EQ(distinct.size(), out.size());
}

// A buffer whose memory was swapped for another is not handed out again: its
// memory is no longer the pool's.
TEST_F(FramePoolTest, ABufferWithOtherMemoryIsNotHandedOutAgain) {
    FramePool pool = make_pool(1);
    GstBufferPtr buffer = pool.acquire();
    ASSERT_TRUE(buffer);
    GstBuffer* changed = buffer.get();
    gst_buffer_replace_all_memory(changed, gst_allocator_alloc(nullptr, frame_bytes, nullptr));
    buffer.reset();
    GstBufferPtr next = pool.acquire();
    ASSERT_TRUE(next);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(next.get(), &map, GST_MAP_WRITE));
    EXPECT_EQ(map.size, frame_bytes);
    gst_buffer_unmap(next.get(), &map);
    EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(next.get(), GST_BUFFER_FLAG_TAG_MEMORY));
}

// Buffers still out when the pool goes are freed when they come back (the
// sanitizer build finds a leak or a use after free here).
TEST_F(FramePoolTest, BuffersOutliveThePool) {
    std::vector<GstBufferPtr> out;
    {
        FramePool pool = make_pool(2);
        for (int i = 0; i < 3; ++i) out.push_back(pool.acquire());
        out.pop_back();
    }
    for (auto& buffer : out) {
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(buffer.get(), &map, GST_MAP_WRITE));
        map.data[0] = 1;
        gst_buffer_unmap(buffer.get(), &map);
    }
    out.clear();
}

}  // namespace
}  // namespace quorvel::media
