/*
 * Creates a shared-memory feed under a name unique to this process and object, and reads frames
 * back while a writer may be changing them. The header's frame counter tells whether there is
 * anything to read, and a sequence number per slot tells whether a copy is whole. If creation
 * fails, the test is marked failed and the readers report no frames.
 */
#include "private_feed.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "media/wincam/feed_layout.hpp"

namespace quorvel::testing {
namespace {

std::string unique_name() {
    static std::atomic<int> counter{0};
    return "/quorvel-test-feed-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

PrivateFeed::PrivateFeed() : name_(unique_name()), env_("QUORVEL_FEED_NAME", name_) {
    auto memory = media::create_feed(name_);
    if (!memory) {
        ADD_FAILURE() << "creating the feed " << name_ << ": " << memory.error().text();
        return;
    }
    memory_.emplace(std::move(*memory));
}

PrivateFeed::~PrivateFeed() { platform::remove_shared_memory(name_); }

std::uint64_t PrivateFeed::frames_written() const {
    if (!memory_) return 0;
    auto* header = media::feed_header(memory_->data());
    return std::atomic_ref<std::uint64_t>(header->frames_written).load();
}

std::optional<FeedFrame> PrivateFeed::latest() const {
    if (!memory_ || frames_written() == 0) return std::nullopt;
    auto* header = media::feed_header(memory_->data());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The remainder keeps the index within slots 0 to 2, whatever the shared memory holds.
        const std::uint32_t slot = std::atomic_ref<std::uint32_t>(header->latest_slot).load() % 3;
        std::atomic_ref<std::uint64_t> seq(header->slots[slot].write_seq);
        const std::uint64_t before = seq.load();
        // An odd number marks a slot being written. With 6 before and 6 after the copy, the frame
        // is whole; 6 and then 8 means it was rewritten meanwhile, so the next attempt starts
        // over.
        if (before % 2 != 0) continue;
        FeedFrame frame;
        frame.width = header->slots[slot].width;
        frame.height = header->slots[slot].height;
        const std::uint8_t* data = media::feed_slot_data(memory_->data(), slot);
        // NV12 takes one and a half bytes per pixel: 640 x 360 gives 345,600.
        frame.nv12.assign(data, data + std::size_t{frame.width} * frame.height * 3 / 2);
        if (seq.load() == before) return frame;
    }
    return std::nullopt;
}

bool PrivateFeed::wait_frames(std::uint64_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (frames_written() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace quorvel::testing
