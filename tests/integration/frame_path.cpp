/*
 * Pushes single made-up frames through the real frame callback and checks, byte for byte, what
 * comes out as the snapshot, the look preview and the camera's feed. The fixture builds an output
 * without a camera and a small source pipeline, and shares the effects, the preview slot and a
 * stepped clock with that output, so a test changes the effects or the time between frames and the
 * next frame sees it. Expected bytes are worked out by hand with the reference conversions, in the
 * order recode, background, look. A snapshot has to be requested before the frame it is to show.
 */
#include "media/video/frame_path.hpp"

#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "eventually.hpp"
#include "log_capture.hpp"
#include "media/background/processor.hpp"
#include "media/effects/colour_matrix.hpp"
#include "media/effects/conversions.hpp"
#include "media/effects/looks.hpp"
#include "media/video/output_sink.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/video_log.hpp"
#include "media/video/yuy2_nv12.hpp"
#include "private_feed.hpp"
#include "stepped_clock.hpp"

namespace quorvel::media {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A YUY2 frame of this size is 320 x 180 x 2 = 115200 bytes, an NV12 or I420 one 320 x 180 x 3 / 2
// = 86400. Both numbers have to stay even, because the chroma planes halve them.
constexpr std::uint32_t width = 320, height = 180;

// Fills the frame with a ramp that steps by 7 and wraps at 256: seed 1 gives 1, 8, 15 and so on.
// As 7 and 256 share no factor, all 256 values come up before the ramp repeats, and frames with
// different seeds differ at every byte.
Bytes test_frame(std::size_t size, std::uint8_t seed) {
    Bytes frame(size);
    for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>(seed + i * 7);
    return frame;
}

// Runs the decoded-frame path by hand: a frame pushed into a bare appsrc !
// appsink pipeline is pulled by on_decoded_frame on the test's own thread.
class FramePath : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    void SetUp() override {
        // The output gets the fixture's own effects, preview slot and clock, not copies, which is
        // how the tests steer it and look inside it later.
        auto output = OutputSink::create(output_kind::Off{}, width, height, 30, effects_, taps_, clock_);
        ASSERT_TRUE(output) << output.error().full();
        output_ = std::move(*output);
        // With sync=false the sink hands a frame over as soon as it arrives; otherwise it would
        // hold frames back to match their timestamps to the pipeline's clock.
        auto source = parse_pipeline("appsrc name=src format=time ! appsink name=sink sync=false");
        ASSERT_TRUE(source);
        source_ = std::move(*source);
        appsrc_.reset(gst_bin_get_by_name(GST_BIN(source_.get()), "src"));
        appsink_.reset(gst_bin_get_by_name(GST_BIN(source_.get()), "sink"));
        auto caps = caps_yuy2(width, height, std::nullopt);
        gst_app_src_set_caps(GST_APP_SRC(appsrc_.get()), caps->get());
        gst_element_set_state(source_.get(), GST_STATE_PLAYING);
    }
    // The source is let go before the output, so that nothing is left to feed an output that is
    // going away.
    void TearDown() override {
        source_.reset();
        output_.reset();
        clock_->release_all();
    }

