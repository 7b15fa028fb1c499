#pragma once
// WorkThread: one thread that runs the jobs handed to it, one at a time in
// the order they came, for callers that must not wait for the disk (the
// window's thread saving settings or a forgotten phone). The thread starts
// with the first job. `flush` lets a program that is about to end wait for
// what it handed over; the destructor runs every job still waiting, then
// ends the thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::engine {

class WorkThread {
public:
    explicit WorkThread(std::string name);
    ~WorkThread();
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

    void post(std::function<void()> job);
    // Waits, at most `limit`, until every job posted before the call has run.
    // True when they all have.
    bool flush(std::chrono::milliseconds limit);

private:
    void run();

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::uint64_t posted_ = 0;
    std::uint64_t done_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorvel::engine
