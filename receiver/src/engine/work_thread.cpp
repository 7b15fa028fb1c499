/*
 * One mutex guards the queue, the two counters and the stop flag. One condition variable serves
 * both sides: it wakes the worker for new jobs and flush callers for finished ones, so each change
 * notifies all waiters.
 */
#include "engine/work_thread.hpp"

#include "core/thread.hpp"

namespace quorvel::engine {

WorkThread::WorkThread(std::string name) : name_(std::move(name)) {}

WorkThread::~WorkThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    // The join comes after the lock is released, because the worker needs it to finish the queue.
    if (thread_.joinable()) thread_.join();
}

void WorkThread::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ++posted_;
    if (!thread_.joinable()) thread_ = spawn_named(name_, [this] { run(); });
    changed_.notify_all();
}

bool WorkThread::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Jobs finish in posting order, so a count is enough: with 5 posted and 3 done, flush waits
    // for 5 and ignores a sixth posted later.
    const std::uint64_t wanted = posted_;
    return changed_.wait_for(lock, limit, [&] { return done_ >= wanted; });
}

void WorkThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Testing the queue rather than stopping_ lets the waiting jobs run before the thread
        // ends.
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        // A job that breaks a rule is reported as on any thread; the ones after it still run.
        run_guarded(job);
        lock.lock();
        ++done_;
        changed_.notify_all();
    }
}

}  // namespace quorvel::engine
