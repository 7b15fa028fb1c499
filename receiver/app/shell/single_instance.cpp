#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quorvel::app {

InstanceLock take_instance_lock(const std::filesystem::path& lock_file) {
    InstanceLock lock;
    // Never truncated, never followed through a link another user planted,
    // and never waited on: a FIFO in its place would hold the start for good.
    const int fd = ::open(lock_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        lock.open_failure = fmt::format("could not open the lock file {}: {}", lock_file.string(), std::strerror(errno));
        return lock;
    }
    lock.file.reset(fd);
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        lock.open_failure = fmt::format("could not open the lock file {}: not a regular file", lock_file.string());
        lock.file.reset();
        return lock;
    }
    int result;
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
