/*
 * Claims the per-instance lock by opening a file and taking a non-blocking exclusive flock on it.
 * The returned object carries the outcome, the open descriptor or the reason the open failed.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quorvel::app {

InstanceLock take_instance_lock(const std::filesystem::path& lock_file) {
    InstanceLock lock;
    // Never truncated, never followed through a link another user planted.
    const int fd = ::open(lock_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lock.open_failure = fmt::format("could not open the lock file {}: {}", lock_file.string(), std::strerror(errno));
        return lock;
    }
    // The lock belongs to this open file and ends when its last descriptor closes, so the result
    // must be kept for as long as the claim should hold.
    lock.file.reset(fd);
    int result;
    // A signal can interrupt the call, which says nothing about the lock, so it is repeated.
    do result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
        lock.outcome = LockOutcome::Locked;
    } else if (errno == EWOULDBLOCK) {
        lock.outcome = LockOutcome::HeldByAnother;
        lock.file.reset();
    }
    return lock;
}

}  // namespace quorvel::app
