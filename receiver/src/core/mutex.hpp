#pragma once
// Mutex<T>: a value that can only be reached through a lock guard.
//
// A guard released while an exception unwinds through it marks the mutex
// poisoned: the value may be half-updated. The next `lock()` then breaks an
// internal rule and ends its thread; `lock_ignore_poison()` is for the few
// callers that can live with a half-updated value. Lock briefly: never around
// I/O or pipeline state changes.

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "core/invariant.hpp"

namespace quorvel {

template <typename T>
class Mutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Mutex;
        explicit Guard(Mutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        Mutex* owner_;
        int exceptions_;
    };

    Mutex() = default;
    explicit Mutex(T value) : value_(std::move(value)) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    [[nodiscard]] Guard lock() {
        mutex_.lock();
        Guard guard(this);
        if (poisoned_) {
            // Release before throwing, so the unwinding does not count as a new poisoning.
            guard.owner_ = nullptr;
            mutex_.unlock();
            fail_invariant("a lock was left poisoned by a thread that failed while holding it");
        }
        return guard;
    }

    [[nodiscard]] Guard lock_ignore_poison() {
        mutex_.lock();
        return Guard(this);
    }

    [[nodiscard]] std::optional<Guard> try_lock() {
        if (!mutex_.try_lock()) return std::nullopt;
        if (poisoned_) {
            mutex_.unlock();
            fail_invariant("a lock was left poisoned by a thread that failed while holding it");
        }
        return Guard(this);
    }

    bool is_poisoned() {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace quorvel
