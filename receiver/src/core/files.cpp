/*
 * Reads whole files under a size limit and replaces them through a temporary file, using plain
 * POSIX calls whose errno becomes the error text. Reading opens and checks the file, then hands
 * the descriptor to the shared read loop. Replacing runs create, set mode, write, fsync, close,
 * rename and a sync of the folder, in that order. A failure after the create and up to the rename
 * removes the temporary file.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvel {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

// Closes the descriptor it owns.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Forgets the descriptor whatever the result, so a second call or the destructor does nothing.
    // replace_file closes early because a destructor could not report the result.
    int close() {
        int result = 0;
        if (fd_ >= 0) result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// write may take only part of the bytes, so the loop drops what was taken and goes on with the
// rest; a call interrupted by a signal is repeated.
Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail("{}", system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// A rename changes the folder, so the folder is synced too for the new name to survive a power
// cut. This is best effort: the file is already replaced by then, so a failure is not reported.
void sync_parent_dir(const std::filesystem::path& target) {
    std::filesystem::path parent = target.parent_path();
    // A bare name such as "a.json" has an empty parent, which stands for the current folder.
    if (parent.empty()) parent = ".";
    FileDescriptor dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        int error = errno;
        return fail(error == ENOENT ? ErrorKind::NotFound : ErrorKind::Other, system_error_text(error));
    }
    struct stat info{};
    // The check is made on the open descriptor, not the path, so the file tested is the one that
    // is read even if the path changes meanwhile.
    if (::fstat(fd.get(), &info) != 0) return fail("{}", system_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail("{}", system_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    return read_open_file(fd.get(), max_bytes);
}

Result<std::string> read_open_file(int fd, std::size_t max_bytes) {
    auto too_large = [&] { return fail(ErrorKind::InvalidData, fmt::format("larger than {} bytes", max_bytes)); };
    struct stat info{};
    // A size already over the limit is refused before anything is read. The loop keeps its own
    // count, since the reported size can be 0 or out of date.
    if (::fstat(fd, &info) == 0 && info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return too_large();
    std::string text;
    if (info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail("{}", system_error_text(errno));
        }
        if (got == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (static_cast<std::size_t>(got) > max_bytes - text.size()) return too_large();
        // The check above keeps the text within max_bytes, so its subtraction never wraps: with a
        // limit of 10 and 8 bytes held, 2 more pass and 3 are refused.
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return text;
}

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes, mode_t mode) {
    // O_EXCL fails when the file exists, so another writer's bytes are not overwritten. That
    // failure returns without an unlink, because the file is not this call's to remove.
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.valid()) return fail("{}", system_error_text(errno));

    // The error number arrives by value, so close and unlink may change errno without changing the
    // reported text.
    auto discard = [&](int error) -> Result<void> {
        fd.close();
        ::unlink(temp.c_str());
        return fail("{}", system_error_text(error));
    };
    // The umask may have taken bits away; the caller's mode is what it asked for.
    if (::fchmod(fd.get(), mode) != 0) return discard(errno);
    if (auto written = write_all(fd.get(), bytes); !written) {
        fd.close();
        ::unlink(temp.c_str());
        return written;
    }
    // The bytes must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(fd.get()) != 0) return discard(errno);
    // close can still report a write error, so it is checked while the target is untouched.
    if (fd.close() != 0) return discard(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return discard(errno);
    sync_parent_dir(target);
    return {};
}

// The suffix is added to the full path, which keeps the temporary file in the target's folder, as
// rename cannot cross file systems. In process 42, "a.json" gives "a.json.42.0.tmp" on the first
// call and a name with 1 on the next.
std::filesystem::path unique_temp_path(const std::filesystem::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t n = counter.fetch_add(1);
    std::filesystem::path temp = target;
    temp += fmt::format(".{}.{}.tmp", ::getpid(), n);
    return temp;
}

Result<void> create_dirs(const std::filesystem::path& dir, mode_t mode) {
    if (dir.empty()) return {};
    std::filesystem::path partial;
    for (const auto& part : dir) {
        // For "/a/b" this grows through "/", "/a" and "/a/b", so parents are made before their
        // children.
        partial /= part;
        if (::mkdir(partial.c_str(), mode) == 0) {
            ::chmod(partial.c_str(), mode);  // not narrowed by the umask
            continue;
        }
        // An existing folder keeps its mode. EEXIST also comes when the name belongs to a plain
        // file, which the check after the loop catches for the last part.
        if (errno != EEXIST) return fail("{}", system_error_text(errno));
    }
    struct stat info{};
    if (::stat(dir.c_str(), &info) != 0) return fail("{}", system_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail("{}", system_error_text(ENOTDIR));
    return {};
}

void open_missing_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD only queries the descriptor, and EBADF means it is closed; an open one keeps
        // what it has.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this one, as those below it are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace quorvel
