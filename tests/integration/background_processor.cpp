// The model thread with the stored network, and the processor with its real threads.

#include <gtest/gtest.h>

#include <thread>

#include "core/clock.hpp"
#include "core/thread.hpp"
#include "log_capture.hpp"
#include "media/background/processor.hpp"

namespace quorvel::background {
namespace {

using namespace std::chrono_literals;

// Polls instead of blocking: up to 5000 tries with 2 ms sleeps give a slow thread at least ten
// seconds, while a condition already met returns at once.
template <typename Pred>
bool eventually(Pred done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // Checks once more, since the condition may have come true during the last sleep.
    return done();
}

class ModelThreadTest : public ::testing::Test {
protected:
    ModelThreadTest() { shared->clock = &clock; }
    // The model thread is detached, so it can't be joined. It also uses the fixture's clock
    // through a plain pointer, so the destructor must wait until `running` is false before the
    // members go away.
    ~ModelThreadTest() override {
        {
            std::lock_guard lock(shared->request_lock);
            shared->request.stop = true;
        }
        shared->wake.notify_all();
        EXPECT_TRUE(eventually([&] { return !running(); }));
    }

    // Posts a request as the processor does, starting a thread when none runs.
    void post(std::vector<std::uint8_t> request) {
        {
            std::lock_guard lock(shared->request_lock);
            // There is one slot, so a request not yet taken is replaced. Tests that need each
            // request handled wait for `request_taken()` before posting again.
            shared->request.frame = std::move(request);
            if (!shared->request.running) {
                // Set under the lock before the thread exists, so another post can't start a
                // second one. The lambda holds its own `shared_ptr`, which keeps the state alive
                // for the detached thread.
                shared->request.running = true;
                spawn_named("background-model", [s = shared] { run_model_thread(s); }).detach();
            }
        }
        shared->wake.notify_one();
    }
    bool running() {
        std::lock_guard lock(shared->request_lock);
        return shared->request.running;
    }
    bool request_taken() {
        std::lock_guard lock(shared->request_lock);
        return !shared->request.frame.has_value();
    }
    // Moves the clock past the idle limit until the thread has ended.
    bool idle_out() {
        // Time advances on every try, so it doesn't matter if the thread is still busy at the
        // first step.
        return eventually([&] {
            clock.advance(5s);
            shared->wake.notify_all();
            return !running();
        });
    }

    // The size the segmenter expects: 110592 is 3 * 36864, the element count of the resulting
    // mask.
    static std::vector<std::uint8_t> good() { return std::vector<std::uint8_t>(110592, 90); }
    static std::vector<std::uint8_t> bad() { return std::vector<std::uint8_t>(1000, 0); }

    ManualClock clock;
    std::shared_ptr<ModelShared> shared = std::make_shared<ModelShared>();
    testing::LogCapture log{processor_log_target};
};

TEST_F(ModelThreadTest, AFailingRequestIsLoggedOncePerThreadRun) {
    const std::string warning =
        "warning background model failed on a frame: segmenter input is 1000 bytes, expected 110592";
    post(bad());
    ASSERT_TRUE(eventually([&] { return log.count_containing(warning) == 1; }));
    ASSERT_TRUE(eventually([&] { return request_taken(); }));
    post(bad());
    // Without this wait the good request could overwrite the second bad one, and the test would
    // pass without a second failure.
    ASSERT_TRUE(eventually([&] { return request_taken(); }));
    post(good());  // handled after the second failure
    ASSERT_TRUE(eventually([&] { return shared->masks_produced == 1; }));
    EXPECT_EQ(log.count_containing("background model failed"), 1u);
    // Numbering starts at 0 and failed requests use up no number.
    EXPECT_EQ(shared->mask.lock()->seq, 0u);

    // Idle for 5 seconds: the thread ends; the next run logs its first failure again
    // and goes on numbering the masks.
    ASSERT_TRUE(idle_out());
    post(bad());
    ASSERT_TRUE(eventually([&] { return log.count_containing(warning) == 2; }));
    post(good());
    ASSERT_TRUE(eventually([&] { return shared->masks_produced == 2; }));
    auto slot = shared->mask.lock();
    EXPECT_EQ(slot->seq, 1u);
    ASSERT_NE(slot->mask, nullptr);
    EXPECT_EQ(slot->mask->data.size(), 36864u);
}

TEST_F(ModelThreadTest, AStopWithARequestWaitingDropsIt) {
    post(good());
    ASSERT_TRUE(eventually([&] { return shared->masks_produced == 1; }));
    {
        std::lock_guard lock(shared->request_lock);
        // Frame and stop are set under one lock, so the thread can't see the request without the
        // stop.
        shared->request.frame = good();
        shared->request.stop = true;
    }
    shared->wake.notify_all();
    ASSERT_TRUE(eventually([&] { return !running(); }));
    EXPECT_EQ(shared->masks_produced, 1u);  // ended without segmenting it
}

TEST_F(ModelThreadTest, ANetworkThatCannotLoadDisablesTheModel) {
    static const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    shared->network = garbage;
    post(good());
    ASSERT_TRUE(eventually([&] { return !running(); }));
    EXPECT_TRUE(shared->failed);
    // The waiting request is cleared on a load failure too.
    EXPECT_TRUE(request_taken());
    EXPECT_EQ(log.count_containing("warning could not load the background model (reading the segmentation model: "),
              1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count_containing("); background effects are disabled"), 1u);
}

TEST(ProcessorThreadsTest, MasksFromTheModelReachTheFrames) {
    constexpr std::size_t W = 320, H = 180;
    std::vector<std::uint8_t> frame(W * H * 2);
    // Values run from 16 to 215 and repeat every 200 bytes; byte 6 is 16 + 222 % 200 = 38.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(16 + (i * 37) % 200);
    BlurBuffers buffers;
    blur_background(frame, W, H, 0.6f, buffers);
    const auto blurred = buffers.blurred;

    BackgroundProcessor processor(W, H);
    const auto config = BackgroundConfig::from_effects(Background(Background::Blur{0.6f}));
    auto out = frame;
    processor.process(out, config);
    EXPECT_EQ(out, frame);  // no mask yet
    // A pattern with no person in it: once the mask comes, the frame is all background.
    EXPECT_TRUE(eventually([&] {
        // `process` works in place, so each try starts from the original frame; otherwise a
        // blurred result would be blurred again and never match.
        out = frame;
        processor.process(out, config);
        return out == blurred;
    }));
}

}  // namespace
}  // namespace quorvel::background
