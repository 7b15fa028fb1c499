#include "media/wincam/feed_writer.hpp"

#include "storage/logging.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include <spdlog/spdlog.h>

namespace quorvel::media {
namespace {

constexpr auto retry_interval = std::chrono::seconds(1);

std::shared_ptr<spdlog::logger> log() { return log_target("quorvel_receiver::wincam"); }

}  // namespace

FrameFeedWriter::FrameFeedWriter(std::string name, Clock& clock, TickSource tick)
    : name_(std::move(name)), clock_(clock), tick_(std::move(tick)) {}

bool FrameFeedWriter::ensure_open() {
    if (mapping_) {
        // One look a frame at whether a program still reads: a camera nobody
        // uses gets no copies.
        if (mapping_->in_use()) return true;
        mapping_.reset();
        last_attempt_ = clock_.now();
        return false;
    }
    const auto now = clock_.now();
    // A clock that went backwards counts as too soon.
    if (last_attempt_ && (now < *last_attempt_ || now - *last_attempt_ < retry_interval)) return false;
    last_attempt_ = now;

    // Absent, refused or too small: the feed stays closed until the next attempt.
    auto mapping = platform::open_shared_memory(name_, feed_size);
    if (!mapping) return false;
    // A feed whose creator has not marked it yet is not a foreign one.
    if (feed_unmarked(mapping->data())) return false;
    if (!feed_marked(mapping->data())) {
        log()->warn("the installed camera doesn't match this app version; reinstall Quorvel");
        return false;
    }
    // A feed that no program holds is one nobody reads (its last reader died).
    if (!mapping->in_use()) return false;
    log()->info("an app opened the Quorvel camera");
    mapping_ = std::move(*mapping);
    return true;
}

template <typename Copy>
void FrameFeedWriter::write(std::uint32_t width, std::uint32_t height, std::size_t available, Copy&& copy) {
    if (!ensure_open()) return;
    const std::uint64_t tick = tick_();
    // Unsigned 32-bit arithmetic, as the readers compute it.
    const std::uint32_t len = width * height * 3 / 2;
    if (width > feed_max_width || height > feed_max_height || available < len) return;

    std::uint8_t* base = mapping_->data();
    FeedHeader* header = feed_header(base);
    const std::uint32_t latest = std::atomic_ref(header->latest_slot).load(std::memory_order_relaxed);
    const std::size_t s = (latest + 1) % feed_slot_count;
    FeedSlot& slot = header->slots[s];

    // Setting the low bit marks the slot as being written whatever it held
    // before: a writer that died mid-frame leaves it odd, and a plain increment
    // would then make it even for the whole copy.
    std::atomic_ref seq(slot.write_seq);
    seq.fetch_or(1);
    std::atomic_ref(slot.width).store(width, std::memory_order_relaxed);
    std::atomic_ref(slot.height).store(height, std::memory_order_relaxed);
    copy(feed_slot_data(base, s), len);
    seq.fetch_add(1);

    std::atomic_ref(header->latest_slot).store(static_cast<std::uint32_t>(s), std::memory_order_release);
    std::atomic_ref(header->frames_written).fetch_add(1);
    std::atomic_ref(header->producer_tick_ms).store(tick, std::memory_order_release);
}

void FrameFeedWriter::write_frame(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> data) {
    write(width, height, data.size(),
          [&](std::uint8_t* slot, std::size_t len) { std::memcpy(slot, data.data(), len); });
}

void FrameFeedWriter::write_planes(const Nv12Planes& planes) {
    const std::size_t width = planes.width;
    const std::size_t height = planes.height;
    if (planes.y_stride < width || planes.uv_stride < width) return;
    // The planes hold a whole picture, whatever its strides.
    const std::size_t available = SIZE_MAX;
    // A plane without gaps between rows goes in one copy.
    auto copy_plane = [](std::uint8_t* to, const std::uint8_t* from, std::size_t stride, std::size_t width,
                         std::size_t rows) {
        if (stride == width) {
            std::memcpy(to, from, width * rows);
            return;
        }
        for (std::size_t row = 0; row < rows; ++row) std::memcpy(to + row * width, from + row * stride, width);
    };
    write(planes.width, planes.height, available, [&](std::uint8_t* slot, std::size_t) {
        copy_plane(slot, planes.y, planes.y_stride, width, height);
        copy_plane(slot + width * height, planes.uv, planes.uv_stride, width, height / 2);
    });
}

}  // namespace quorvel::media
