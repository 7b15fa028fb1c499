// The per-frame rules of the background processor. The test plays the model
// thread: it marks the model as running, so the processor only posts requests,
// and publishes masks itself. Picture loading runs on the real image thread
// with built-in pictures.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/clock.hpp"
#include "log_capture.hpp"
#include "media/background/builtin.hpp"
#include "media/background/processor.hpp"
#include "media/video/yuy2_nv12.hpp"
#include "temp_dir.hpp"

namespace quorvel::background {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t W = 64, H = 36;

std::vector<std::uint8_t> test_frame(std::uint8_t seed) {
    std::vector<std::uint8_t> f(W * H * 2);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(16 + (i * 7 + seed * 13) % 200);
    return f;
}

BackgroundConfig blur(float strength) { return BackgroundConfig::from_effects(Background(Background::Blur{strength})); }
BackgroundConfig image(std::string path) {
    return BackgroundConfig::from_effects(Background(Background::Image{std::move(path)}));
}

std::vector<std::uint8_t> blurred(const std::vector<std::uint8_t>& frame, float strength) {
    BlurBuffers buffers;
    blur_background(frame, W, H, strength, buffers);
    return buffers.blurred;
}

std::vector<std::uint8_t> builtin_frame(const char* id) {
    return rgba_to_yuy2_cover(*render_builtin_background(id, W, H), W, H, W, H);
}

class ProcessorTest : public ::testing::Test {
protected:
    ProcessorTest() : processor(W, H, clock) {
        std::lock_guard lock(model().request_lock);
        model().request.running = true;  // the test is the model thread
    }
    ~ProcessorTest() override {
        // Let a running image thread finish before the clock and the record go.
        BackgroundProcessor::stop(model(), *processor.image_shared());
        wait_for([&] { return !processor.image_shared()->record.lock()->running; });
    }

    ModelShared& model() { return *processor.model(); }

    // Publishes a uniform mask as the model thread would.
    void publish(std::uint8_t value) {
        const std::uint64_t seq = model().masks_produced.fetch_add(1);
        auto mask = std::make_shared<const SegmentationMask>(SegmentationMask{std::vector<std::uint8_t>(mask_pixels, value)});
        auto slot = model().mask.lock();
        slot->mask = mask;
        slot->seq = seq;
    }
    std::optional<std::vector<std::uint8_t>> take_request() {
        std::lock_guard lock(model().request_lock);
        auto r = std::move(model().request.frame);
        model().request.frame.reset();
        return r;
    }
    std::vector<std::uint8_t> run(std::vector<std::uint8_t> frame, const BackgroundConfig& config) {
        processor.process(frame, config);
        clock.advance(10ms);
        return frame;
    }
    // Processes frames until `done` holds for the output, at most for a few seconds.
    template <typename Pred>
    std::vector<std::uint8_t> run_until(const std::vector<std::uint8_t>& frame, const BackgroundConfig& config, Pred done) {
        for (int i = 0; i < 2000; ++i) {
            auto out = run(frame, config);
            if (done(out)) return out;
            std::this_thread::sleep_for(2ms);
        }
        ADD_FAILURE() << "the expected frame never came";
        return {};
    }
    template <typename Pred>
    static void wait_for(Pred done) {
        for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(2ms);
    }

