// The media hand-off inside real sessions: the test phone streams over TLS
// on loopback into connect_phone, whose session loop hands its media to a
// MediaHandoff: with the program's real decoders, and with decoders of the
// test's own, so the test decides how far behind they are.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/clock.hpp"
#include "link/connect.hpp"
#include "link/fingerprint.hpp"
#include "link/identity.hpp"
#include "link/paired_store.hpp"
#include "media/capture/recorder.hpp"
#include "media/effects/looks.hpp"
#include "media/handoff/media_handoff.hpp"
#include "media/handoff/phone_media.hpp"
#include "media/video/output_sink.hpp"
#include "media/video/preview_slot.hpp"
#include "phone_process.hpp"
#include "session_thread.hpp"
#include "trusted_phone.hpp"
#include "eventually.hpp"
#include "temp_dir.hpp"

namespace quorvel::media {
namespace {

using namespace std::chrono_literals;

// Decoders that decode nothing. The first one built reports `first_level`
// queued frames, later ones an empty queue.
struct BusyDecoders {
    // Set this before connect() starts the session thread. It is a plain integer read from that
    // thread, unlike the atomic counters below it.
    std::uint64_t first_level = 0;
    // Counts decoders as they are built. The raised count is also the new decoder's id, so the
    // first one is 1 and its replacement 2.
    std::atomic<int> built{0};
    // Key frames pushed to a decoder other than the first. Above zero means a rebuilt decoder got
    // a key frame to start from.
    std::atomic<int> key_pushes_after_first{0};
    std::atomic<int> pushes{0};
};

// The id decides the behaviour: decoder 1 plays the one that is behind, later ones play a decoder
// that keeps up. It holds a reference to the shared counters, which must outlive it.
class BusyDecoder final : public HandoffDecoder {
public:
    BusyDecoder(BusyDecoders& all, int id) : all_(all), id_(id) {}
    // Succeeds whatever it is given, so no decode error can be what makes the session replace a
    // decoder.
    Result<void> push(std::span<const std::uint8_t>, std::uint64_t, bool key_frame) override {
        ++all_.pushes;
        if (key_frame && id_ > 1) ++all_.key_pushes_after_first;
        return {};
    }
    // The level never falls, however long decoder 1 lives. With first_level at 70 it reports 70
    // against a limit of 8 until it is replaced, and decoder 2 then reports 0.
    std::optional<std::uint64_t> queued() const override { return id_ == 1 ? all_.first_level : 0; }
    std::size_t queue_limit() const override { return 8; }

private:
    BusyDecoders& all_;
    int id_;
};

// Puts the real MediaHandoff in front of the fake decoders, so the tests exercise its skipping and
// key frame requests without any decoding time. The decoder factory captures this object, which
// therefore has to outlive the sinks it opens.
class BusyMedia final : public link::SessionMedia {
public:
    explicit BusyMedia(BusyDecoders& decoders) : decoders_(decoders) {}
    std::unique_ptr<link::MediaSink> open(std::shared_ptr<link::Session> session,
                                          const link::ConnectRequest& request) override {
        // Taken out before the session is moved into the handoff, because the key frame callback
        // needs the connection later.
        auto connection = session->connection;
        return std::make_unique<MediaHandoff>(
            std::move(session), request.recorder,
            [this](const link::StreamFormat&) -> Result<std::unique_ptr<HandoffDecoder>> {
                // Increment first, then pass the result: ids start at 1, which is the value
                // queued() tests for.
                return std::make_unique<BusyDecoder>(decoders_, ++decoders_.built);
            },
            [connection] { return link::request_keyframe(*connection); }, system_clock());
    }

private:
    BusyDecoders& decoders_;
};

using testing::eventually;

// A test calls connect(), watches the phone's events and the session's counters, then calls
// disconnect(). What the recorder made of the session is looked at after that, since the phone
// leaving is what finishes a recording here.
class PhoneMediaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // Starts the phone with `options` and a session with it on a thread of its own.
    void connect(const std::vector<std::string>& options, bool with_microphone = false,
                 link::SessionMedia* media = nullptr) {
        // Without media of its own a test gets the fake decoders, so recordings and skips are
        // tested with no real decoder running.
        link::SessionMedia& chosen = media != nullptr ? *media : media_;
        auto trusted = testing::start_trusted_phone(options, config_.path());
        ASSERT_TRUE(trusted) << trusted.error().full();
        phone_ = std::move(trusted->process);
        const auto identity = trusted->identity;

        request_.phone_name = "Test Phone";
        request_.identity = identity;
        request_.recorder = recorder_;
        if (with_microphone) {
            request_.microphone = std::make_shared<link::AudioSink>();
            request_.want_microphone = true;
        }
        const auto address = link::SocketAddress::parse("127.0.0.1:" + std::to_string(phone_->port()));
        ASSERT_TRUE(address);
        // SessionThread keeps references to the media and to request_, so the request is filled in
        // completely before this line and must stay unchanged until the session has ended.
        session_.start(*address, chosen, request_);
        // The slot is filled on the other thread. Waiting here lets tests use session() without
        // checking for null.
        ASSERT_TRUE(eventually([this] { return session() != nullptr; }));
    }

