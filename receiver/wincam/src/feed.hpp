#pragma once
// The camera's side of the frame feed (the layout is in feed_layout.hpp): it
// opens the feed the receiver writes, or creates it when nobody has yet (the
// receiver only ever opens it), and fills one NV12 picture per sample.
//
// A picture is the newest complete slot scaled to the sample's size, or the
// placeholder when the feed has no fresh frame. The shared memory is read
// without a lock, so every slot is copied out and checked against its
// sequence number before and after: a slot the writer touched meanwhile (or
// is still writing) is never handed out, and the previous good frame is shown
// again instead. Open and create attempts are made only inside fills and at
// most once a second; once mapped, the feed stays mapped for the reader's life
// and is held meanwhile, which is how the receiver knows that a program uses
// the camera. The last reader to go removes the feed (see shared_memory.hpp).
// Not thread-safe: the stream calls it under its own lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/wincam/feed_layout.hpp"
#include "platform/shared_memory.hpp"

namespace quorvel::wincam {

// The picture shown while no fresh frame comes: a dark grey field with a
// yellow ring in the middle, packed NV12 of width x height.
struct PlaceholderImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

PlaceholderImage make_placeholder(std::uint32_t width, std::uint32_t height);

class FrameFeed {
public:
    // Milliseconds of a clock shared by writer and reader.
    using TickSource = std::function<std::uint64_t()>;

    explicit FrameFeed(std::string name = media::feed_name(), TickSource tick_ms = platform::boot_tick_ms);

    // Writes one width x height picture into `dst`: luma row y at
    // dst + y * pitch, chroma row j at dst + height * pitch + j * pitch.
    // A buffer too short for that, or a pitch below the width, is left as it
    // is (false); otherwise the picture is always written.
    bool fill_frame(std::uint8_t* dst, std::size_t dst_len, std::uint32_t width, std::uint32_t height,
                    std::size_t pitch);

    bool mapped() const { return memory_.has_value(); }

private:
    // A copy of one complete slot, taken out of the shared memory.
    struct FrameCopy {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint8_t> bytes;  // room for the largest slot once used
    };
    enum class Newest { Fresh, Busy, None };

    bool ensure_mapped(std::uint64_t now);
    std::optional<platform::SharedMemory> open_or_create() const;
    Newest copy_newest(std::uint64_t now);
    void fill_placeholder(std::uint8_t* dst, std::size_t dst_len, std::uint32_t width, std::uint32_t height,
                          std::size_t pitch);

    std::string name_;
    TickSource tick_ms_;
    std::optional<platform::SharedMemory> memory_;
    std::optional<std::uint64_t> last_open_attempt_;
    std::optional<PlaceholderImage> placeholder_;
    std::optional<FrameCopy> last_frame_;
    FrameCopy incoming_;
};

}  // namespace quorvel::wincam
