/*
 * Every change to the shared snapshot is made under inner_mutex_ and announced through changed_
 * after the unlock. The connection has a lock of its own, so closing it never holds up readers of
 * the snapshot.
 */
#include "link/code_pairing.hpp"

#include "link/connection.hpp"

namespace quorvel::link {

CodePairing::Snapshot CodePairing::snapshot() const {
    std::lock_guard lock(inner_mutex_);
    return inner_;
}

void CodePairing::decide(bool codes_match) {
    {
        std::lock_guard lock(inner_mutex_);
        inner_.decision = codes_match ? CodesMatch : Cancelled;
    }
    changed_.notify_all();
    if (codes_match) return;
    std::lock_guard lock(connection_mutex_);
    // A cancel before publish finds no connection to close; the stored decision still makes
    // wait_decision return at once.
    if (connection_) connection_->close();
}

void CodePairing::publish(std::shared_ptr<Connection> connection, std::string code) {
    {
        // The connection is stored before the code, so a user who can see the code can also cancel
        // and have the connection closed.
        std::lock_guard lock(connection_mutex_);
        connection_ = std::move(connection);
    }
    {
        std::lock_guard lock(inner_mutex_);
        inner_.code = std::move(code);
    }
    changed_.notify_all();
}

void CodePairing::mark_phone_accepted() {
    {
        std::lock_guard lock(inner_mutex_);
        inner_.phone_accepted = true;
    }
    changed_.notify_all();
}

std::uint8_t CodePairing::wait_decision(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(inner_mutex_);
    changed_.wait_until(lock, deadline, [&] { return inner_.decision != Undecided; });
    return inner_.decision;
}

void CodePairing::finish() {
    {
        std::lock_guard lock(inner_mutex_);
        inner_.finished = true;
    }
    changed_.notify_all();
}

}  // namespace quorvel::link