    // Sends one frame through and returns once the callback has handled it, so callers can look at
    // the results straight away. The assertions here leave only this function: after a failure the
    // calling test goes on.
    void run(const Bytes& frame) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frame.size(), nullptr);
        gst_buffer_fill(buffer, 0, frame.data(), frame.size());
        GST_BUFFER_PTS(buffer) = 0;
        // Pushing hands the buffer over to the appsrc, whatever the outcome, so it is not
        // unreferenced here.
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buffer), GST_FLOW_OK);
        ASSERT_EQ(on_decoded_frame(output_, GST_APP_SINK(appsink_.get())), GST_FLOW_OK);
    }

    // The request has to come before the frame, since a frame that passes without one leaves no
    // snapshot. When none was made the test is marked as failed and an empty vector comes back,
    // which equals no real frame.
    Bytes snapshot_of(const Bytes& frame) {
        taps_->request_snapshot();
        run(frame);
        auto snapshot = taps_->take_snapshot();
        EXPECT_TRUE(snapshot);
        return snapshot ? snapshot->pixels : Bytes{};
    }

    std::shared_ptr<testing::SteppedClock> clock_ = std::make_shared<testing::SteppedClock>();
    std::shared_ptr<PreviewSlot> taps_ = std::make_shared<PreviewSlot>();
    std::shared_ptr<EffectsState> effects_ = std::make_shared<EffectsState>(Effects{});
    std::shared_ptr<OutputSink> output_;
    GstPipelinePtr source_;
    GstElementPtr appsrc_, appsink_;
    // Captures from the fixture's construction on, before SetUp builds the output, so lines logged
    // during the set-up are in it too.
    testing::LogCapture log_{video_log_target};
};

TEST_F(FramePath, LookPreviewAtMostEvery200Ms) {
    const Bytes frame = test_frame(width * height * 2, 1);
    run(frame);
    auto first = taps_->latest_look_preview();
    ASSERT_TRUE(first);
    // The first frame gives a preview at once, numbered 0, without waiting for an interval to
    // pass. Its size is half the frame's each way, 320 x 180 to 160 x 90.
    EXPECT_EQ(first->seq, 0u);
    EXPECT_EQ(first->width, 160u);
    EXPECT_EQ(first->height, 90u);
    EXPECT_EQ(first->pixels, scale_yuy2(frame, width, height, 160, 90));

    // Frames at 150, 200, 350 and 400 ms after the first.
    for (const auto& [step, seq] : {std::pair{150ms, 0u}, {50ms, 1u}, {150ms, 1u}, {50ms, 2u}}) {
        // The limit is inclusive: at exactly 200 ms a new preview is made. At 350 ms only 150 ms
        // have passed since that one, so the number stays 1, and at 400 ms it becomes 2. Frames in
        // between do not use up numbers.
        clock_->advance(step);
        run(frame);
        EXPECT_EQ(taps_->latest_look_preview()->seq, seq);
    }
}

TEST_F(FramePath, EffectsAreAppliedInPlaceOnlyWhenTheyChangeSomething) {
    const Bytes frame = test_frame(width * height * 2, 3);
    // With the default effects the bytes have to come out exactly as they went in.
    EXPECT_EQ(snapshot_of(frame), frame);

    Effects vivid;
    vivid.look = Look::Vivid;
    effects_->set(vivid);
    Bytes expected = frame;
    apply_look(*effects_->tables(), expected);
    // If the look happened to leave this frame alone, the check below would pass even with effects
    // never applied.
    ASSERT_NE(expected, frame);
    EXPECT_EQ(snapshot_of(frame), expected);
}

// Hands `processor` a mask that calls every pixel background, and keeps it
// from starting a model thread of its own.
void give_all_background_mask(background::BackgroundProcessor& processor) {
    // The processor shares this state with its model thread, so each part is changed under its own
    // lock.
    background::ModelShared& model = *processor.model();
    {
        // The inner block gives up the request lock before the mask's lock is taken, so the two
        // are never held together here.
        std::lock_guard lock(model.request_lock);
        model.request.running = true;
    }
    // The guard lives to the end of the function, so the number and the mask change as one step
    // for anyone else who takes this lock.
    auto slot = model.mask.lock();
    slot->seq = 1;
    slot->mask = std::make_shared<const background::SegmentationMask>(
        background::SegmentationMask{Bytes(background::mask_width * background::mask_height, 0)});
}

