#pragma once
// Worker: work that may block (files, other programs, the system's dialogs)
// run on a thread of its own, so that the window's thread never waits for
// it. The window asks whether it has finished in each frame and collects the
// result only then; asking never blocks. Dropping one that is still running
// leaves it to run on alone, so neither a closed screen nor the program's
// exit waits for a stuck file system.

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/invariant.hpp"
#include "core/thread.hpp"

namespace quorvel::app {

template <typename T>
class Worker {
public:
    Worker(std::thread thread, std::future<T> result) : thread_(std::move(thread)), result_(std::move(result)) {}
    Worker(Worker&&) = default;
    Worker& operator=(Worker&& other) noexcept {
        if (thread_.joinable()) thread_.detach();
        thread_ = std::move(other.thread_);
        result_ = std::move(other.result_);
        return *this;
    }
    ~Worker() {
        if (thread_.joinable()) thread_.detach();
    }

    bool finished() const { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // The result, or nothing when the thread ended by a failure. Call only
    // once finished() says so.
    std::optional<T> join() {
        if (thread_.joinable()) thread_.join();
        try {
            return result_.get();
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    std::thread thread_;
    std::future<T> result_;
};

// Logs why a worker's body ended by an exception other than a broken rule.
void report_worker_failure(std::string_view name, std::exception_ptr failure);

// Runs `body` on a thread named `name`; none when no thread can be started.
// A body that ends by an exception yields no result: a broken rule is
// reported as on any thread of ours, any other exception is logged.
template <typename Body, typename T = std::invoke_result_t<Body&>>
std::optional<Worker<T>> start_worker(std::string name, Body body) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    auto work = std::make_shared<Body>(std::move(body));  // a thread's body must be copyable
    auto run = [promise, work, name] {
        try {
            promise->set_value((*work)());
        } catch (const InvariantBroken& broken) {
            report_broken_rule(broken);
            promise->set_exception(std::current_exception());
        } catch (...) {
            report_worker_failure(name, std::current_exception());
            promise->set_exception(std::current_exception());
        }
    };
    try {
        return Worker<T>(spawn_named(std::move(name), std::move(run)), std::move(result));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// Takes a finished worker's result out of `slot` (emptying it); none while
// it runs, when there is none, or when it ended by a failure.
template <typename T>
std::optional<T> take_finished(std::optional<Worker<T>>& slot) {
    if (!slot || !slot->finished()) return std::nullopt;
    Worker<T> done = std::move(*slot);
    slot.reset();
    return done.join();
}

}  // namespace quorvel::app
