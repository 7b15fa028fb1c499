#pragma once
// A frame feed of the test's own: a private shared-memory name (set in
// QUORVEL_FEED_NAME for every writer made meanwhile), created the way the
// camera library creates it, and removed at the end. It reads the newest
// complete frame back the way a camera reader does.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/shared_memory.hpp"
#include "scoped_env.hpp"

namespace quorvel::testing {

struct FeedFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> nv12;  // width x height luma, then interleaved U/V
};

class PrivateFeed {
public:
    PrivateFeed();
    ~PrivateFeed();
    PrivateFeed(const PrivateFeed&) = delete;
    PrivateFeed& operator=(const PrivateFeed&) = delete;

    const std::string& name() const { return name_; }
    std::uint64_t frames_written() const;
    // The newest complete frame; none before the first one.
    std::optional<FeedFrame> latest() const;
    // Waits up to 30 s until at least `count` frames were written.
    bool wait_frames(std::uint64_t count) const;

private:
    std::string name_;
    ScopedEnv env_;
    std::optional<platform::SharedMemory> memory_;
};

}  // namespace quorvel::testing
