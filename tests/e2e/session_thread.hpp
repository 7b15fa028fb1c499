#pragma once
// One phone session run on a thread of its own, as the receiver runs it: the
// test ends it from the phone's side and joins it for connect_phone's error,
// and whatever still runs when the object goes is closed from our side and
// joined, so no session outlives the fixture that owns its media.

#include <memory>
#include <optional>
#include <thread>

#include "link/connect.hpp"
#include "link/session.hpp"

namespace quorvel::testing {

class SessionThread {
public:
    SessionThread() = default;
    SessionThread(const SessionThread&) = delete;
    SessionThread& operator=(const SessionThread&) = delete;
    ~SessionThread() {
        if (!thread_.joinable()) return;
        if (auto running = session()) running->connection->close();
        thread_.join();
    }

    // `media` and `request` are the caller's and must outlive the thread.
    void start(const link::SocketAddress& address, link::SessionMedia& media, const link::ConnectRequest& request) {
        thread_ = std::thread(
            [this, address, &media, &request] { ended_ = link::connect_phone(address, media, request, slot_); });
    }

    // The running session, once there is one.
    std::shared_ptr<link::Session> session() { return *slot_.lock(); }

    // Waits for connect_phone to return (the caller has ended the session) and gives its error.
    Error join() {
        if (thread_.joinable()) thread_.join();
        return ended_.value_or(Error("the session never ended"));
    }

private:
    link::SessionSlot slot_;
    std::optional<Error> ended_;
    std::thread thread_;
};

}  // namespace quorvel::testing