TEST_F(FramePath, TheBackgroundIsReplacedBeforeTheLookIsApplied) {
    Effects effects;
    effects.look = Look::Vivid;
    effects.background = Background(Background::Blur{0.6f});
    effects_->set(effects);
    // Read after the effects are set, so the hand-made frames use the same tables as the output.
    const auto tables = effects_->tables();
    // This is the output's own processor. The guard returned by lock() lasts until the end of the
    // statement, so the mask is handed over with the processor locked.
    give_all_background_mask(**output_->background().lock());
    const Bytes frame = test_frame(width * height * 2, 11);

    // Both orders by hand, each with a processor of its own holding the same mask.
    Bytes background_first = frame;
    background::BackgroundProcessor first(width, height);
    give_all_background_mask(first);
    first.process(background_first, tables->background);
    apply_look(*tables, background_first);
    Bytes look_first = frame;
    apply_look(*tables, look_first);
    background::BackgroundProcessor second(width, height);
    give_all_background_mask(second);
    second.process(look_first, tables->background);
    // The test proves an order only if the two orders give different pictures.
    ASSERT_NE(background_first, look_first);

    EXPECT_EQ(snapshot_of(frame), background_first);
}

TEST_F(FramePath, SnapshotComesFromTheNextFrameOnly) {
    const Bytes a = test_frame(width * height * 2, 5), b = test_frame(width * height * 2, 9);
    run(a);
    // A frame that passed before any request is not kept for a later one.
    EXPECT_FALSE(taps_->take_snapshot());
    // Two requests before one frame count as one: the second does not carry over to the frame
    // after b, which the last check shows.
    taps_->request_snapshot();
    taps_->request_snapshot();
    run(b);
    auto snapshot = taps_->take_snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->pixels, b);
    EXPECT_EQ(snapshot->width, width);
    EXPECT_EQ(snapshot->height, height);
    run(a);
    EXPECT_FALSE(taps_->take_snapshot());
}

// A frame coded BT.709 is recoded into a frame of the output's own before the
// effects change it. A frame
// of another size is recoded in place.
TEST_F(FramePath, AFrameOfAnotherCodingIsRecodedBeforeTheEffects) {
    auto caps = caps_yuy2(width, height, std::nullopt);
    // Only the colour coding in the caps changes; the bytes pushed are the same kind of ramp as
    // before. Caps set on the appsrc apply to the buffers pushed after them.
    gst_caps_set_simple(caps->get(), "colorimetry", G_TYPE_STRING, "bt709", nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc_.get()), caps->get());
    // The arguments are the red and blue luma weights of BT.709.
    const auto matrix = matrix_to_bt601(0.2126, 0.0722);
    ASSERT_TRUE(matrix);
    Effects vivid;
    vivid.look = Look::Vivid;
    effects_->set(vivid);
    // The second size is 64 bytes short, 115136 instead of 115200. Such a frame is still recoded,
    // but the look is left out because the effects need a whole frame.
    for (std::size_t size : {std::size_t{width} * height * 2, std::size_t{width} * height * 2 - 64}) {
        const Bytes frame = test_frame(size, 11);
        Bytes expected = frame;
        convert_to_bt601_scalar(*matrix, expected);
        if (size == std::size_t{width} * height * 2) apply_look(*effects_->tables(), expected);
        ASSERT_NE(expected, frame);
        EXPECT_EQ(snapshot_of(frame), expected) << size;
    }
}

