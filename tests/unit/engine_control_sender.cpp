// The ordered sender of camera controls and key-frame requests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/control_sender.hpp"
#include "eventually.hpp"
#include "link/messages.hpp"
#include "link/wire.hpp"
#include "log_capture.hpp"

namespace quorvel::engine {
namespace {

using namespace std::chrono_literals;

// Sets one field and leaves the rest empty, and an empty field means no change when controls are
// merged.
link::Control zoom(double value) {
    link::Control c;
    c.zoom = value;
    return c;
}

// Records every frame; each write takes a while, so requests pile up behind it.
class SlowWriter final : public link::ByteWriter {
public:
    explicit SlowWriter(bool fail = false) : fail_(fail) {}
    Result<void> write_all(std::span<const std::uint8_t> bytes) override {
        // The pause comes before the lock, so taken can be called while a write is in progress.
        std::this_thread::sleep_for(1ms);
        std::lock_guard lock(mutex_);
        // The frame is recorded even if the write then fails, which lets a test see that it was
        // attempted.
        frames.emplace_back(bytes.begin(), bytes.end());
        if (fail_) return fail("Broken pipe (os error 32)");
        return {};
    }
    // Returns a copy, because the sender may add frames from its own thread while the test reads.
    std::vector<std::vector<std::uint8_t>> taken() {
        std::lock_guard lock(mutex_);
        return frames;
    }

private:
    bool fail_;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> frames;
};

TEST(EngineControlSender, MergesWaitingControlsButNeverKeyframes) {
    link::Control older;
    older.zoom = 1.0;
    older.torch = true;
    link::Control newer;
    newer.zoom = 2.5;
    newer.fps = 60;
    // The newer value wins where both are set, so zoom is 2.5. The torch survives because the
    // newer control doesn't mention it, and a field that neither sets stays empty.
    const link::Control merged = merge_controls(older, newer);
    EXPECT_EQ(merged.zoom, 2.5);
    EXPECT_EQ(merged.torch, true);
    EXPECT_EQ(merged.fps, 60u);
    EXPECT_FALSE(merged.camera.has_value());

    std::deque<ControlItem> queue;
    // The first two zooms merge into one item, but the last can't merge past the key-frame
    // requests, so five requests leave four items.
    enqueue_control(queue, zoom(1));
    enqueue_control(queue, zoom(2));
    enqueue_control(queue, KeyframeRequest{});
    enqueue_control(queue, KeyframeRequest{});
    enqueue_control(queue, zoom(3));
    ASSERT_EQ(queue.size(), 4u);
    EXPECT_EQ(std::get<link::Control>(queue[0]).zoom, 2.0);
    EXPECT_TRUE(std::holds_alternative<KeyframeRequest>(queue[1]));
    EXPECT_TRUE(std::holds_alternative<KeyframeRequest>(queue[2]));
    EXPECT_EQ(std::get<link::Control>(queue[3]).zoom, 3.0);
}

TEST(EngineControlSender, BurstArrivesInOrderWithTheLastValueLast) {
    auto writer = std::make_shared<SlowWriter>();
    auto sender = std::make_shared<ControlSender>(writer);
    int keyframes = 0;
    for (int i = 1; i <= 60; ++i) {
        sender->push(zoom(i));
        // True for 10, 30 and 50, so three key-frame requests are mixed into the burst.
        if (i % 20 == 10) {
            sender->push(KeyframeRequest{});
            ++keyframes;
        }
    }
    double last = 0;
    // Waits for the final value and not for a number of frames, since how many controls merge
    // depends on timing.
    ASSERT_TRUE(testing::eventually([&] {
        const auto frames = writer->taken();
        if (frames.empty()) return false;
        const auto& tail = frames.back();
        if (tail[0] != static_cast<std::uint8_t>(link::FrameType::Control)) return false;
        auto control = link::read_record<link::Control>(std::span(tail).subspan(link::frame_header_size));
        return control && control->zoom == 60.0;
    }));
    int seen_keyframes = 0;
    for (const auto& frame : writer->taken()) {
        if (frame[0] == static_cast<std::uint8_t>(link::FrameType::KeyframeRequest)) {
            // A key-frame request is the type byte and four zero bytes, with nothing after them.
            EXPECT_EQ(frame, (std::vector<std::uint8_t>{18, 0, 0, 0, 0}));
            ++seen_keyframes;
            continue;
        }
        auto control = link::read_record<link::Control>(std::span(frame).subspan(link::frame_header_size));
        ASSERT_TRUE(control && control->zoom);
        // Merging may skip values but must not repeat one or send an older one late, so the zooms
        // have to rise strictly.
        EXPECT_GT(*control->zoom, last);
        last = *control->zoom;
    }
    EXPECT_EQ(seen_keyframes, keyframes);
    EXPECT_EQ(last, 60.0);
}

TEST(EngineControlSender, FailedControlWarnsAndFailedKeyframeIsSilent) {
    testing::LogCapture log("quorvel_receiver::engine");
    auto writer = std::make_shared<SlowWriter>(true);
    auto sender = std::make_shared<ControlSender>(writer);
    sender->push(KeyframeRequest{});
    // The key-frame write must have been tried before the control is pushed. The control's warning
    // then also shows that the sender carries on after a failure.
    ASSERT_TRUE(testing::eventually([&] { return writer->taken().size() == 1; }));
    sender->push(zoom(2));
    ASSERT_TRUE(testing::eventually([&] { return log.count_containing("could not send settings") == 1; }));
    // Comparing the whole log proves that the failed key-frame request left no line of its own.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning could not send settings to the phone: Broken pipe (os error 32)"});
}

}  // namespace
}  // namespace quorvel::engine
