#pragma once
// Named shared memory between processes (POSIX shared memory objects).
//
// SharedMemory owns one mapping of a named object and unmaps and closes it
// when it goes. The creator makes a new object that nobody else owns (never
// one that already exists), private to this user (mode 0600) and zero-filled.
// An opener maps an existing object only when it is safe to use: a regular
// object, not reached through a link, owned by this user, writable by nobody
// else, and at least as large as the mapping (a shorter one would kill the
// process with SIGBUS on the first write past its end).
//
// A POSIX object outlives every process that used it, where the platform's
// named mapping exists only while some process holds it. Holders give it that
// meaning: each holder keeps a shared flock on the object, and the last one to
// let go (the one that can then take the exclusive lock) removes the name. A
// creator holds its object from the start. Names are removed only under the
// exclusive lock, so a holder whose object still has a link after taking its
// shared lock knows that the name is its object's for as long as it holds it.
// `in_use` tells a mapping that holds nothing (the frame feed's writer)
// whether anybody still holds the object, and removes an object nobody holds
// (one whose last holder died) on the way.
//
// Plain POSIX and the standard library only, so the camera library can build
// it without the receiver library.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace quorvel::platform {

enum class SharedMemoryFailure {
    Absent,            // no object of that name
    AlreadyExists,     // creating: the name is taken
    NotOwned,          // owned by another user
    WritableByOthers,  // group or others may write it
    NotRegular,        // not a plain shared-memory object
    TooSmall,          // shorter than the mapping
    System,            // any other failure of the system; see error_number
};

struct SharedMemoryError {
    SharedMemoryFailure failure;
    int error_number = 0;  // errno where the system reported one

    std::string text() const;
};

class SharedMemory {
public:
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool held() const { return held_; }

    // Becomes a holder of an opened object. Fails with Absent when the
    // object lost its name meanwhile (its last holder removed it): the name
    // may by now be another object's, so the caller opens again.
    std::expected<void, SharedMemoryError> hold();

    // For a mapping that holds nothing: whether some holder holds the
    // object. When none does, the object's name is removed if it is still
    // there, and the mapping is the caller's to drop. A lock that fails for
    // another reason counts as in use.
    bool in_use() const;

private:
    friend std::expected<SharedMemory, SharedMemoryError> create_shared_memory(const std::string&, std::size_t);
    friend std::expected<SharedMemory, SharedMemoryError> open_shared_memory(const std::string&, std::size_t);
    SharedMemory(std::string name, int fd, std::uint8_t* data, std::size_t size)
        : name_(std::move(name)), fd_(fd), data_(data), size_(size) {}
    void release();

    std::string name_;
    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool held_ = false;
};

// Creates `name` ("/Name") of `size` zero bytes, mode 0600, holds it and
// maps it for reading and writing. Fails with AlreadyExists when the name is
// taken, and with Absent when the object lost its name before it was held
// (someone took it for abandoned): the caller tries again.
std::expected<SharedMemory, SharedMemoryError> create_shared_memory(const std::string& name, std::size_t size);

// Maps the first `size` bytes of an existing object for reading and writing,
// after the checks above, without holding it.
std::expected<SharedMemory, SharedMemoryError> open_shared_memory(const std::string& name, std::size_t size);

// Removes the name; mappings already made stay valid. False when it did not exist.
bool remove_shared_memory(const std::string& name);

// Removes `name` when it is a plain object of this user that nobody holds,
// left by a creator that died before it was sized; true when it did. Any
// other object is left as it is.
bool remove_abandoned_shared_memory(const std::string& name);

// Milliseconds since the system started, suspended time included; the same
// count in every process.
std::uint64_t boot_tick_ms();

}  // namespace quorvel::platform
