/*
 * Callers push items into a locked queue, and a worker thread takes them out one by one and writes
 * them with the lock released. The `draining` flag lives under the same lock as the items, which
 * keeps the workers to one at a time and leaves no item behind without a worker. ControlSenders
 * hands callers of the same session the same sender, so they share one queue.
 */
#include "engine/control_sender.hpp"

#include <system_error>
#include <thread>

#include "core/invariant.hpp"
#include "core/thread.hpp"
#include "link/connection.hpp"
#include "link/media_sink.hpp"
#include "link/wire.hpp"
#include "storage/logging.hpp"

namespace quorvel::engine {
namespace {

template <typename T>
void lay_over(std::optional<T>& field, const std::optional<T>& newer) {
    if (newer) field = newer;
}

}  // namespace

// Zoom 2 with width 1280, followed by zoom 3 alone, gives zoom 3 with width 1280. A field missing
// from this list would lose its newer value in a merge, so a new Control field needs a line here.
link::Control merge_controls(const link::Control& older, const link::Control& newer) {
    link::Control merged = older;
    lay_over(merged.camera, newer.camera);
    lay_over(merged.width, newer.width);
    lay_over(merged.height, newer.height);
    lay_over(merged.fps, newer.fps);
    lay_over(merged.codec, newer.codec);
    lay_over(merged.bitrate, newer.bitrate);
    lay_over(merged.zoom, newer.zoom);
    lay_over(merged.torch, newer.torch);
    lay_over(merged.stabilization, newer.stabilization);
    lay_over(merged.mirror, newer.mirror);
    lay_over(merged.audio, newer.audio);
    return merged;
}

void enqueue_control(std::deque<ControlItem>& queue, ControlItem item) {
    // Only the last item is looked at. Zoom 2, zoom 3, a key-frame request and zoom 4 become zoom
    // 3, the request, zoom 4.
    if (auto* control = std::get_if<link::Control>(&item); control != nullptr && !queue.empty()) {
        if (auto* waiting = std::get_if<link::Control>(&queue.back())) {
            *waiting = merge_controls(*waiting, *control);
            return;
        }
    }
    queue.push_back(std::move(item));
}

ControlSender::ControlSender(const std::shared_ptr<link::Session>& session)
    : writer_(session, session->connection.get()) {}

void ControlSender::push(ControlItem item) {
    {
        auto queue = queue_.lock();
        enqueue_control(queue->items, std::move(item));
        // The running worker takes the lock again before it ends, so it will find this item.
        if (queue->draining) return;
        queue->draining = true;
    }
    try {
        // The sender must be owned by a shared_ptr. The captured `self` keeps it alive after the
        // caller lets go.
        spawn_named("camera-control", [self = shared_from_this()] { self->drain(); }).detach();
    } catch (const std::system_error& e) {
        fail_invariant(std::string("could not start a thread: ") + e.what());
    }
}

void ControlSender::drain() {
    for (;;) {
        ControlItem item;
        {
            auto queue = queue_.lock();
            if (queue->items.empty()) {
                // Cleared in the same hold that found the queue empty. Otherwise a push in between
                // would see a worker that is about to end and start none.
                queue->draining = false;
                return;
            }
            // Taken out before the write, so a control arriving meanwhile queues up and is not
            // merged into one being sent.
            item = std::move(queue->items.front());
            queue->items.pop_front();
        }
        if (auto* control = std::get_if<link::Control>(&item)) {
            // A failure does not end the loop; the remaining items are still tried.
            if (auto sent = link::send_control(*writer_, *control); !sent)
                log_target("quorvel_receiver::engine")
                    ->warn("could not send settings to the phone: {}", sent.error().message());
        } else {
            (void)link::write_frame(*writer_, link::FrameType::KeyframeRequest, std::span<const std::uint8_t>{});
        }
    }
}

std::shared_ptr<ControlSender> ControlSenders::for_session(const std::shared_ptr<link::Session>& session) {
    // Held through both check and creation, so two callers cannot make two senders. The weak
    // pointer keeps no finished session alive. A sender that is still alive owns its session, so
    // its connection's address cannot have been reused by another one.
    auto current = current_.lock();
    auto sender = current->lock();
    if (!sender || sender->writer() != session->connection.get()) {
        sender = std::make_shared<ControlSender>(session);
        *current = sender;
    }
    return sender;
}

}  // namespace quorvel::engine
