#pragma once
// ControlSender: the one ordered way camera controls and key-frame requests
// reach the phone of one session.
//
// Requests leave in the order they were made, from one worker at a time, so
// a burst of zoom changes ends with the last value on the phone. A control
// that arrives while the previous control still waits is merged into it, the
// newer value of each field winning; a key-frame request is never merged
// away, and a control after one is queued behind it. The caller never waits:
// the worker is a short-lived thread that drains the queue and ends, holding
// the session (and so its connection) until its last write is done. A failed
// control is logged as "could not send settings to the phone: {}"; a failed
// key-frame request is silent.

#include <deque>
#include <memory>
#include <variant>

#include "core/mutex.hpp"
#include "link/byte_stream.hpp"
#include "link/messages.hpp"
#include "link/session.hpp"

namespace quorvel::engine {

struct KeyframeRequest {};
using ControlItem = std::variant<link::Control, KeyframeRequest>;

// `newer` laid over `older`: every field `newer` sets wins.
link::Control merge_controls(const link::Control& older, const link::Control& newer);

// Adds `item` to `queue`, merging a control into a control left waiting at its end.
void enqueue_control(std::deque<ControlItem>& queue, ControlItem item);

class ControlSender : public std::enable_shared_from_this<ControlSender> {
public:
    // Writes to the session's connection and keeps the session alive.
    explicit ControlSender(const std::shared_ptr<link::Session>& session);
    // Writes to `writer`, whose owner it keeps alive.
    explicit ControlSender(std::shared_ptr<link::ByteWriter> writer) : writer_(std::move(writer)) {}

    void push(ControlItem item);
    const link::ByteWriter* writer() const { return writer_.get(); }

private:
    struct Queue {
        std::deque<ControlItem> items;
        bool draining = false;
    };
    void drain();

    std::shared_ptr<link::ByteWriter> writer_;
    Mutex<Queue> queue_;
};

// The sender of the current session: one per session, made on first use.
class ControlSenders {
public:
    std::shared_ptr<ControlSender> for_session(const std::shared_ptr<link::Session>& session);

private:
    Mutex<std::weak_ptr<ControlSender>> current_;
};

}  // namespace quorvel::engine
