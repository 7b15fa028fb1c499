/*
 * Feeds wire payloads to a MediaHandoff and checks what comes out of it: fake decoders log their
 * own building, pushes and dropping into a shared event list, while the session's counters, the
 * key-frame requests and the session log show the rest. The first tests follow a frame from the
 * wait for a format, through the wait for a key frame, to a decoder, and then through backlog
 * skips and decode errors. A manual clock decides how long a backlog has lasted, so those tests
 * need no real waiting. The recording tests use the same fixture with a Recorder and look at how
 * far its streams have got.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"
#include "link/wire.hpp"
#include "media/handoff/media_handoff.hpp"
#include "media/video/decoder_plan.hpp"

namespace quorvel::media {
namespace {

using namespace std::chrono_literals;

// The decoders a test's hand-off builds: their queue level is the test's to set.
struct FakeDecoders {
    std::optional<std::uint64_t> level = 0;  // nothing: the decoder cannot report it
    bool fail_build = false;
    bool fail_push = false;
    int built = 0;
    std::vector<std::string> events;  // "build 1", "push 1 key", "drop 1" ...
};

// Writes its whole life into the shared list under its own number, so a test can read from one
// vector whether an old decoder went before or after the new one was built. It holds a reference
// to the FakeDecoders, which therefore has to outlive the hand-off that owns the decoder.
class FakeDecoder final : public HandoffDecoder {
public:
    FakeDecoder(FakeDecoders& all, std::size_t limit) : all_(all), id_(++all.built), limit_(limit) {
        all_.events.push_back("build " + std::to_string(id_));
    }
    ~FakeDecoder() override { all_.events.push_back("drop " + std::to_string(id_)); }

    // The event is logged before the failure is decided, so a rejected frame still shows up as a
    // push in the expected events.
    Result<void> push(std::span<const std::uint8_t> unit, std::uint64_t, bool key_frame) override {
        all_.events.push_back("push " + std::to_string(id_) + (key_frame ? " key" : "") +
                              (unit.empty() ? " empty" : ""));
        if (all_.fail_push) return fail("decoder rejected frame: Error");
        return {};
    }
    // Read at the time of the call, so a test can change the backlog between two frames without
    // building a new decoder.
    std::optional<std::uint64_t> queued() const override { return all_.level; }
    std::size_t queue_limit() const override { return limit_; }

private:
    FakeDecoders& all_;
    int id_;
    std::size_t limit_;
};

// Member order matters here. The hand-off is declared last: its callbacks use the decoders, the
// counters and the clock, and when it is destroyed first its decoder still logs a "drop" into a
// living event list.
class HandoffTest : public ::testing::Test {
protected:
    explicit HandoffTest(std::shared_ptr<Recorder> recorder = nullptr)
        : recorder_(std::move(recorder)),
          session_(std::make_shared<link::Session>(clock_.now(), nullptr, link::SocketAddress{})),
          handoff_(
              session_, recorder_,
              [this](const link::StreamFormat& format) -> Result<std::unique_ptr<HandoffDecoder>> {
                  // Fails before a FakeDecoder exists, so a failed build leaves neither a number
                  // nor an event behind.
                  if (decoders_.fail_build) return fail("unsupported codec: {}", format.codec);
                  return std::make_unique<FakeDecoder>(decoders_, queue_limit(format.fps));
              },
              [this]() -> Result<void> {
                  // Counted before the failure is decided, so a request that fails is still seen
                  // by the tests.
                  ++keyframe_requests_;
                  if (fail_keyframe_request_) return fail("phone disconnected");
                  return {};
              },
              clock_) {}

    static link::StreamFormat format(std::uint32_t fps = 30, std::uint32_t rotation = 0) {
        return link::StreamFormat{"h264", 1280, 720, fps, rotation, false};
    }
    // Sends one frame whose unit is filled with the same byte. The unit size leaves out the 9
    // bytes that the payload adds in front, and it is this size that video_bytes adds up.
    Result<void> video(bool key, std::size_t unit_bytes = 4, std::uint64_t ts = 0) {
        const std::vector<std::uint8_t> unit(unit_bytes, 0x42);
        return handoff_.on_video_frame(link::video_frame_payload(key ? 1 : 0, ts, unit));
    }

    testing::LogCapture session_log_{"quorvel_receiver::session"};
    ManualClock clock_;
    std::shared_ptr<Recorder> recorder_;
    FakeDecoders decoders_;
    int keyframe_requests_ = 0;
    bool fail_keyframe_request_ = false;
    std::shared_ptr<link::Session> session_;
    MediaHandoff handoff_;
};

TEST_F(HandoffTest, FramesWaitForAStreamFormatAndThenForAKeyFrame) {
    ASSERT_TRUE(video(true, 10));  // no decoder yet: only counted
    // A payload shorter than its header is no error for the caller, and it adds nothing to
    // video_bytes, which stays at the 10 bytes of the frame before.
    ASSERT_TRUE(handoff_.on_video_frame(std::vector<std::uint8_t>(8, 1)));  // too short for a frame
    EXPECT_EQ(session_->video_bytes, 10u);
    EXPECT_EQ(session_->frames_received, 0u);
    EXPECT_EQ(session_->frames_skipped, 0u);

    ASSERT_TRUE(handoff_.on_stream_format(format()));
    EXPECT_EQ(session_->info.lock()->stream_format, format());
    ASSERT_TRUE(video(false));
    ASSERT_TRUE(video(false));
    ASSERT_TRUE(video(true, 0));  // a 9-byte frame: an empty access unit, passed on
    ASSERT_TRUE(video(false));
    EXPECT_EQ(session_->frames_skipped, 2u);
    EXPECT_EQ(session_->frames_received, 2u);
    // 10 bytes from before the format, then 4 + 4 + 0 + 4. The two skipped frames count here as
    // well, because bytes are counted whether or not a frame reaches a decoder.
    EXPECT_EQ(session_->video_bytes, 22u);
    EXPECT_EQ(decoders_.events, (std::vector<std::string>{"build 1", "push 1 key empty", "push 1"}));
    // Waiting for the first key frame of a stream does not ask the phone for one; requests come
    // after a skip or a decode error.
    EXPECT_EQ(keyframe_requests_, 0);
}

// One frame of a backlog run: time since the previous frame, the queue level, and whether it skips.
struct BacklogStep {
    std::chrono::milliseconds after;
    std::optional<std::uint64_t> level;
    bool skips;
};

struct BacklogCase {
    const char* name;
    std::uint32_t fps;
    std::vector<BacklogStep> steps;
};

class BacklogTest : public HandoffTest, public ::testing::WithParamInterface<BacklogCase> {};

TEST_P(BacklogTest, SkipsAheadOnlyWhenTheQueueStaysLong) {
    const BacklogCase& c = GetParam();
    ASSERT_TRUE(handoff_.on_stream_format(format(c.fps)));
    // Gets past the wait for a key frame while the queue level is still 0, so no backlog has begun
    // when the steps start.
    ASSERT_TRUE(video(true));
    int expected_requests = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const BacklogStep& step = c.steps[i];
        clock_.advance(step.after);
        decoders_.level = step.level;
        // A skip shows as a newly built decoder. Every frame sent is a key frame, so none is held
        // back for want of one.
        const int built_before = decoders_.built;
        ASSERT_TRUE(video(true));
        expected_requests += step.skips ? 1 : 0;
        EXPECT_EQ(decoders_.built > built_before, step.skips) << "step " << i;
        EXPECT_EQ(keyframe_requests_, expected_requests) << "step " << i;
    }
}

// A skip comes when the level has stayed above the limit for 750 ms, or at once when it reaches
// eight times the limit: 8 * 8 = 64 at 30 fps, 8 * 15 = 120 at 60 fps. In
// FallingBackRestartsTheWait the 8 at 500 ms ends the first wait; the second starts at 800 ms, is
// 700 ms old at 1500 ms and skips at 1550 ms. The case names become test names, so they must be
// unique and hold just letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Handoff, BacklogTest,
    ::testing::Values(
        // At 30 fps the limit is 8 (30 / 4 is raised to 8).
        BacklogCase{"LimitItselfNeverSkips", 30, {{0ms, 8, false}, {1000ms, 8, false}, {2000ms, 8, false}}},
        BacklogCase{"AboveTheLimitFor750ms", 30, {{0ms, 9, false}, {749ms, 9, false}, {1ms, 9, true}}},
        BacklogCase{"EightTimesTheLimitAtOnce", 30, {{0ms, 63, false}, {0ms, 64, true}}},
        BacklogCase{"FallingBackRestartsTheWait", 30,
                    {{0ms, 9, false}, {500ms, 8, false}, {300ms, 9, false}, {700ms, 9, false}, {50ms, 9, true}}},
        BacklogCase{"SixtyFpsHasALimitOf15", 60, {{0ms, 15, false}, {900ms, 15, false}, {0ms, 16, false},
                                                  {0ms, 120, true}}},
        BacklogCase{"NoLevelNeverSkips", 30, {{0ms, std::nullopt, false}, {5000ms, std::nullopt, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandoffTest, SkipAheadDropsTheBacklogAndAsksForAKeyFrame) {
    ASSERT_TRUE(handoff_.on_stream_format(format()));
    ASSERT_TRUE(video(true));
    decoders_.level = 70;
    const auto skipped_before = session_->frames_skipped.load();
    ASSERT_TRUE(video(true));  // the trigger is dropped even though it is a key frame
    // The 70 frames still queued in the old decoder plus the frame that set off the skip.
    EXPECT_EQ(session_->frames_skipped - skipped_before, 71u);
    EXPECT_EQ(*session_->last_skip.lock(), clock_.now());
    EXPECT_EQ(keyframe_requests_, 1);

    // The fake level does not fall by itself when the decoder is replaced; left at 70 it would
    // look like a new backlog.
    decoders_.level = 0;
    ASSERT_TRUE(video(false));  // waits for the key frame it asked for
    ASSERT_TRUE(video(true));
    // At a skip the old decoder is dropped before its replacement is built, the reverse of the
    // order after a decode error.
    EXPECT_EQ(decoders_.events,
              (std::vector<std::string>{"build 1", "push 1 key", "drop 1", "build 2", "push 2 key"}));
    EXPECT_EQ(session_->frames_skipped - skipped_before, 72u);
    EXPECT_EQ(keyframe_requests_, 1);
    EXPECT_EQ(session_log_.lines(),
              std::vector<std::string>{
                  "warning this computer can't decode the video fast enough (70 frames behind); skipping ahead"});
}

TEST_F(HandoffTest, DecodeErrorRebuildsBeforeDroppingAndResyncs) {
    ASSERT_TRUE(handoff_.on_stream_format(format()));
    decoders_.fail_push = true;
    ASSERT_TRUE(video(true));
    decoders_.fail_push = false;
    EXPECT_EQ(keyframe_requests_, 1);
    ASSERT_TRUE(video(false));  // skipped: waiting for a key frame again
    // Just the frame after the error counts as skipped; the rejected one does not.
    EXPECT_EQ(session_->frames_skipped, 1u);
    EXPECT_EQ(decoders_.events, (std::vector<std::string>{"build 1", "push 1 key", "build 2", "drop 1"}));
    EXPECT_EQ(session_log_.lines(),
              std::vector<std::string>{"warning decode error: decoder rejected frame: Error; resyncing"});
}

TEST_F(HandoffTest, FailuresThatEndTheSession) {
    ASSERT_TRUE(handoff_.on_stream_format(format()));
    decoders_.fail_build = true;
    const auto failed = handoff_.on_stream_format(format(60));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "unsupported codec: h264");
    EXPECT_FALSE(handoff_.has_decoder());
    // The format is stored after a successful build, so the failed 60 fps format leaves the 30 fps
    // one in place.
    EXPECT_EQ(session_->info.lock()->stream_format, format());  // keeps the last one that worked

    decoders_.fail_build = false;
    ASSERT_TRUE(handoff_.on_stream_format(format()));
    decoders_.fail_push = true;
    fail_keyframe_request_ = true;
    // A rejected frame alone is survived, but here the request for a new key frame fails too, and
    // that error is handed to the caller.
    const auto lost = video(true);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message(), "phone disconnected");
}

TEST_F(HandoffTest, RebuildFailureAtASkipLeavesNoDecoderAndTheSessionGoesOn) {
    ASSERT_TRUE(handoff_.on_stream_format(format()));
    decoders_.level = 100;
    decoders_.fail_build = true;
    // 100 is past the 64 that skips at once, so this first frame already triggers the rebuild that
    // fails. The caller still gets a success and the key frame is still asked for.
    ASSERT_TRUE(video(true));
    EXPECT_FALSE(handoff_.has_decoder());
    EXPECT_EQ(keyframe_requests_, 1);
    const auto received = session_->frames_received.load();
    ASSERT_TRUE(video(true));  // only counted until the next stream format
    EXPECT_EQ(session_->frames_received, received);
    EXPECT_EQ(session_->video_bytes, 8u);
}

TEST_F(HandoffTest, UnplayableSoundIsNamedOnceInAWarning) {
    handoff_.on_audio_format(link::AudioFormat{"pcm_s16le", 48'000, 1});
    EXPECT_TRUE(session_log_.lines().empty());
    handoff_.on_audio_format(link::AudioFormat{"opus", 48'000, 2});
    EXPECT_EQ(session_log_.lines(),
              std::vector<std::string>{"warning phone sends audio as AudioFormat { codec: \"opus\", sample_rate: "
                                       "48000, channels: 2 }, which this version can't play"});
    // A format that can't be played is stored all the same, so the session's info shows what the
    // phone really sends.
    EXPECT_EQ(session_->info.lock()->audio_format, (link::AudioFormat{"opus", 48'000, 2}));
}

TEST_F(HandoffTest, AudioChunksOfABadShapeAreNotCounted) {
    handoff_.on_audio_format(link::AudioFormat{"pcm_s16le", 44'100, 1});
    EXPECT_EQ(session_->info.lock()->audio_format, (link::AudioFormat{"pcm_s16le", 44'100, 1}));
    // A payload is a 64-bit time stamp followed by 16-bit samples: 8 bytes (no samples) and 10
    // bytes (one sample) are whole, while 7 cuts the time stamp short and 9 ends in half a sample.
    for (std::size_t bytes : {7u, 9u, 8u, 10u}) handoff_.on_audio_chunk(std::vector<std::uint8_t>(bytes, 0));
    EXPECT_EQ(session_->audio_chunks, 2u);
}

// The hand-off feeding a running recording (whose streams end in fake sinks).
class HandoffRecordingTest : public HandoffTest {
protected:
    HandoffRecordingTest() : HandoffTest(std::make_shared<Recorder>()) {}

    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void start_recording(const link::StreamFormat& recorded) {
        GError* error = nullptr;
        GstPipelinePtr pipeline(gst_parse_launch(
            "appsrc name=src format=time ! fakesink appsrc name=asrc format=time ! fakesink", &error));
        ASSERT_EQ(error, nullptr);
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        recorder_->recording.lock()->emplace(Recording::open(std::move(pipeline), dir_ / "test.mp4", recorded).value());
    }
    // The notice is taken after the finisher has been joined, so the work of finishing is over by
    // then.
    std::optional<std::string> notice_after_finish() {
        std::vector<Finisher> finished;
        while (finished.empty()) {
            finished = recorder_->take_finished();
            std::this_thread::sleep_for(10ms);
        }
        finished[0].join();
        return recorder_->take_notice();
    }
    // Needs a running recording, since the optional is read without a check. The lock lasts until
    // the value has been copied out.
    std::uint64_t audio_pos() { return (*recorder_->recording.lock())->audio_pos_us; }
    void chunk(std::uint64_t ts) {
        // 1920 bytes are 960 mono 16-bit samples, which is 20 ms at 48 kHz. One recorded chunk
        // therefore moves audio_pos_us on by 20,000.
        handoff_.on_audio_chunk(link::audio_chunk_payload(ts, std::vector<std::uint8_t>(1920, 0)));
    }

    testing::TempDir dir_;
};

TEST_F(HandoffRecordingTest, OnlyAChangeOfFrameRateKeepsTheRecording) {
    start_recording(format());
    ASSERT_TRUE(handoff_.on_stream_format(format(60)));
    ASSERT_TRUE(video(true, 4, 1'000));  // recorded, and the recording's first key frame
    EXPECT_TRUE(recorder_->status());
    // The same format but for the rotation, which is enough to end the recording; the step from 30
    // to 60 fps above was not.
    ASSERT_TRUE(handoff_.on_stream_format(format(60, 90)));
    EXPECT_FALSE(recorder_->status());
    EXPECT_EQ(notice_after_finish(), "Recording stopped because the video format changed. Saved test.mp4.");
}

TEST_F(HandoffRecordingTest, VideoIsRecordedWithoutADecoder) {
    start_recording(format());
    ASSERT_TRUE(video(false, 4, 500));  // a recording starts with a key frame
    EXPECT_FALSE((*recorder_->recording.lock())->video_base);
    ASSERT_TRUE(video(true, 4, 1'000));
    // The base is the time stamp of the first key frame, not that of the refused frame at 500.
    EXPECT_EQ((*recorder_->recording.lock())->video_base, 1'000u);
    EXPECT_FALSE(handoff_.has_decoder());
}

TEST_F(HandoffRecordingTest, OnlyUsableSoundIsRecorded) {
    start_recording(format());
    ASSERT_TRUE(video(true, 4, 1'000));
    chunk(1'000);  // no audio format yet
    handoff_.on_audio_format(link::AudioFormat{"pcm_s16le", 44'100, 1});
    chunk(1'000);
    EXPECT_EQ(audio_pos(), 0u);
    handoff_.on_audio_format(link::AudioFormat{"pcm_s16le", 48'000, 1});
    chunk(1'000);
    EXPECT_EQ(audio_pos(), 20'000u);
    // All three chunks are counted although one was recorded: the count does not depend on whether
    // the sound can be used.
    EXPECT_EQ(session_->audio_chunks, 3u);
}

TEST_F(HandoffRecordingTest, ATimeStampJumpIsRefusedAndTheStreamGoesOn) {
    start_recording(format());
    handoff_.on_audio_format(link::AudioFormat{"pcm_s16le", 48'000, 1});
    ASSERT_TRUE(handoff_.on_stream_format(format()));
    ASSERT_TRUE(video(true, 4, 1'000));
    chunk(1'000 + (std::uint64_t{1} << 63));  // 2^63 µs ahead
    ASSERT_TRUE(video(false, 4, 1'000 + (std::uint64_t{1} << 63)));
    EXPECT_EQ(audio_pos(), 0u);
    // Still the end of the first frame, one 30 fps frame length after the base; the frame 2^63 µs
    // ahead did not move it.
    EXPECT_EQ((*recorder_->recording.lock())->video_end_us, 33'333u);
    chunk(1'000);
    ASSERT_TRUE(video(false, 4, 34'333));
    EXPECT_EQ(audio_pos(), 20'000u);
    // The frame at 34,333 starts 33,333 µs after the base of 1,000 and lasts another 33,333 µs.
    EXPECT_EQ((*recorder_->recording.lock())->video_end_us, 66'666u);
    // The frame with the jump counts too: the recording refuses it, but the decoder still gets it.
    EXPECT_EQ(session_->frames_received, 3u);
}

}  // namespace
}  // namespace quorvel::media
