/*
 * Runs the output and virtual camera pipelines in real GStreamer and checks the pictures that come
 * out of them. The plain tests build a pipeline or a frame and look at its elements or bytes. The
 * RunningOutput tests start a whole OutputSink, whose keeper thread pushes the idle screen while
 * no frames arrive. That thread sleeps on a stepped clock, so a test moves it on by stepping the
 * clock and then waiting for the next sleep. What arrives is read from the preview slot, from the
 * camera's private feed, or from a PadLog on a pipeline's source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "media/effects/looks.hpp"
#include "media/video/camera_output.hpp"
#include "media/video/idle_frame.hpp"
#include "media/video/output_layout.hpp"
#include "media/video/output_sink.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/pipeline_tuning.hpp"
#include "media/video/video_log.hpp"
#include "eventually.hpp"
#include "log_capture.hpp"
#include "pad_log.hpp"
#include "private_feed.hpp"
#include "stepped_clock.hpp"

namespace quorvel::media {
namespace {

class OutputSinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// Copies the bytes out, so the result stays valid after the buffer is unmapped. The buffer remains
// the caller's.
std::vector<std::uint8_t> bytes_of(GstBuffer* buffer) {
    GstMapInfo map;
    EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    std::vector<std::uint8_t> bytes(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    return bytes;
}

// Lists the factory names of the pipeline's direct children. They are sorted because the order of
// iteration is not the order of the data flow; duplicates are kept, so an extra element of a known
// kind would still show.
std::vector<std::string> element_factories(GstElement* pipeline) {
    std::vector<std::string> names;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        names.emplace_back(GST_OBJECT_NAME(gst_element_get_factory(element)));
        // Drops the reference the iterator put into the value, which has to be empty again before
        // the next round fills it.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    std::sort(names.begin(), names.end());
    return names;
}

// The second path would add a fakesink if it were pasted into a pipeline description. The element
// list must stay at three, and the sink must hold the whole string as its device.
TEST_F(OutputSinkTest, VideoDevicePathIsAPropertyNeverPipelineText) {
    for (const std::string device : {"/dev/video10", "/dev/video10 ! fakesink name=extra"}) {
        auto pipeline = build_camera_pipeline(output_kind::V4l2{device}, 1280, 720);
        ASSERT_TRUE(pipeline) << pipeline.error().full();
        EXPECT_EQ(element_factories(pipeline->get()),
                  (std::vector<std::string>{"appsrc", "queue", "v4l2sink"}));
        GstElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline->get()), "v4l2"));
        ASSERT_TRUE(sink);
        gchar* value = nullptr;
        g_object_get(sink.get(), "device", &value, nullptr);
        // g_object_get hands over a newly allocated string; the owner frees it at the end of the
        // round, after the comparison.
        GCharPtr owned(value);
        EXPECT_EQ(std::string(value), device);
    }
}

TEST_F(OutputSinkTest, CameraKinds) {
    auto off = CameraOutput::create(output_kind::Off{}, 1280, 720, 30);
    ASSERT_TRUE(off);
    // Off is a success that holds no camera, which keeps "none wanted" apart from "could not
    // start".
    EXPECT_FALSE(off->has_value());

    // A refused start names the device's own reason as its cause.
    const struct {
        std::string device;
        std::string text;
    } refused[] = {
        {"/nonexistent/video99",
         "starting the virtual camera: Element failed to change its state: Cannot identify device "
         "'/nonexistent/video99'."},
        {"/dev/null",
         "starting the virtual camera: Element failed to change its state: Error getting capabilities for "
         "device '/dev/null': It isn't a v4l2 driver. Check if it is a v4l1 driver."},
    };
    for (const auto& c : refused) {
        auto camera = CameraOutput::create(output_kind::V4l2{c.device}, 1280, 720, 30);
        ASSERT_FALSE(camera) << c.device;
        EXPECT_EQ(camera.error().full(), c.text);
    }

    auto camera = CameraOutput::create(output_kind::WindowsCamera{}, 1280, 720, 30);
    ASSERT_TRUE(camera) << camera.error().full();
    ASSERT_TRUE(camera->has_value());
    EXPECT_EQ(element_factories((*camera)->pipeline()),
              (std::vector<std::string>{"appsink", "appsrc", "capsfilter", "queue", "videoconvert",
                                        "videoscale"}));
}

TEST_F(OutputSinkTest, IdleFrameIsBlackWithCentredText) {
    const std::uint32_t width = 640, height = 360;
    GstBufferPtr frame = render_idle_frame(width, height);
    EXPECT_FALSE(GST_BUFFER_PTS_IS_VALID(frame.get()));
    const auto bytes = bytes_of(frame.get());
    // YUY2 takes two bytes per pixel, and the rows carry no padding, so the index in luma() can be
    // worked out from the width alone.
    ASSERT_EQ(bytes.size(), std::size_t{width} * height * 2);
    // Luma sits in the even bytes and chroma in the odd ones: pixel (1, 0) has its luma in byte 2.
    auto luma = [&](std::uint32_t x, std::uint32_t y) { return bytes[(std::size_t{y} * width + x) * 2]; };
    // In video range black is luma 16 with chroma 128, not zero bytes.
    EXPECT_EQ(luma(0, 0), 16);
    EXPECT_EQ(luma(width - 1, height - 1), 16);
    EXPECT_EQ(bytes[1], 128);
    int bright_in_middle = 0, bright_at_edges = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // For a height of 360 these are rows 121 to 239. Just the vertical position is tested;
            // text may reach any column.
            const bool middle = y > height / 3 && y < 2 * height / 3;
            if (luma(x, y) > 200) ++(middle ? bright_in_middle : bright_at_edges);
        }
    EXPECT_GT(bright_in_middle, 500);
    EXPECT_EQ(bright_at_edges, 0);
}

// Without the text overlay the idle screen cannot be parsed: the warning names
// the error, not the parser's cause, and the idle frame is black.
TEST_F(OutputSinkTest, IdleScreenWarningLeavesOutTheCauses) {
    GstRegistry* registry = gst_registry_get();
    GstPluginFeature* overlay = gst_registry_lookup_feature(registry, "textoverlay");
    ASSERT_NE(overlay, nullptr);
    // The registry is shared by the whole process, so the feature has to go back before other
    // tests run. The reference from the lookup keeps it alive meanwhile, and no ASSERT stands
    // between here and the re-adding, since its early return would leave the overlay out.
    gst_registry_remove_feature(registry, overlay);
    testing::LogCapture log(video_log_target);
    GstBufferPtr frame = render_idle_frame(4, 2);
    gst_registry_add_feature(registry, overlay);
    gst_object_unref(overlay);

    EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                               "warning could not render idle screen (building pipeline: {}); using black",
                               idle_description(4, 2))});
    EXPECT_EQ(bytes_of(frame.get()), (std::vector<std::uint8_t>{16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16,
                                                                128, 16, 128, 16, 128}));
}

TEST_F(OutputSinkTest, BlackFrameFillsEveryPair) {
    const auto bytes = bytes_of(black_frame(3, 3).get());
    // 3 * 3 * 2 bytes: even with an odd width the rows are packed. Rows rounded up to 4 bytes
    // would give 24.
    ASSERT_EQ(bytes.size(), 18u);
    for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i % 2 == 0 ? 16 : 128) << i;
}

using namespace std::chrono_literals;
using testing::PrivateFeed;
using testing::SteppedClock;

using testing::eventually;

using testing::PadLog;

// The lookup returns a new reference, which the smart pointer takes over. It serves both
// pipelines, as the output and the camera each call their source "src".
GstElementPtr appsrc_of(GstElement* pipeline) {
    return GstElementPtr(gst_bin_get_by_name(GST_BIN(pipeline), "src"));
}

constexpr std::uint8_t idle_luma = 16;  // the idle screen's top-left pixel
constexpr std::uint8_t frame_luma = 200;
// Must differ from the other two values: the tests tell frames apart by their first byte alone,
// and flush() finds its marker that way.
constexpr std::uint8_t marker_luma = 77;

// Overwrites the luma of a black frame and leaves its neutral chroma alone, so the result is an
// even grey whose first byte is the given value.
GstBufferPtr grey_frame(std::uint32_t width, std::uint32_t height, std::uint8_t luma) {
    GstBufferPtr frame = black_frame(width, height);
    GstMapInfo map;
    gst_buffer_map(frame.get(), &map, GST_MAP_WRITE);
    for (gsize i = 0; i < map.size; i += 2) map.data[i] = luma;
    gst_buffer_unmap(frame.get(), &map);
    return frame;
}

// Owns a running output and everything it shares with its keeper. Tests wait for the keeper to
// sleep before they move the clock; otherwise a step could come while a cycle is still under way.
class RunningOutput : public OutputSinkTest {
protected:
    void TearDown() override {
        // The output goes first, so a keeper woken by the release finds it gone and ends instead
        // of starting another cycle.
        output_.reset();
        clock_->release_all();
    }

    void start(const OutputKind& kind, std::uint32_t width = 320, std::uint32_t height = 180) {
        auto output = OutputSink::create(kind, width, height, 30, effects_, taps_, clock_);
        ASSERT_TRUE(output) << output.error().full();
        output_ = std::move(*output);
    }

    // Runs one keeper cycle and returns what the output received in it.
    std::vector<std::uint8_t> cycle(PadLog& log) {
        // Read before the step: one more sleep than this means the keeper has finished its cycle,
        // and whatever it pushed lies ahead of the marker that flush() sends.
        const std::uint64_t sleeps = clock_->sleeps();
        clock_->step();
        EXPECT_TRUE(clock_->wait_sleeps(sleeps + 1));
        return flush(log);
    }

    // Pushes a marker through the output and returns what the output
    // received since the previous flush (the marker left out).
    std::vector<std::uint8_t> flush(PadLog& log) {
        const std::size_t before = seen_;
        // A push does not touch last_frame, so markers don't put off the idle screen that the
        // tests are timing.
        output_->push(grey_frame(output_->width(), output_->height(), marker_luma));
        EXPECT_TRUE(eventually([&] {
            auto firsts = log.firsts();
            return std::find(firsts.begin() + static_cast<std::ptrdiff_t>(before), firsts.end(),
                             marker_luma) != firsts.end();
        }));
        auto firsts = log.firsts();
        // Searching from the previous position keeps older markers from matching. With {16, 77,
        // 200, 77} in the log and seen_ at 2, the marker is found at index 3, {200} is returned
        // and seen_ becomes 4.
        auto marker = std::find(firsts.begin() + static_cast<std::ptrdiff_t>(before), firsts.end(), marker_luma);
        seen_ = static_cast<std::size_t>(marker - firsts.begin()) + 1;
        return {firsts.begin() + static_cast<std::ptrdiff_t>(before), marker};
    }

    PrivateFeed feed_;
    std::shared_ptr<SteppedClock> clock_ = std::make_shared<SteppedClock>();
    std::shared_ptr<PreviewSlot> taps_ = std::make_shared<PreviewSlot>();
    std::shared_ptr<EffectsState> effects_ = std::make_shared<EffectsState>(Effects{});
    std::shared_ptr<OutputSink> output_;
    testing::LogCapture log_{video_log_target};
    // The position in the PadLog after the last marker. It belongs to one log, so a test that
    // starts a new log has to set it back to 0.
    std::size_t seen_ = 0;
};

TEST_F(RunningOutput, IdleScreenReachesPreviewAndCameraEveryCycle) {
    start(output_kind::WindowsCamera{}, 1280, 720);
    // The clock has not moved: this is the keeper's first cycle.
    ASSERT_TRUE(feed_.wait_frames(1));
    ASSERT_TRUE(eventually([&] { return taps_->latest_preview() != nullptr; }));
    const auto preview = taps_->latest_preview();
    EXPECT_EQ(preview->width, 640u);
    EXPECT_EQ(preview->height, 360u);
    // The preview is half the output's size in each direction, with four bytes per pixel.
    EXPECT_EQ(preview->pixels.size(), 640u * 360 * 4);
    EXPECT_EQ(preview->pixels[0], 0);  // black corner in RGBA
    const auto frame = feed_.latest();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 1280u);
    EXPECT_EQ(frame->height, 720u);
    EXPECT_EQ(frame->nv12[0], idle_luma);
    // Rows 300 to 419 of the luma plane, which comes first in NV12: the band around the middle
    // where the text is.
    EXPECT_GT(*std::max_element(frame->nv12.begin() + 1280 * 300, frame->nv12.begin() + 1280 * 420), 200);

    // The first cycle has already given one sleep and one camera frame, so the same number n
    // serves for both waits.
    for (std::uint64_t n = 2; n <= 4; ++n) {
        // Real time between the pushes, so the preview's rate limit lets each through.
        std::this_thread::sleep_for(60ms);
        const std::uint64_t seq = taps_->latest_preview()->seq;
        clock_->step();
        ASSERT_TRUE(clock_->wait_sleeps(n));
        EXPECT_TRUE(feed_.wait_frames(n));
        EXPECT_TRUE(eventually([&] { return taps_->latest_preview()->seq > seq; })) << "cycle " << n;
    }
}

TEST_F(RunningOutput, TheUnchangedIdleScreenIsConvertedOnlyOnce) {
    start(output_kind::WindowsCamera{}, 1280, 720);
    ASSERT_TRUE(feed_.wait_frames(1));
    ASSERT_TRUE(eventually([&] { return taps_->latest_preview() != nullptr; }));
    ASSERT_TRUE(clock_->wait_sleeps(1));
    // The logs are attached after the first idle screen has reached both the preview and the
    // camera, so that one conversion is not counted.
    PadLog output(appsrc_of(output_->pipeline()).get());
    PadLog camera(appsrc_of((*output_->camera().lock())->pipeline()).get());
    const auto first_preview = taps_->latest_preview();
    const auto first_frame = feed_.latest();
    for (std::uint64_t n = 2; n <= 4; ++n) {
        const std::uint64_t seq = taps_->latest_preview()->seq;
        clock_->step();
        ASSERT_TRUE(clock_->wait_sleeps(n));
        // Both still get the idle screen every cycle, as it was first converted.
        EXPECT_TRUE(feed_.wait_frames(n)) << "cycle " << n;
        // The sequence number must grow although the pixels stay the same: a repeat is still
        // delivered as a new picture.
        ASSERT_TRUE(eventually([&] { return taps_->latest_preview()->seq > seq; })) << "cycle " << n;
        EXPECT_EQ(taps_->latest_preview()->pixels, first_preview->pixels);
        EXPECT_EQ(feed_.latest()->nv12, first_frame->nv12);
    }
    // No frame went into either pipeline again.
    EXPECT_TRUE(output.firsts().empty());
    EXPECT_TRUE(camera.firsts().empty());

    // A frame in between makes the next idle screen go through the pipelines again.
    *output_->last_frame().lock() = clock_->now();
    // The keeper now sees a frame less than 500 ms old and shows no idle screen. Nothing was
    // pushed, so this gap alone must end the repeating.
    clock_->step();
    ASSERT_TRUE(clock_->wait_sleeps(5));
    // Takes the last frame past the 500 ms after which the idle screen returns, so the next cycle
    // has to show it again.
    clock_->advance(std::chrono::milliseconds(500));
    clock_->step();
    ASSERT_TRUE(clock_->wait_sleeps(6));
    EXPECT_TRUE(output.wait_for(1));
    EXPECT_TRUE(camera.wait_for(1));
}

// A streaming output holds no idle picture: the first frame after the idle
// screen makes the preview and the camera let go of theirs, and the next idle
// screen is converted and kept again.
TEST_F(RunningOutput, AFrameLetsGoOfTheKeptIdlePictures) {
    start(output_kind::WindowsCamera{}, 1280, 720);
    ASSERT_TRUE(clock_->wait_sleeps(1));
    // Replaying succeeds once the converted idle pictures are kept, which happens some time after
    // the push because the pipelines run in their own threads.
    ASSERT_TRUE(eventually([&] { return output_->replay_idle(); })) << "the idle screen was never kept";

    std::this_thread::sleep_for(60ms);  // past the preview's rate limit
    // Both numbers are read after the replay above, so the waits below are for the pushed frame
    // and not for an earlier idle picture.
    const std::uint64_t written = feed_.frames_written();
    const std::uint64_t seq = taps_->latest_preview()->seq;
    output_->push(grey_frame(1280, 720, frame_luma));
    ASSERT_TRUE(feed_.wait_frames(written + 1));
    ASSERT_TRUE(eventually([&] { return taps_->latest_preview()->seq > seq; }));
    EXPECT_EQ(feed_.latest()->nv12[0], frame_luma);
    // Asked after both the preview and the camera have shown the frame, as they let go of their
    // pictures when it reaches them.
    EXPECT_FALSE(output_->replay_idle());

    // The next idle cycle cannot replay, so its push goes through both pipelines.
    std::this_thread::sleep_for(60ms);
    // No 500 ms wait is needed here: the push above left last_frame unset, so the very next cycle
    // shows the idle screen.
    clock_->step();
    ASSERT_TRUE(clock_->wait_sleeps(2));
    EXPECT_TRUE(eventually([&] { return output_->replay_idle(); }));
    EXPECT_EQ(feed_.latest()->nv12[0], idle_luma);
}

TEST_F(RunningOutput, IdleScreenReturns500To700MsAfterTheLastFrame) {
    // When, within a keeper cycle, the last decoded frame came, and how long
    // after it the idle screen is pushed again.
    struct Case {
        std::chrono::milliseconds phase;
        std::chrono::milliseconds idle_after;
    };
    // The keeper wakes every 200 ms and shows the idle screen once the last frame is at least 500
    // ms old. A frame at 100 ms is exactly 500 ms old at the 600 ms cycle; one at 150 ms is just
    // 450 ms old there and waits for the 800 ms cycle, which makes 650 ms.
    for (const Case& c : {Case{0ms, 600ms}, Case{1ms, 599ms}, Case{100ms, 500ms}, Case{150ms, 650ms},
                          Case{199ms, 601ms}}) {
        SCOPED_TRACE(c.phase.count());
        // Called by hand because each case needs a fresh output and a clock that starts anew; on
        // the first round there is no output to drop yet.
        TearDown();
        clock_ = std::make_shared<SteppedClock>();
        seen_ = 0;
        start(output_kind::Off{});
        PadLog log(appsrc_of(output_->pipeline()).get());
        // The keeper must be asleep before the clock moves, or its cycles would not fall on the
        // 200 ms marks the table counts from.
        ASSERT_TRUE(clock_->wait_sleeps(1));
        flush(log);  // the first cycle's idle screen may have passed before the log began

        clock_->advance(c.phase);
        const auto decoded_at = clock_->now();
        *output_->last_frame().lock() = decoded_at;
        output_->push(grey_frame(320, 180, frame_luma));
        EXPECT_EQ(flush(log), std::vector<std::uint8_t>{frame_luma});

        // Negative stands for "not seen yet" and also ends the loop below once a real time has
        // been stored.
        std::chrono::nanoseconds idle_at{-1};
        // Five cycles reach 1000 ms, past the latest expected one at 800 ms, so a missing idle
        // screen ends in a failed comparison.
        for (int n = 0; n < 5 && idle_at.count() < 0; ++n) {
            const auto pushed = cycle(log);
            ASSERT_LE(pushed.size(), 1u);
            if (!pushed.empty()) {
                EXPECT_EQ(pushed[0], idle_luma);
                // The clock stands still between steps, so this is the time at which the keeper
                // woke, however long the flush took.
                idle_at = clock_->now() - decoded_at;
            }
        }
        EXPECT_EQ(idle_at, c.idle_after);
    }
}

TEST_F(RunningOutput, KeeperEndsWithinOneCycleOfTheOutput) {
    start(output_kind::WindowsCamera{});
    ASSERT_TRUE(clock_->wait_sleeps(1));
    // A weak reference watches the bus without keeping it alive. The strong one used to set it up
    // is gone before the output is dropped, so it can't be mistaken for the keeper's.
    GWeakRef bus;
    {
        GstBusPtr strong(gst_element_get_bus(output_->pipeline()));
        g_weak_ref_init(&bus, strong.get());
    }
    output_.reset();
    // The sleeping keeper still holds the bus; its next cycle lets it go.
    GstBusPtr held(static_cast<GstBus*>(g_weak_ref_get(&bus)));
    EXPECT_TRUE(held);
    // The test's own reference has to go too, or the bus would live on whatever the keeper did.
    held.reset();
    clock_->step();
    EXPECT_TRUE(eventually([&] {
        // A successful look returns a strong reference; the smart pointer gives it back before the
        // next poll.
        GstBusPtr alive(static_cast<GstBus*>(g_weak_ref_get(&bus)));
        return !alive;
    }));
    // Still the one sleep from the start: the woken keeper ended without going to sleep again.
    EXPECT_EQ(clock_->sleeps(), 1u);
    g_weak_ref_clear(&bus);
}

// Finds the first direct child made by the given factory, or returns an empty pointer. It is for
// elements whose names the test does not know.
GstElementPtr element_of_factory(GstElement* pipeline, const char* factory) {
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    GstElementPtr found;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        if (std::string(GST_OBJECT_NAME(gst_element_get_factory(element))) == factory)
            found.reset(GST_ELEMENT(gst_object_ref(element)));
        // This drops the iterator's reference, which is why a match takes one of its own first.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// Puts an error on the element's bus as if the element had failed. The message keeps its own copy
// of the GError, so the original is freed here; "injected" is the debug text that the log shows in
// brackets.
void post_error(GstElement* element, const char* text) {
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, text);
    gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, "injected"));
    g_error_free(error);
}

TEST_F(RunningOutput, ElementErrorsAreLoggedAndTheOutputKeepsRunning) {
    start(output_kind::WindowsCamera{});
    ASSERT_TRUE(feed_.wait_frames(1));
    ASSERT_TRUE(clock_->wait_sleeps(1));
    post_error(element_of_factory(output_->pipeline(), "fakesink").get(), "keep-alive broke");
    {
        // The lock is held just for the posting. The keeper needs the camera in its next cycle and
        // would otherwise wait for this test.
        auto camera = output_->camera().lock();
        post_error(element_of_factory((*camera)->pipeline(), "appsink").get(), "camera broke");
    }
    // Posting merely queues the messages; the keeper reads and logs them in the course of its
    // cycle.
    clock_->step();
    ASSERT_TRUE(clock_->wait_sleeps(2));
    EXPECT_EQ(log_.count_containing("warning output error: keep-alive broke (injected)"), 1u);
    EXPECT_EQ(log_.count_containing("warning output error: camera broke (injected)"), 1u);
    // One more cycle after the errors were handled: a third frame in the feed shows that the
    // camera still runs.
    clock_->step();
    EXPECT_TRUE(feed_.wait_frames(3));
}

// While the camera pipeline's lock is held, a pushed frame waits for it before
// anything reaches the output pipeline. Half a second is ample for a frame that
// went to the output first to show there; a correct order never shows it.
TEST_F(RunningOutput, AFrameGoesToTheCameraBeforeTheOutput) {
    start(output_kind::WindowsCamera{});
    ASSERT_TRUE(feed_.wait_frames(1));
    PadLog output_log(appsrc_of(output_->pipeline()).get());
    std::thread pusher;
    bool reached_output_first = false;
    {
        auto camera = output_->camera().lock();
        // The push needs its own thread, because it blocks on the camera lock that this thread is
        // holding.
        pusher = std::thread([&] { output_->push(grey_frame(output_->width(), output_->height(), frame_luma)); });
        std::this_thread::sleep_for(500ms);
        const auto firsts = output_log.firsts();
        reached_output_first = std::find(firsts.begin(), firsts.end(), frame_luma) != firsts.end();
    }
    // Joined after the lock's scope has ended; inside it the pusher could never finish. The result
    // was stored in a flag so that it can be checked once the thread is gone.
    pusher.join();
    EXPECT_FALSE(reached_output_first);
    EXPECT_TRUE(eventually([&] {
        const auto firsts = output_log.firsts();
        return std::find(firsts.begin(), firsts.end(), frame_luma) != firsts.end();
    }));
}

TEST_F(RunningOutput, CameraCanBeStartedOnARunningOutput) {
    start(output_kind::Off{});
    ASSERT_TRUE(clock_->wait_sleeps(1));
    auto camera = CameraOutput::create(output_kind::WindowsCamera{}, 320, 180, 30);
    ASSERT_TRUE(camera) << camera.error().full();
    output_->set_camera(std::move(*camera));
    // Setting a camera does not send it a picture by itself. Its first frame comes with the
    // keeper's next cycle.
    EXPECT_EQ(feed_.frames_written(), 0u);
    clock_->step();
    ASSERT_TRUE(feed_.wait_frames(1));
    EXPECT_EQ(feed_.latest()->width, 320u);
    output_->set_camera(std::nullopt);
    EXPECT_FALSE(*output_->camera().lock());
}

TEST_F(RunningOutput, CameraFailureFailsTheBuild) {
    // Called directly, since start() treats a failure as a failed test. The camera's error must
    // come through unchanged instead of leaving an output without a camera.
    auto output = OutputSink::create(output_kind::V4l2{"/nonexistent/video99"}, 320, 180, 30, effects_,
                                     taps_, clock_);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().full(),
              "starting the virtual camera: Element failed to change its state: Cannot identify device "
              "'/nonexistent/video99'.");
}

// Fed NV12 made in the frame path, the camera's feed gets exactly what the
// pipeline's own converter made of the YUY2 frame; a camera picture smaller
// than the output still goes through the pipeline's scaler.
TEST_F(OutputSinkTest, TheCameraFedNv12GetsWhatItsConverterMadeOfYuy2) {
    // A fixed seed gives the same noise on every run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    struct Case { std::uint32_t width, height; };
    // Besides a full-size picture, 322 is not a multiple of 4, so row padding matters, and 181
    // rows leave a last row with no partner to share its chroma with.
    for (auto [width, height] : {Case{1920, 1080}, Case{322, 182}, Case{330, 181}}) {
        // A new feed for each size starts the frame count at 0, so frame 1 comes from the
        // converter and frame 2 from the camera.
        testing::PrivateFeed feed;
        GstBufferPtr frame = black_frame(width, height);
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(frame.get(), &map, GST_MAP_WRITE));
        for (gsize i = 0; i < map.size; ++i) map.data[i] = static_cast<std::uint8_t>(rng());
        gst_buffer_unmap(frame.get(), &map);

        auto converter = build_camera_pipeline(output_kind::WindowsCamera{}, width, height);
        ASSERT_TRUE(converter) << converter.error().full();
        auto caps = caps_yuy2(width, height, 30);
        ASSERT_TRUE(caps);
        label_bt601(caps->get());
        GstElementPtr appsrc = appsrc_of(converter->get());
        gst_app_src_set_caps(GST_APP_SRC(appsrc.get()), caps->get());
        ASSERT_NE(gst_element_set_state(converter->get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        // The source takes over the reference it is given, so an extra one is passed; the same
        // frame is pushed again into the camera below.
        gst_app_src_push_buffer(GST_APP_SRC(appsrc.get()), gst_buffer_ref(frame.get()));
        ASSERT_TRUE(feed.wait_frames(1));
        const auto expected = feed.latest();
        // The reference pipeline is shut down before the camera starts, so it can't be the one
        // that delivers the second frame.
        converter->reset();

        auto camera = CameraOutput::create(output_kind::WindowsCamera{}, width, height, 30);
        ASSERT_TRUE(camera && *camera);
        EXPECT_TRUE((*camera)->takes_nv12());
        (*camera)->push(gst_buffer_ref(frame.get()));
        ASSERT_TRUE(feed.wait_frames(2));
        const auto made = feed.latest();
        ASSERT_TRUE(expected && made);
        EXPECT_EQ(made->width, width);
        EXPECT_EQ(made->height, height);
        // Compared as a plain bool: at 1920x1080 the picture has 3,110,400 bytes, and EXPECT_EQ
        // would try to print both vectors on a mismatch.
        EXPECT_TRUE(made->nv12 == expected->nv12) << width << "x" << height;
    }
    auto larger = CameraOutput::create(output_kind::WindowsCamera{}, 2560, 1440, 30);
    ASSERT_TRUE(larger && *larger);
    EXPECT_FALSE((*larger)->takes_nv12());
}

}  // namespace
}  // namespace quorvel::media
