#include "feed.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include "shared.hpp"

namespace quorvel::wincam {
namespace {

constexpr std::uint64_t open_retry_ms = 1000;
constexpr int open_attempts = 4;
// Slots below 2 x 2 have no whole chroma pair to scale from.
constexpr std::uint32_t min_slot_side = 2;

template <typename T>
T load(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}

}  // namespace

PlaceholderImage make_placeholder(std::uint32_t width, std::uint32_t height) {
    PlaceholderImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3 / 2)};
    const float cx = static_cast<float>(width) * 0.5f;
    const float cy = static_cast<float>(height) * 0.5f;
    const float outer = static_cast<float>(height) / 7.0f;
    const float inner = 0.62f * outer;
    auto distance = [&](float x, float y) { return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)); };

    std::uint8_t* luma = image.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const float d = distance(static_cast<float>(x), static_cast<float>(y));
            luma[std::size_t{y} * width + x] = d <= inner ? 54 : d <= outer ? 182 : 40;
        }
    }
    std::uint8_t* chroma = luma + std::size_t{width} * height;
    for (std::uint32_t j = 0; j < height / 2; ++j) {
        for (std::uint32_t i = 0; i < width / 2; ++i) {
            const float d = distance(static_cast<float>(2 * i + 1), static_cast<float>(2 * j + 1));
            const bool ring = inner < d && d <= outer;
            std::uint8_t* pair = chroma + std::size_t{j} * width + 2 * i;
            pair[0] = ring ? 32 : 129;
            pair[1] = ring ? 166 : 128;
        }
    }
    return image;
}

FrameFeed::FrameFeed(std::string name, TickSource tick_ms) : name_(std::move(name)), tick_ms_(std::move(tick_ms)) {}

bool FrameFeed::ensure_mapped(std::uint64_t now) {
    if (memory_) return true;
    // A clock reading before the last attempt counts as too soon.
    if (last_open_attempt_ && (now < *last_open_attempt_ || now - *last_open_attempt_ < open_retry_ms)) return false;
    last_open_attempt_ = now;

    auto opened = open_or_create();
    if (!opened) return false;
    memory_.emplace(std::move(*opened));
    return true;
}

std::optional<platform::SharedMemory> FrameFeed::open_or_create() const {
    // The name may change hands between the steps (a last reader removing
    // it, another reader making it): each step that finds it so starts over.
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        auto opened = platform::open_shared_memory(name_, media::feed_size);
        if (opened) {
            // Checked before it is held, so that a foreign object is left
            // exactly as it was. One not marked yet is its creator's while
            // the creator holds it, and abandoned (its name removed, to make
            // it anew) when nobody does.
            if (media::feed_unmarked(opened->data()) && !opened->in_use()) continue;
            if (!media::feed_marked(opened->data())) return std::nullopt;
            auto held = opened->hold();
            if (held) return std::move(*opened);
            if (held.error().failure != platform::SharedMemoryFailure::Absent) return std::nullopt;
            continue;
        }
        // Too small: a creator that died before sizing it leaves it so.
        if (opened.error().failure == platform::SharedMemoryFailure::TooSmall &&
            platform::remove_abandoned_shared_memory(name_))
            continue;
        if (opened.error().failure != platform::SharedMemoryFailure::Absent) return std::nullopt;
        // Nobody has made the feed yet: make it, with its magic.
        auto created = media::create_feed(name_);
        if (created) return std::move(*created);
        const auto failure = created.error().failure;
        if (failure != platform::SharedMemoryFailure::AlreadyExists && failure != platform::SharedMemoryFailure::Absent)
            return std::nullopt;
    }
    return std::nullopt;
}

FrameFeed::Newest FrameFeed::copy_newest(std::uint64_t now) {
    std::uint8_t* base = memory_->data();
    media::FeedHeader* header = media::feed_header(base);
    if (load(header->frames_written) == 0) return Newest::None;
    const std::uint64_t produced = load(header->producer_tick_ms);
    // A producer tick ahead of ours counts as fresh.
    if (now >= produced && now - produced > media::feed_fresh_ms) return Newest::None;

    const std::size_t s = load(header->latest_slot) % media::feed_slot_count;
    media::FeedSlot& slot = header->slots[s];
    std::atomic_ref<std::uint64_t> seq(slot.write_seq);
    const std::uint64_t before = seq.load(std::memory_order_acquire);
    if (before % 2 != 0) return Newest::Busy;
    const std::uint32_t w = std::atomic_ref<std::uint32_t>(slot.width).load(std::memory_order_relaxed);
    const std::uint32_t h = std::atomic_ref<std::uint32_t>(slot.height).load(std::memory_order_relaxed);
    if (w < min_slot_side || w > media::feed_max_width || h < min_slot_side || h > media::feed_max_height)
        return Newest::None;

    if (incoming_.bytes.empty()) incoming_.bytes.resize(media::feed_slot_size);
    std::memcpy(incoming_.bytes.data(), media::feed_slot_data(base, s), packed_nv12_size(w, h));
    // The copy's reads come before the second look at the sequence.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq.load(std::memory_order_relaxed) != before) return Newest::Busy;

    incoming_.width = w;
    incoming_.height = h;
    if (!last_frame_) last_frame_.emplace();
    std::swap(*last_frame_, incoming_);
    return Newest::Fresh;
}

bool FrameFeed::fill_frame(std::uint8_t* dst, std::size_t dst_len, std::uint32_t width, std::uint32_t height,
                           std::size_t pitch) {
    if (dst == nullptr || pitch < width || dst_len < pitched_nv12_size(height, pitch)) return false;

    const std::uint64_t now = tick_ms_();
    if (ensure_mapped(now)) {
        std::atomic_ref<std::uint64_t>(media::feed_header(memory_->data())->consumer_tick_ms)
            .store(now, std::memory_order_relaxed);
        const Newest newest = copy_newest(now);
        // Empty, stale or unusable: whatever was shown before is no longer current.
        if (newest == Newest::None) last_frame_.reset();
        if (last_frame_ &&
            scale_nv12(last_frame_->bytes.data(), last_frame_->bytes.size(), last_frame_->width,
                       last_frame_->height, dst, dst_len, width, height, pitch))
            return true;
    }
    fill_placeholder(dst, dst_len, width, height, pitch);
    return true;
}

void FrameFeed::fill_placeholder(std::uint8_t* dst, std::size_t dst_len, std::uint32_t width, std::uint32_t height,
                                 std::size_t pitch) {
    if (!placeholder_ || placeholder_->width != width || placeholder_->height != height)
        placeholder_ = make_placeholder(width, height);
    scale_nv12(placeholder_->pixels.data(), placeholder_->pixels.size(), width, height, dst, dst_len, width, height,
               pitch);
}

}  // namespace quorvel::wincam