    std::shared_ptr<link::Session> session() { return session_.session(); }

    // Ends the session from the phone's side and waits for connect_phone to return.
    Error disconnect() {
        // The phone has to stop first: join() waits for connect_phone to return, and nothing on
        // our side ends the session.
        phone_->stop();
        return session_.join();
    }

    // Gives nothing in two cases: no recording finished in time, which also fails the test here,
    // or one finished without leaving a saved file, which is what a test expecting no file looks
    // for.
    std::optional<SavedRecording> join_finisher() {
        std::vector<Finisher> finished;
        EXPECT_TRUE(eventually([&] {
            finished = recorder_->take_finished();
            return !finished.empty();
        }));
        return finished.empty() ? std::nullopt : finished[0].join();
    }

    testing::TempDir config_;
    testing::TempDir captures_;
    BusyDecoders decoders_;
    // Refers to decoders_, so it has to be declared after it.
    BusyMedia media_{decoders_};
    std::unique_ptr<link::SessionMedia> own_media_;  // a test's other media, used by the session thread
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::unique_ptr<phone::PhoneProcess> phone_;
    link::ConnectRequest request_;
    testing::SessionThread session_;  // last: ends before what the session uses
};

TEST_F(PhoneMediaTest, ABusyDecoderSkipsAheadWithOneKeyFrameRequest) {
    // Far above the queue limit of 8, so the first decoder counts as behind as soon as its level
    // is read.
    decoders_.first_level = 70;
    connect({"--no-audio", "--key-interval", "300"});
    const auto request = phone_->wait_for("keyframe-request");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->get("size"), "0");
    // The phone answers with a key frame, which the rebuilt decoder takes.
    ASSERT_TRUE(eventually([this] { return decoders_.key_pushes_after_first > 0; }));
    auto running = session();
    // The 70 frames reported as queued count as skipped, together with at least one frame more: 70
    // + 1 = 71.
    EXPECT_GE(running->frames_skipped, 71u);
    EXPECT_TRUE(running->last_skip.lock()->has_value());
    // One decoder at the start and one replacement. A third would mean the skip had been repeated
    // although the second reports an empty queue.
    EXPECT_EQ(decoders_.built, 2);

    // Ten more frames give a wrongly repeated skip the time to send a second request before the
    // requests are counted.
    const auto received = running->frames_received.load();
    ASSERT_TRUE(eventually([&] { return running->frames_received > received + 10; }));
    EXPECT_EQ(disconnect().message(), "phone disconnected");
    // Counted over all the phone's events once it has stopped, so the one request waited for above
    // is included and no later one can be missed.
    int requests = 0;
    for (const auto& event : phone_->events()) requests += event.name == "keyframe-request" ? 1 : 0;
    EXPECT_EQ(requests, 1);
}

