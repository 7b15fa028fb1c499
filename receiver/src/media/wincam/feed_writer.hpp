#pragma once
// FrameFeedWriter: the receiver's side of the frame feed (see feed_layout.hpp).
//
// It never creates the feed: the camera library does when a program first
// asks it for a frame, and holds it while the program reads (see
// shared_memory.hpp). So an open feed means that a program uses the camera.
// While the feed is closed the writer looks for it at most once a second,
// however fast frames arrive, and drops the frames meanwhile. Once open, each
// frame first looks whether some reader still holds the feed (one flock that
// fails); when none does, the feed is closed again and that frame and the
// following ones cost no copy. Each frame goes to the slot
// after `latest_slot`, so the newest complete slot is rewritten only by the
// third write after it. A slot's `write_seq` is odd exactly while the writer
// fills it and even once it is complete, even when an earlier writer died
// half-way and left it odd. Not thread-safe: its owner holds a lock around it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/clock.hpp"
#include "media/wincam/feed_layout.hpp"
#include "platform/shared_memory.hpp"

namespace quorvel::media {

// An NV12 picture whose rows may be padded: `y_stride` and `uv_stride` bytes
// from one row to the next. The feed keeps rows of exactly `width` bytes.
struct Nv12Planes {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* y = nullptr;
    std::size_t y_stride = 0;
    const std::uint8_t* uv = nullptr;
    std::size_t uv_stride = 0;
};

class FrameFeedWriter {
public:
    using TickSource = std::function<std::uint64_t()>;

    explicit FrameFeedWriter(std::string name = feed_name(), Clock& clock = system_clock(),
                             TickSource tick = platform::boot_tick_ms);

    // A tight NV12 frame of width x height x 3 / 2 bytes (longer data is cut).
    // Dropped when the feed is closed, the frame is larger than 1920 x 1080 or
    // the data is short.
    void write_frame(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> data);

    // The same for a picture with padded rows, copied row by row.
    void write_planes(const Nv12Planes& planes);

    bool is_open() const { return mapping_.has_value(); }

private:
    bool ensure_open();
    template <typename Copy>
    void write(std::uint32_t width, std::uint32_t height, std::size_t available, Copy&& copy);

    std::string name_;
    Clock& clock_;
    TickSource tick_;
    std::optional<platform::SharedMemory> mapping_;
    std::optional<Clock::SteadyTime> last_attempt_;
};

}  // namespace quorvel::media