// The camera's feed of a recoded frame is the NV12 picture of what the
// output got, whether its picture was made in the recode's pass (no effect),
// after the look changed the frame or in the background's blend.
TEST_F(FramePath, TheCameraFeedOfARecodedFrameIsThePictureOfTheOutputFrame) {
    testing::PrivateFeed feed;
    auto camera = CameraOutput::create(output_kind::WindowsCamera{}, width, height, 30);
    // Two things are checked: that creating the camera succeeded, and that there is a camera in
    // the result.
    ASSERT_TRUE(camera && *camera);
    ASSERT_TRUE((*camera)->takes_nv12());
    output_->set_camera(std::move(*camera));
    auto caps = caps_yuy2(width, height, std::nullopt);
    gst_caps_set_simple(caps->get(), "colorimetry", G_TYPE_STRING, "bt709", nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc_.get()), caps->get());
    const auto matrix = matrix_to_bt601(0.2126, 0.0722);
    ASSERT_TRUE(matrix);
    Effects vivid, blurred;
    vivid.look = Look::Vivid;
    blurred.background = Background(Background::Blur{0.6f});
    give_all_background_mask(**output_->background().lock());
    // Each round gets a different frame (seeds 43, 83 and 123), so a picture still in the feed
    // from the round before cannot pass for the new one.
    std::uint8_t seed = 3;
    for (const Effects& effects : {Effects{}, vivid, blurred}) {
        effects_->set(effects);
        const Bytes frame = test_frame(std::size_t{width} * height * 2, seed += 40);
        Bytes output = frame;
        convert_to_bt601_scalar(*matrix, output);
        // A fresh processor starts without anything kept from earlier rounds, and takes the same
        // mask as the output's.
        if (!effects.background.is_off()) {
            background::BackgroundProcessor processor(width, height);
            give_all_background_mask(processor);
            processor.process(output, effects_->tables()->background);
        }
        apply_look(*effects_->tables(), output);
        Bytes expected(std::size_t{width} * height * 3 / 2);
        // Luma fills the first 320 x 180 = 57600 bytes and the interleaved chroma the 28800 after
        // them. Both planes have rows of 320 bytes, while a YUY2 row has 640.
        yuy2_to_nv12_plain({output.data(), width * 2u, width, height},
                           {expected.data(), width, expected.data() + std::size_t{width} * height, width});
        EXPECT_EQ(snapshot_of(frame), output);
        // The snapshot is there when the callback returns, but the camera's picture may reach the
        // feed later, so it is polled for.
        EXPECT_TRUE(testing::eventually([&] {
            const auto latest = feed.latest();
            return latest && latest->nv12 == expected;
        })) << (effects.look == Look::Vivid ? "with a look" : effects.background.is_off() ? "no effect" : "blurred");
    }
}

// A frame made ready on its way into the decoder's sink reaches the output
// and the camera with the bytes of a frame recoded in the callback, whether
// it was recoded there (no effect) or left to the callback (a look on), and
// an effect switched on after it was made ready still changes it.
TEST_F(FramePath, AFramePreparedBeforeTheSinkIsTheFrameRecodedAfterIt) {
    testing::PrivateFeed feed;
    auto camera = CameraOutput::create(output_kind::WindowsCamera{}, width, height, 30);
    ASSERT_TRUE(camera && *camera);
    output_->set_camera(std::move(*camera));
    auto caps = caps_yuy2(width, height, std::nullopt);
    gst_caps_set_simple(caps->get(), "colorimetry", G_TYPE_STRING, "bt709", nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc_.get()), caps->get());
    // From here on, frames are prepared on their way into the appsink, before the callback pulls
    // them.
    prepare_frames_before(appsink_.get(), output_);
    const auto matrix = matrix_to_bt601(0.2126, 0.0722);
    ASSERT_TRUE(matrix);
    Effects vivid;
    vivid.look = Look::Vivid;
    auto nv12_of = [](const Bytes& yuy2) {
        Bytes nv12(std::size_t{width} * height * 3 / 2);
        yuy2_to_nv12_plain({yuy2.data(), width * 2u, width, height},
                           {nv12.data(), width, nv12.data() + std::size_t{width} * height, width});
        return nv12;
    };
    std::uint8_t seed = 5;
    // The third round goes back to no effect, to show that a look used in between leaves nothing
    // behind.
    for (const Effects& effects : {Effects{}, vivid, Effects{}}) {
        effects_->set(effects);
        const Bytes frame = test_frame(std::size_t{width} * height * 2, seed += 30);
        Bytes output = frame;
        convert_to_bt601_scalar(*matrix, output);
        apply_look(*effects_->tables(), output);
        EXPECT_EQ(snapshot_of(frame), output);
        EXPECT_TRUE(testing::eventually([&] {
            const auto latest = feed.latest();
            return latest && latest->nv12 == nv12_of(output);
        })) << (effects.look == Look::Vivid ? "with a look" : effects.background.is_off() ? "no effect" : "blurred");
    }

    // Made ready with no effect on, then a look comes on before the callback
    // (the frame passes the sink's probe once more on its way, which leaves a
    // frame made ready alone).
    const Bytes frame = test_frame(std::size_t{width} * height * 2, 99);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frame.size(), nullptr);
    gst_buffer_fill(buffer, 0, frame.data(), frame.size());
    effects_->set(Effects{});
    // Called by hand so that the effects can change between the preparation and the callback. The
    // caps are passed separately because a buffer does not carry its own.
    prepare_decoded_frame(*output_, buffer, caps->get());
    // Unlike the buffers of run(), this one was given no timestamp, and preparing it must not add
    // one.
    EXPECT_EQ(GST_BUFFER_PTS(buffer), GST_CLOCK_TIME_NONE);
    effects_->set(vivid);
    // Worked out from the source bytes, not from the buffer, which the preparation may already
    // have changed.
    Bytes output = frame;
    convert_to_bt601_scalar(*matrix, output);
    apply_look(*effects_->tables(), output);
    // snapshot_of() cannot be used here: it would push a new buffer, not the one prepared above.
    taps_->request_snapshot();
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buffer), GST_FLOW_OK);
    ASSERT_EQ(on_decoded_frame(output_, GST_APP_SINK(appsink_.get())), GST_FLOW_OK);
    auto snapshot = taps_->take_snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->pixels, output);
    EXPECT_TRUE(testing::eventually([&] {
        const auto latest = feed.latest();
        return latest && latest->nv12 == nv12_of(output);
    }));
}

