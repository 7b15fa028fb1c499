#pragma once
// Mailbox<T>: a single slot that keeps only the newest value.
//
// The producer never waits: a value not yet taken is replaced when a newer
// one arrives. The consumer always gets the latest value, so a slow consumer
// works on the freshest data instead of falling behind a queue.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel {

template <typename T>
class Mailbox {
public:
    // Stores `value`, replacing one not yet taken. Returns true if it replaced one.
    bool put(T value) {
        bool replaced;
        {
            std::lock_guard lock(mutex_);
            replaced = slot_.has_value();
            slot_ = std::move(value);
        }
        ready_.notify_one();
        return replaced;
    }

    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(slot_, std::nullopt);
    }

    // Waits up to `timeout` for a value; empty when none came.
    template <typename Rep, typename Period>
    std::optional<T> wait_take(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return slot_.has_value(); });
        return std::exchange(slot_, std::nullopt);
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return !slot_.has_value();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<T> slot_;
};

}  // namespace quorvel
