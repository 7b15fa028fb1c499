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

private:
    friend std::expected<SharedMemory, SharedMemoryError> create_shared_memory(const std::string&, std::size_t);
    friend std::expected<SharedMemory, SharedMemoryError> open_shared_memory(const std::string&, std::size_t);
    SharedMemory(int fd, std::uint8_t* data, std::size_t size) : fd_(fd), data_(data), size_(size) {}
    void release();

    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Creates `name` ("/Name") of `size` zero bytes, mode 0600, and maps it for
// reading and writing. Fails with AlreadyExists when the name is taken.
std::expected<SharedMemory, SharedMemoryError> create_shared_memory(const std::string& name, std::size_t size);

// Maps the first `size` bytes of an existing object for reading and writing,
// after the checks above.
std::expected<SharedMemory, SharedMemoryError> open_shared_memory(const std::string& name, std::size_t size);

// Removes the name; mappings already made stay valid. False when it did not exist.
bool remove_shared_memory(const std::string& name);

// Milliseconds since the system started, suspended time included; the same
// count in every process.
std::uint64_t boot_tick_ms();

}  // namespace quorvel::platform
