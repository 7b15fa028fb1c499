#pragma once
// CodePairing: where the three parties of a pairing by 6-digit code meet.
// The pairing exchange (connection thread) publishes the code and its
// connection, reports that the phone agreed, and waits for the user's
// decision; the user interface (or the console) reads copies and decides.
//
// Waiting never holds a lock the user interface needs, and every change wakes
// all waiters, so a decision made at any moment (even before anyone waits)
// is seen at once. A cancel also closes the phone connection, which releases
// an exchange still blocked reading the phone's answer. The two locks are
// never held together. One CodePairing serves one connection attempt.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel::link {

class Connection;

class CodePairing {
public:
    enum Decision : std::uint8_t { Cancelled = 0, CodesMatch = 1, Undecided = 2 };

    struct Snapshot {
        std::optional<std::string> code;
        bool phone_accepted = false;
        bool finished = false;
        std::uint8_t decision = Undecided;
    };

    Snapshot snapshot() const;

    // true: the codes match; false: cancel, which also closes the connection.
    void decide(bool codes_match);

    // Called by the pairing exchange.
    void publish(std::shared_ptr<Connection> connection, std::string code);
    void mark_phone_accepted();
    // The decision, or Undecided once `deadline` has passed without one.
    std::uint8_t wait_decision(std::chrono::steady_clock::time_point deadline);
    void finish();

private:
    mutable std::mutex connection_mutex_;
    std::shared_ptr<Connection> connection_;

    mutable std::mutex inner_mutex_;
    std::condition_variable changed_;
    Snapshot inner_;
};

}  // namespace quorvel::link
