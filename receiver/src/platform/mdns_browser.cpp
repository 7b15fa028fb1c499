/*
 * A mutex-guarded queue carries events from sending threads to a waiting receiver; closing it
 * wakes the receiver and makes later sends drop their event.
 */
#include "platform/mdns_browser.hpp"

namespace quorvel::platform {

void MdnsEventChannel::send(MdnsEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        queue_.push_back(std::move(event));
    }
    ready_.notify_one();
}

void MdnsEventChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

MdnsEventChannel::Received MdnsEventChannel::receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before any wait, so a past deadline makes this a poll, and a
    // spurious wakeup just resumes waiting.
    ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; });
    if (!queue_.empty()) {
        MdnsEvent event = std::move(queue_.front());
        queue_.pop_front();
        return {Status::Event, std::move(event)};
    }
    return {closed_ ? Status::Closed : Status::TimedOut, std::nullopt};
}

}  // namespace quorvel::platform
