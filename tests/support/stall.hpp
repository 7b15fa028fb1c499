#pragma once
// Work that stalls until the test lets it go, as a move to the Trash or a
// folder on a network share that stopped answering would; it notes what it
// was given and the thread it ran on. A hold gives up after 30 s, so that
// work wrongly done on the test's own thread ends the test instead of
// hanging it.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::testing {

class Stall {
public:
    void hold(const std::filesystem::path& path = {}) {
        std::unique_lock lock(mutex_);
        paths_.push_back(path);
        thread_ = std::this_thread::get_id();
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
    }
    // Whether the work has been entered, waiting for it up to `limit`.
    bool entered(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return !paths_.empty(); });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::filesystem::path> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::thread::id thread() const {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::filesystem::path> paths_;
    std::thread::id thread_;
    bool released_ = false;
};

}  // namespace quorvel::testing
