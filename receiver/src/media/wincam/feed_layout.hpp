#pragma once
// The layout of the frame feed: the shared memory through which the receiver
// hands NV12 frames to the camera library.
//
// A 4,096-byte header and three frame slots, one writer and any number of
// lock-free readers. A slot whose `write_seq` is odd is being written; the
// header's `latest_slot` names the newest complete slot. Both sides build on
// this header alone (with the shared-memory layer), so the camera library
// needs nothing else of the receiver. All numbers are little-endian.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "platform/shared_memory.hpp"

namespace quorvel::media {

static_assert(std::endian::native == std::endian::little, "the feed is little-endian");

inline constexpr char feed_magic[4] = {'Q', 'R', 'V', '1'};
inline constexpr std::uint32_t feed_max_width = 1920;
inline constexpr std::uint32_t feed_max_height = 1080;
inline constexpr std::size_t feed_slot_count = 3;
inline constexpr std::size_t feed_header_size = 4096;
inline constexpr std::size_t feed_slot_size = std::size_t{feed_max_width} * feed_max_height * 3 / 2;
inline constexpr std::size_t feed_size = feed_header_size + feed_slot_count * feed_slot_size;
// A reader shows its placeholder when the newest frame is older than this.
inline constexpr std::uint64_t feed_fresh_ms = 1500;

struct FeedSlot {
    std::uint64_t write_seq;  // odd while the slot is being written
    std::uint32_t width;
    std::uint32_t height;
};

struct FeedHeader {
    char magic[4];
    std::uint32_t latest_slot;
    std::uint64_t frames_written;
    std::uint64_t producer_tick_ms;  // the writer's boot tick at the start of its last write
    std::uint64_t consumer_tick_ms;  // the reader's boot tick at each frame request
    FeedSlot slots[feed_slot_count];
    std::uint8_t reserved[4016];
};

static_assert(sizeof(FeedSlot) == 16);
static_assert(sizeof(FeedHeader) == feed_header_size);
static_assert(offsetof(FeedHeader, latest_slot) == 4);
static_assert(offsetof(FeedHeader, frames_written) == 8);
static_assert(offsetof(FeedHeader, producer_tick_ms) == 16);
static_assert(offsetof(FeedHeader, consumer_tick_ms) == 24);
static_assert(offsetof(FeedHeader, slots) == 32);
static_assert(feed_size == 9'335'296);

inline FeedHeader* feed_header(std::uint8_t* mapping) { return reinterpret_cast<FeedHeader*>(mapping); }

inline std::uint8_t* feed_slot_data(std::uint8_t* mapping, std::size_t slot) {
    return mapping + feed_header_size + slot * feed_slot_size;
}

// "/QuorvelCamera-UID" for this user, or the name in QUORVEL_FEED_NAME (tests
// use private names). The user's own name: shared memory names are
// machine-wide, and another user who took one name first would leave every
// other user's camera on its placeholder.
inline std::string feed_name() {
    const char* name = std::getenv("QUORVEL_FEED_NAME");
    if (name != nullptr && *name != '\0') return name;
    return "/QuorvelCamera-" + std::to_string(::geteuid());
}

// Whether a mapping starts with the magic; and whether it starts with four
// zero bytes instead, which is a feed its creator has not marked yet.
inline bool feed_marked(const std::uint8_t* mapping) {
    return std::memcmp(mapping, feed_magic, sizeof feed_magic) == 0;
}
inline bool feed_unmarked(const std::uint8_t* mapping) {
    static constexpr std::uint8_t zero[sizeof feed_magic] = {};
    return std::memcmp(mapping, zero, sizeof zero) == 0;
}

// The creating side: a new feed, private to this user, zero-filled, with its
// magic, held by the mapping returned (see shared_memory.hpp).
inline std::expected<platform::SharedMemory, platform::SharedMemoryError> create_feed(const std::string& name) {
    auto mapping = platform::create_shared_memory(name, feed_size);
    if (mapping) std::memcpy(mapping->data(), feed_magic, sizeof feed_magic);
    return mapping;
}

}  // namespace quorvel::media