TEST_F(PhoneMediaTest, ATimeStampJumpIsRefusedAndTheSessionGoesOn) {
    // The short key interval lets the recording get its first key frame well before the fault is
    // due.
    connect({"--fault", "jump-timestamps", "--fault-after", "150", "--key-interval", "15"}, true);
    ASSERT_TRUE(phone_->wait_for("audio-started"));
    link::StreamFormat format;
    // The session exists before its stream format is known, so the format is polled for and copied
    // out under the lock.
    ASSERT_TRUE(eventually([&] {
        auto known = session()->info.lock()->stream_format;
        if (known) format = *known;
        return known.has_value();
    }));
    ASSERT_TRUE(recorder_->start(captures_ / "jump.mp4", CaptureFormat::Mp4, format, true));
    // The recording is there from start() on, but it has a video base only once video has reached
    // it. The jump must come after that, or there would be no earlier time to jump from.
    ASSERT_TRUE(eventually([this] { return (*recorder_->recording.lock())->video_base.has_value(); }));
    // A wait of 0ms just looks whether the event has already come; the next line does the waiting.
    ASSERT_FALSE(phone_->wait_for("fault", 0ms)) << "the recording must start before the jump";
    ASSERT_TRUE(phone_->wait_for("fault"));

    // An hour ahead: the recording drops those frames instead of padding an hour of silence.
    auto running = session();
    // Counted from after the fault, so these 30 frames show that the session outlives the jump.
    const auto received = running->frames_received.load();
    ASSERT_TRUE(eventually([&] { return running->frames_received > received + 30; }));
    ASSERT_TRUE(recorder_->status());
    {
        // The block gives the lock back before disconnect(), since the end of the session has to
        // finish this same recording. An hour is 3,600,000,000 microseconds, so a position that
        // had followed the jump would be far beyond the 20,000,000 (20 seconds) allowed here.
        auto recording = recorder_->recording.lock();
        ASSERT_TRUE(recording->has_value());
        EXPECT_LT((*recording)->audio_pos_us, 20'000'000u);
        EXPECT_LT((*recording)->video_end_us, 20'000'000u);
    }
    EXPECT_EQ(disconnect().message(), "phone disconnected");
    const auto saved = join_finisher();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->complete);
    EXPECT_EQ(recorder_->take_notice(), "Recording stopped because the phone disconnected. Saved jump.mp4.");
}

TEST_F(PhoneMediaTest, StopBeforeTheFirstKeyFrameLeavesNoFileAndNoSavedNotice) {
    connect({"--key-interval", "1000"}, true);
    // The stream's one key frame has gone by before the recording starts.
    ASSERT_TRUE(eventually([this] { return session()->frames_received > 5; }));
    const auto format = session()->info.lock()->stream_format;
    ASSERT_TRUE(format);
    const auto path = captures_ / "never.mp4";
    ASSERT_TRUE(recorder_->start(path, CaptureFormat::Mp4, *format, true));
    // Five frames must arrive while the recording is on. Without them the test would pass for a
    // recording that was never offered any video.
    const auto received = session()->frames_received.load();
    ASSERT_TRUE(eventually([&] { return session()->frames_received > received + 5; }));

    EXPECT_EQ(disconnect().message(), "phone disconnected");
    EXPECT_FALSE(join_finisher());
    EXPECT_FALSE(std::filesystem::exists(path));
    const auto notice = recorder_->take_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, "Recording stopped because the phone disconnected.");
}

// Takes the codec name as its parameter and reuses the whole fixture, but hands connect() the real
// decoders instead of the fake ones.
class DecodingTest : public PhoneMediaTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DecodingTest, ThePhonesVideoIsDecodedIntoTheOutput) {
    // The output gets this same slot, which is how the test sees decoded pictures while the output
    // kind is Off.
    auto taps = std::make_shared<PreviewSlot>();
    auto output = OutputSink::create(output_kind::Off{}, 640, 360, 30, std::make_shared<EffectsState>(Effects{}), taps);
    ASSERT_TRUE(output) << output.error().full();
    // Kept in the fixture and not in the test body: a failed assertion leaves the body while the
    // session thread may still be using the media.
    own_media_ = std::make_unique<PhoneMedia>(*output);
    connect({"--codec", GetParam(), "--width", "640", "--height", "360"}, false, own_media_.get());
    ASSERT_TRUE(eventually([this] { return session()->frames_received > 30; }));
    // A snapshot is taken only from a decoded picture, never from the idle screen.
    taps->request_snapshot();
    std::optional<FrameSnapshot> snapshot;
    ASSERT_TRUE(eventually([&] { return (snapshot = taps->take_snapshot()).has_value(); }));
    EXPECT_EQ(snapshot->width, 640u);
    EXPECT_EQ(snapshot->height, 360u);
    // The real decoder has to keep up; a skip here would mean its queue had grown too long.
    EXPECT_EQ(session()->frames_skipped, 0u);
    EXPECT_EQ(session()->info.lock()->stream_format->codec, GetParam());
    EXPECT_EQ(disconnect().message(), "phone disconnected");
}

INSTANTIATE_TEST_SUITE_P(PhoneMedia, DecodingTest, ::testing::Values("h264", "hevc"));

}  // namespace
}  // namespace quorvel::media