    ManualClock clock;
    testing::LogCapture log{processor_log_target};
    BackgroundProcessor processor;
};

TEST_F(ProcessorTest, FramesPassUnchangedUntilTheFirstMask) {
    const auto frame = test_frame(1);
    EXPECT_EQ(run(frame, blur(0.6f)), frame);
    auto request = take_request();
    ASSERT_TRUE(request.has_value());
    ASSERT_EQ(request->size(), 110592u);

    publish(0);  // background everywhere: the frame becomes its blur
    EXPECT_EQ(run(frame, blur(1.0f)), blurred(frame, 1.0f));
    publish(255);  // person everywhere
    EXPECT_EQ(run(frame, blur(1.0f)), frame);
}

// The camera's picture is made in the blend only when there is one: before
// the first mask the frame passes as it came and the caller splits it.
TEST_F(ProcessorTest, TheNv12PictureIsMadeInTheBlend) {
    const auto frame = test_frame(6);
    std::vector<std::uint8_t> nv12(W * H * 3 / 2, 7), expected(W * H * 3 / 2);
    const media::Nv12Target target{nv12.data(), W, nv12.data() + W * H, W};
    auto out = frame;
    EXPECT_FALSE(processor.process(out, blur(0.6f), &target));
    EXPECT_EQ(out, frame);
    EXPECT_EQ(nv12, std::vector<std::uint8_t>(W * H * 3 / 2, 7));

    publish(0);
    EXPECT_TRUE(processor.process(out, blur(0.6f), &target));
    EXPECT_EQ(out, blurred(frame, 0.6f));
    media::yuy2_to_nv12_plain({out.data(), 2 * W, W, H}, {expected.data(), W, expected.data() + W * H, W});
    EXPECT_EQ(nv12, expected);
}

TEST_F(ProcessorTest, OneRequestWaitsAtATime) {
    const std::vector<std::uint8_t> red = [] {
        std::vector<std::uint8_t> f(W * H * 2);
        for (std::size_t i = 0; i < f.size(); i += 4) f[i] = 81, f[i + 1] = 90, f[i + 2] = 81, f[i + 3] = 240;
        return f;
    }();
    run(red, blur(0.6f));
    run(test_frame(2), blur(0.6f));
    run(test_frame(3), blur(0.6f));
    auto request = take_request();  // still the first frame's
    ASSERT_TRUE(request.has_value());
    for (std::size_t i = 0; i < request->size(); i += 3) {
        ASSERT_EQ((*request)[i], 254) << i;
        ASSERT_EQ((*request)[i + 1], 0) << i;
        ASSERT_EQ((*request)[i + 2], 0) << i;
    }
    EXPECT_FALSE(take_request().has_value());
    run(test_frame(4), blur(0.6f));
    EXPECT_TRUE(take_request().has_value());
}

TEST_F(ProcessorTest, APauseOfASecondDiscardsTheMask) {
    const auto frame = test_frame(5);
    publish(0);
    const auto blurred_frame = blurred(frame, 0.6f);
    EXPECT_EQ(run(frame, blur(0.6f)), blurred_frame);
    clock.advance(900ms - 10ms);
    EXPECT_EQ(run(frame, blur(0.6f)), blurred_frame);  // 0.9 s later: kept
    clock.advance(1000ms - 10ms);
    EXPECT_EQ(run(frame, blur(0.6f)), frame);  // 1.0 s later: gone
    EXPECT_EQ(model().mask.lock()->mask, nullptr);
}

TEST_F(ProcessorTest, NothingIsPostedOnceTheModelFailed) {
    {
        std::lock_guard lock(model().request_lock);
        model().request.running = false;
    }
    model().failed = true;
    for (std::uint8_t i = 0; i < 5; ++i) run(test_frame(i), blur(0.6f));
    std::lock_guard lock(model().request_lock);
    EXPECT_FALSE(model().request.frame.has_value());
    EXPECT_FALSE(model().request.running);
}

TEST_F(ProcessorTest, StatisticsEveryThreeHundredFrames) {
    const auto frame = test_frame(6);
    std::vector<std::uint8_t> short_frame(W * H * 2 - 1);
    publish(0);
    for (int i = 0; i < 150; ++i) run(frame, blur(0.6f));  // one mask taken into use
    run(short_frame, blur(0.6f));                          // passes unchanged, not counted
    run(frame, BackgroundConfig{});                        // Off: not counted
    for (int i = 0; i < 149; ++i) run(frame, blur(0.6f));  // the same mask: not scaled again
    EXPECT_EQ(log.count_containing("background: "), 0u);
    publish(255);  // a new mask in frame 300
    run(frame, blur(0.6f));
    // 2 masks over the 2.99 s (plus the two uncounted frames' 20 ms) from the end of the first frame.
    EXPECT_EQ(log.count_containing("debug background: 300 frames, process mean 0.00 ms, max 0.00 ms, 0.7 masks/s"),
              1u)
        << ::testing::PrintToString(log.lines());
    for (int i = 0; i < 299; ++i) run(frame, blur(0.6f));
    EXPECT_EQ(log.count_containing("background: 300 frames"), 1u);
    run(frame, blur(0.6f));
    EXPECT_EQ(log.count_containing("background: 300 frames"), 2u);
}

TEST_F(ProcessorTest, PictureIsBlurredUntilReadyThenShown) {
    const auto frame = test_frame(7);
    const auto picture = builtin_frame("studio");
    const auto waiting = blurred(frame, 0.6f);
    publish(0);
    const auto out = run_until(frame, image("builtin:studio"), [&](const auto& out) {
        EXPECT_TRUE(out == picture || out == waiting);
        return out == picture;
    });
    EXPECT_EQ(out, picture);
    // Blur and back: the ready picture is kept, not loaded again.
    const std::uint64_t requests = processor.image_shared()->record.lock()->request_seq;
    EXPECT_EQ(run(frame, blur(1.0f)), blurred(frame, 1.0f));
    EXPECT_EQ(run(frame, image("builtin:studio")), picture);
    EXPECT_EQ(processor.image_shared()->record.lock()->request_seq, requests);
}

TEST_F(ProcessorTest, OnlyTheLatestOfTwoPicturesIsShown) {
    const auto frame = test_frame(8);
    const auto studio = builtin_frame("studio");
    const auto ocean = builtin_frame("ocean");
    publish(0);
    run(frame, image("builtin:studio"));
    run_until(frame, image("builtin:ocean"), [&](const auto& out) {
        EXPECT_NE(out, studio);
        return out == ocean;
    });
    // Another picture while one is shown: the shown one goes at once.
    EXPECT_EQ(run(frame, image("builtin:mint")), blurred(frame, 0.6f));
}

TEST_F(ProcessorTest, AFailedPictureIsRetriedEveryFiveSeconds) {
    testing::TempDir dir;
    const auto path = (dir.path() / "picture.bmp").string();
    std::ofstream(path) << "not a picture";
    const auto frame = test_frame(9);
    const auto waiting = blurred(frame, 0.6f);
    publish(0);
    auto shared = processor.image_shared();
    auto requests = [&] { return shared->record.lock()->request_seq; };

    run(frame, image(path));
    wait_for([&] { return !shared->record.lock()->running; });
    EXPECT_EQ(run(frame, image(path)), waiting);  // takes the failure
    EXPECT_EQ(log.count_containing("warning could not load background image " + path + ": "), 1u);
    EXPECT_EQ(log.count_containing("; blurring instead"), 1u);
    const auto first = requests();

    // The failure was taken at T and the clock is at T + 10 ms. A pause of
    // seconds also makes the mask stale, so the first frame after it passes
    // unchanged and a fresh mask is published for the next.
    clock.advance(4890ms);
    EXPECT_EQ(run(frame, image(path)), frame);
    EXPECT_EQ(requests(), first);  // 4.9 s: no retry yet
    publish(0);
    EXPECT_EQ(run(frame, image(path)), waiting);
    clock.advance(80ms);
    run(frame, image(path));
    EXPECT_EQ(requests(), first + 1);  // 5.0 s: a new attempt
    wait_for([&] { return !shared->record.lock()->running; });
    run(frame, image(path));
    EXPECT_EQ(log.count_containing("could not load background image"), 1u);  // not logged again

    // Switching to blur and back retries at once.
    run(frame, blur(0.6f));
    run(frame, image(path));
    EXPECT_EQ(requests(), first + 2);

    // Repaired: shown from the next attempt on.
    wait_for([&] { return !shared->record.lock()->running; });
    run(frame, image(path));
    std::filesystem::remove(path);
    std::filesystem::copy_file(std::string(QUORVEL_FIXTURES_DIR) + "/background/red.bmp", path);
    clock.advance(5s);
    run(frame, image(path));
    publish(0);
    std::vector<std::uint8_t> red(W * H * 2);
    for (std::size_t i = 0; i < red.size(); i += 4) red[i] = 82, red[i + 1] = 90, red[i + 2] = 82, red[i + 3] = 240;
    EXPECT_EQ(run_until(frame, image(path), [&](const auto& out) { return out == red; }), red);
}

}  // namespace
}  // namespace quorvel::background
