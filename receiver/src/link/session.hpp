#pragma once
// Session: the running session with one phone, shared by connect_phone, the
// ping thread, the session slot (through which the engine and the user
// interface read it) and the session loop.
//
// `start`, `connection` and `peer` never change after creation. The phone's
// latest records live in `info` and the counters are atomics, so readers on
// other threads never wait for the network. `running` is set from creation
// until the session loop has returned; the ping thread runs while it is set.
// SessionSlot holds the current session while its loop runs, and is empty
// otherwise.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/mutex.hpp"
#include "link/connection.hpp"
#include "link/messages.hpp"
#include "link/socket_address.hpp"

namespace quorvel::link {

struct SessionInfo {
    Capabilities capabilities;  // empty until the phone sends one
    std::optional<double> round_trip_ms;
    std::optional<State> state;
    std::optional<Hello> hello;
    std::optional<StreamFormat> stream_format;
    std::optional<AudioFormat> audio_format;
};

struct Session {
    Session(std::chrono::steady_clock::time_point start, std::shared_ptr<Connection> connection, SocketAddress peer)
        : start(start), connection(std::move(connection)), peer(peer) {}

    const std::chrono::steady_clock::time_point start;
    const std::shared_ptr<Connection> connection;
    Mutex<SessionInfo> info;
    const SocketAddress peer;
    std::atomic<std::uint64_t> frames_received{0};
    std::atomic<std::uint64_t> frames_skipped{0};
    std::atomic<std::uint64_t> video_bytes{0};
    std::atomic<std::uint64_t> audio_chunks{0};
    Mutex<std::optional<std::chrono::steady_clock::time_point>> last_skip;
    std::atomic<bool> running{true};

    // Whole microseconds since `start` (0 if the clock reads earlier).
    std::uint64_t elapsed_us() const;
};

// The caller's holder of the current session; share it by reference.
using SessionSlot = Mutex<std::shared_ptr<Session>>;

}  // namespace quorvel::link