// What GStreamer's converter makes of an I420 frame of these caps: the
// YUY2 frame the decoder's pipeline gave before the frame path took I420.
Bytes converted_to_yuy2(const Bytes& i420, GstCaps* caps) {
    auto pipeline = parse_pipeline("appsrc name=src format=time ! videoconvert ! video/x-raw,format=YUY2 ! "
                                   "appsink name=sink sync=false");
    EXPECT_TRUE(pipeline);
    // A fatal assertion is not allowed in a function that returns a value, so failures return an
    // empty frame, and the caller's size check then ends the test.
    if (!pipeline) return {};
    GstElementPtr src(gst_bin_get_by_name(GST_BIN(pipeline->get()), "src"));
    GstElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline->get()), "sink"));
    gst_app_src_set_caps(GST_APP_SRC(src.get()), caps);
    gst_element_set_state(pipeline->get(), GST_STATE_PLAYING);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, i420.size(), nullptr);
    gst_buffer_fill(buffer, 0, i420.data(), i420.size());
    GST_BUFFER_PTS(buffer) = 0;
    gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer);
    // Waits until the converter has delivered the frame; the sample returned belongs to the
    // caller.
    GstSamplePtr sample(gst_app_sink_pull_sample(GST_APP_SINK(sink.get())));
    EXPECT_TRUE(sample);
    if (!sample) return {};
    GstMapInfo map;
    gst_buffer_map(gst_sample_get_buffer(sample.get()), &map, GST_MAP_READ);
    // The mapped memory may be used only until the unmap, so the bytes are copied out first.
    Bytes yuy2(map.data, map.data + map.size);
    gst_buffer_unmap(gst_sample_get_buffer(sample.get()), &map);
    return yuy2;
}

