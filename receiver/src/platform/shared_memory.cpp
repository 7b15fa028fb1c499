#include "platform/shared_memory.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform {
namespace {

std::unexpected<SharedMemoryError> system_failure(int error_number) {
    return std::unexpected(SharedMemoryError{SharedMemoryFailure::System, error_number});
}

// Exclusive locks are taken only for a look or a removal, so a holder that
// meets one waits a millisecond at a time, this many times at most.
constexpr int hold_attempts = 50;

bool linked(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_nlink > 0;
}

std::expected<std::uint8_t*, SharedMemoryError> map(int fd, std::size_t size) {
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return system_failure(errno);
    return static_cast<std::uint8_t*>(data);
}

}  // namespace

std::string SharedMemoryError::text() const {
    switch (failure) {
        case SharedMemoryFailure::Absent: return "no such shared memory";
        case SharedMemoryFailure::AlreadyExists: return "the shared memory already exists";
        case SharedMemoryFailure::NotOwned: return "the shared memory belongs to another user";
        case SharedMemoryFailure::WritableByOthers: return "other users may write the shared memory";
        case SharedMemoryFailure::NotRegular: return "not a shared memory object";
        case SharedMemoryFailure::TooSmall: return "the shared memory is too small";
        case SharedMemoryFailure::System: return std::strerror(error_number);
    }
    return "unknown failure";
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      held_(std::exchange(other.held_, false)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        release();
        name_ = std::move(other.name_);
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

SharedMemory::~SharedMemory() { release(); }

void SharedMemory::release() {
    if (data_ != nullptr) munmap(data_, size_);
    if (fd_ >= 0) {
        // The last holder is the one that gets the exclusive lock once it let
        // go of its own; it removes the name, unless someone already has.
        if (held_ && flock(fd_, LOCK_UN) == 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0 && linked(fd_))
            shm_unlink(name_.c_str());
        close(fd_);
    }
    data_ = nullptr;
    fd_ = -1;
    size_ = 0;
    held_ = false;
}

std::expected<void, SharedMemoryError> SharedMemory::hold() {
    if (held_) return {};
    for (int attempt = 0; flock(fd_, LOCK_SH | LOCK_NB) != 0; ++attempt) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || attempt >= hold_attempts) return system_failure(errno);
        timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    if (!linked(fd_)) {
        flock(fd_, LOCK_UN);
        return std::unexpected(SharedMemoryError{SharedMemoryFailure::Absent, ENOENT});
    }
    held_ = true;
    return {};
}

bool SharedMemory::in_use() const {
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return true;
    // Nobody holds it: abandoned by a holder that died, or let go by the last
    // one a moment ago (which removed the name already).
    if (linked(fd_)) shm_unlink(name_.c_str());
    flock(fd_, LOCK_UN);
    return false;
}

std::expected<SharedMemory, SharedMemoryError> create_shared_memory(const std::string& name, std::size_t size) {
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return std::unexpected(SharedMemoryError{SharedMemoryFailure::AlreadyExists, EEXIST});
        return system_failure(errno);
    }
    // Held before it has its size: from here on a failure removes it as its
    // last holder would.
    SharedMemory memory(name, fd, nullptr, 0);
    if (auto held = memory.hold(); !held) {
        // Not removed by someone who took it for abandoned: still ours to remove.
        if (held.error().failure != SharedMemoryFailure::Absent) shm_unlink(name.c_str());
        return std::unexpected(held.error());
    }
    // The umask may have taken bits away, never added any; state the mode plainly.
    if (fchmod(fd, 0600) != 0) return system_failure(errno);
    // Sized with its pages taken now: a full /dev/shm refuses here, where a
    // size given on credit would end a writer with SIGBUS at the first page
    // past the room.
    if (const int error = posix_fallocate(fd, 0, static_cast<off_t>(size)); error != 0) return system_failure(error);
    auto data = map(fd, size);
    if (!data) return std::unexpected(data.error());
    memory.data_ = *data;
    memory.size_ = size;
    return memory;
}

std::expected<SharedMemory, SharedMemoryError> open_shared_memory(const std::string& name, std::size_t size) {
    int fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno == ENOENT) return std::unexpected(SharedMemoryError{SharedMemoryFailure::Absent, ENOENT});
        return system_failure(errno);
    }
    auto refuse = [fd](SharedMemoryFailure failure, int error_number = 0) {
        close(fd);
        return std::unexpected(SharedMemoryError{failure, error_number});
    };
    struct stat info {};
    if (fstat(fd, &info) != 0) return refuse(SharedMemoryFailure::System, errno);
    if (!S_ISREG(info.st_mode)) return refuse(SharedMemoryFailure::NotRegular);
    if (info.st_uid != geteuid()) return refuse(SharedMemoryFailure::NotOwned);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse(SharedMemoryFailure::WritableByOthers);
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) < size)
        return refuse(SharedMemoryFailure::TooSmall);
    auto data = map(fd, size);
    if (!data) return refuse(data.error().failure, data.error().error_number);
    return SharedMemory(name, fd, *data, size);
}

bool remove_shared_memory(const std::string& name) { return shm_unlink(name.c_str()) == 0; }

bool remove_abandoned_shared_memory(const std::string& name) {
    const int fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat info {};
    bool removed = false;
    // Names go only under the exclusive lock, so while it is held here a
    // linked object is the one the name stands for.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
        removed = linked(fd) && shm_unlink(name.c_str()) == 0;
        flock(fd, LOCK_UN);
    }
    close(fd);
    return removed;
}

std::uint64_t boot_tick_ms() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace quorvel::platform
