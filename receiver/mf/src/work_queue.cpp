/*
 * Runs posted callables one after another on a single detached thread. post_work appends to a
 * queue made on first use, and the thread sleeps until the queue holds an item, then takes and
 * runs the oldest.
 */
#include "work_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvel::mf::detail {
namespace {

class WorkQueue {
public:
    WorkQueue() { std::thread([this] { run(); }).detach(); }

    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(work));
        }
        wake_.notify_one();
    }

private:
    [[noreturn]] void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !items_.empty(); });
                work = std::move(items_.front());
                items_.pop_front();
            }
            // Runs with the lock released, so a callable may itself post more work. An exception
            // escaping it would terminate the process.
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> items_;
};

}  // namespace

void post_work(std::function<void()> work) {
    // Never destroyed: the detached thread may run until the process ends.
    static WorkQueue* queue = new WorkQueue();
    queue->post(std::move(work));
}

}  // namespace quorvel::mf::detail
