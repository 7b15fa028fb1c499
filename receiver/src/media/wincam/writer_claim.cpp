#include "media/wincam/writer_claim.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/unique_fd.hpp"
#include "platform/folders.hpp"

namespace quorvel::media {

namespace {

// A claimant that keeps meeting files removed under it gives up.
constexpr int claim_attempts = 4;

// The locked file and how many of this program's claims share it.
struct HeldLock {
    std::filesystem::path path;
    link::UniqueFd file;
    int claims = 0;
};

// The claims this program holds, by feed name. Taking and letting go both
// happen under one lock, so a claim that follows the last one of this
// program never meets the old file still locked.
std::mutex claims_lock;
std::map<std::string, HeldLock>& held_locks() {
    static auto* held = new std::map<std::string, HeldLock>();
    return *held;
}

std::string file_name(const std::string& feed) {
    std::string name = feed;
    while (!name.empty() && name.front() == '/') name.erase(name.begin());
    for (char& c : name)
        if (c == '/') c = '_';
    return name + ".writer";
}

Result<link::UniqueFd> lock_file(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < claim_attempts; ++attempt) {
        // Never followed through a link another user planted. A file left by a
        // program that ended without letting go (killed, or ended by _Exit past
        // its destructors) is empty and no longer locked, and is taken as it is:
        // the lock says who writes, never the file's presence.
        link::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file) return fail("could not open {}: {}", path.string(), std::strerror(errno));
        int locked;
        do locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            if (errno == EWOULDBLOCK)
                return fail(ErrorKind::InUse, "the virtual camera is in use: another program is sending it pictures");
            return fail("could not lock {}: {}", path.string(), std::strerror(errno));
        }
        struct stat info {};
        if (::fstat(file.get(), &info) != 0) return fail("could not look at {}: {}", path.string(), std::strerror(errno));
        // Removed by the holder before us after we opened it: the name may lead elsewhere by now.
        if (info.st_nlink == 0) continue;
        return file;
    }
    return fail("could not lock {}: it kept being removed", path.string());
}

}  // namespace

Result<FeedWriterClaim> FeedWriterClaim::take(const std::string& feed) {
    std::lock_guard guard(claims_lock);
    auto& held = held_locks();
    if (auto it = held.find(feed); it != held.end()) {
        ++it->second.claims;
        return FeedWriterClaim(feed);
    }
    auto folder = platform::private_temp_dir();
    if (!folder) return fail(folder.error().wrap("no folder for the virtual camera's writer lock"));
    const std::filesystem::path path = *folder / file_name(feed);
    auto file = lock_file(path);
    if (!file) return fail(file.error());
    held.emplace(feed, HeldLock{path, std::move(*file), 1});
    return FeedWriterClaim(feed);
}

FeedWriterClaim::FeedWriterClaim(FeedWriterClaim&& other) noexcept
    : feed_(std::move(other.feed_)), held_(std::exchange(other.held_, false)) {}

FeedWriterClaim& FeedWriterClaim::operator=(FeedWriterClaim&& other) noexcept {
    if (this != &other) {
        release();
        feed_ = std::move(other.feed_);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

FeedWriterClaim::~FeedWriterClaim() { release(); }

void FeedWriterClaim::release() {
    if (!held_) return;
    held_ = false;
    std::lock_guard guard(claims_lock);
    auto& held = held_locks();
    auto it = held.find(feed_);
    if (it == held.end() || --it->second.claims > 0) return;
    // Still locked: nobody else can have the file, so the name is its own.
    ::unlink(it->second.path.c_str());
    held.erase(it);
}

}  // namespace quorvel::media