// A decoded I420 frame reaches the output as the converter's YUY2 frame,
// recoded when it is coded BT.709, and with the look and the background
// applied; the camera gets the NV12 picture of what the output got, made in
// the frame path's own passes whether effects are on or not.
TEST_F(FramePath, AnI420FrameIsTheConvertedRecodedFrameWithAndWithoutEffects) {
    testing::PrivateFeed feed;
    auto camera = CameraOutput::create(output_kind::WindowsCamera{}, width, height, 30);
    ASSERT_TRUE(camera && *camera);
    output_->set_camera(std::move(*camera));
    // Once is enough for all the rounds, as the output keeps the same processor while the effects
    // change.
    give_all_background_mask(**output_->background().lock());
    const auto bt709 = matrix_to_bt601(0.2126, 0.0722);
    ASSERT_TRUE(bt709);
    Effects vivid, blurred, both;
    vivid.look = both.look = Look::Vivid;
    blurred.background = both.background = Background(Background::Blur{0.6f});
    auto nv12_of = [](const Bytes& yuy2) {
        Bytes nv12(std::size_t{width} * height * 3 / 2);
        yuy2_to_nv12_plain({yuy2.data(), width * 2u, width, height},
                           {nv12.data(), width, nv12.data() + std::size_t{width} * height, width});
        return nv12;
    };
    // Eight rounds take the seed from 40 to 201 in steps of 23, so it never wraps and no two
    // rounds share a frame.
    std::uint8_t seed = 17;
    for (const char* colorimetry : {"bt709", "bt601"}) {
        // The values are read as variadic arguments, so the unsigned sizes are cast to the int
        // that G_TYPE_INT stands for.
        GstCapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                            int(width), "height", G_TYPE_INT, int(height), "colorimetry",
                                            G_TYPE_STRING, colorimetry, nullptr));
        gst_app_src_set_caps(GST_APP_SRC(appsrc_.get()), caps.get());
        for (const Effects& effects : {Effects{}, vivid, blurred, both}) {
            effects_->set(effects);
            const auto tables = effects_->tables();
            const std::string what = std::string(colorimetry) + (effects.look == Look::Vivid ? " look" : "") +
                                     (effects.background.is_off() ? "" : " blur");
            const Bytes frame = test_frame(std::size_t{width} * height * 3 / 2, seed += 23);
            Bytes output = converted_to_yuy2(frame, caps.get());
            // The 86400 bytes of I420 become 115200 of YUY2. A shorter result would make the NV12
            // conversion below read past its end.
            ASSERT_EQ(output.size(), std::size_t{width} * height * 2);
            // The std::string makes this a comparison of text; two plain pointers would be
            // compared by address.
            if (colorimetry == std::string("bt709")) convert_to_bt601_scalar(*bt709, output);
            if (!effects.background.is_off()) {
                background::BackgroundProcessor processor(width, height);
                give_all_background_mask(processor);
                processor.process(output, tables->background);
            }
            apply_look_scalar(*tables, output);
            EXPECT_EQ(snapshot_of(frame), output) << what;
            EXPECT_TRUE(testing::eventually([&] {
                const auto latest = feed.latest();
                return latest && latest->nv12 == nv12_of(output);
            })) << what;
        }
    }
}

TEST_F(FramePath, AShortFramePassesUnchangedAndIsReportedOnce) {
    Effects vivid;
    vivid.look = Look::Vivid;
    effects_->set(vivid);
    // Two pixels short: 115200 - 4 = 115196 bytes. The look is on, so an unchanged frame shows
    // that it was skipped, not that there was nothing to do.
    const Bytes frame = test_frame(width * height * 2 - 4, 7);
    EXPECT_EQ(snapshot_of(frame), frame);
    EXPECT_EQ(snapshot_of(frame), frame);
    // Two short frames went through, so a count of one shows that the second was not reported
    // again.
    EXPECT_EQ(log_.count_containing("debug frame is 115196 bytes, expected 115200; skipping effects"), 1u);
}

TEST_F(FramePath, EachFrameMovesTheIdleScreenTimer) {
    // Moves the clock away from the time the output was created, so the check cannot pass on a
    // time stored back then.
    clock_->advance(3s);
    run(test_frame(width * height * 2, 1));
    EXPECT_EQ(*output_->last_frame().lock(), clock_->now());
}

}  // namespace
}  // namespace quorvel::media
