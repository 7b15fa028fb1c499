// The background blur in a real session: the test phone streams over TLS on
// loopback into connect_phone, and every video frame goes to two outputs
// through two of the program's PhoneMedia hand-offs, so both decode the same
// access units. One output has blur chosen, the other no effects at all; the
// frames leaving each output's appsrc are compared. Until the model has
// published its first mask the blurred output must carry exactly the plain
// output's pictures; from the first changed frame on every frame differs.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "link/connect.hpp"
#include "link/fingerprint.hpp"
#include "link/identity.hpp"
#include "link/paired_store.hpp"
#include "link/session.hpp"
#include "media/effects/looks.hpp"
#include "media/handoff/phone_media.hpp"
#include "media/video/idle_frame.hpp"
#include "media/video/output_sink.hpp"
#include "phone_process.hpp"
#include "session_thread.hpp"
#include "trusted_phone.hpp"
#include "temp_dir.hpp"

namespace quorvel::media {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t width = 320, height = 180;

template <typename Condition>
bool within(std::chrono::seconds limit, Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::size_t hash_bytes(GstBuffer* buffer) {
    GstMapInfo info;
    if (!gst_buffer_map(buffer, &info, GST_MAP_READ)) return 0;
    const std::size_t hash =
        std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(info.data), info.size));
    gst_buffer_unmap(buffer, &info);
    return hash;
}

struct SeenFrame {
    std::size_t hash;
    GstClockTime pts;
    std::uint64_t masks;  // masks published by the watched model once the frame had been processed
};

// Every buffer leaving an output's appsrc, in order, except the idle screen.
class FrameLog {
public:
    FrameLog(OutputSink& output, std::shared_ptr<background::ModelShared> model)
        : model_(std::move(model)), pad_(gst_element_get_static_pad(find_src(output), "src")) {
        GstBufferPtr idle = render_idle_frame(width, height);
        idle_hash_ = hash_bytes(idle.get());
        probe_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_BUFFER, &FrameLog::on_buffer, this, nullptr);
    }
    ~FrameLog() {
        gst_pad_remove_probe(pad_, probe_);
        gst_object_unref(pad_);
    }
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    std::vector<SeenFrame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    static GstElement* find_src(OutputSink& output) {
        GstElementPtr src(gst_bin_get_by_name(GST_BIN(output.pipeline()), "src"));
        return src.get();  // the pipeline keeps it alive
    }

    static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer self) {
        auto& log = *static_cast<FrameLog*>(self);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const std::size_t hash = hash_bytes(buffer);
        if (hash == log.idle_hash_) return GST_PAD_PROBE_OK;
        const std::uint64_t masks = log.model_ ? log.model_->masks_produced.load() : 0;
        std::lock_guard lock(log.mutex_);
        log.frames_.push_back({hash, GST_BUFFER_PTS(buffer), masks});
        return GST_PAD_PROBE_OK;
    }

    std::shared_ptr<background::ModelShared> model_;
    GstPad* pad_;
    gulong probe_ = 0;
    std::size_t idle_hash_ = 0;
    mutable std::mutex mutex_;
    std::vector<SeenFrame> frames_;
};

// Hands every call of the session loop to two media sinks.
class BothSinks final : public link::MediaSink {
public:
    BothSinks(std::unique_ptr<link::MediaSink> a, std::unique_ptr<link::MediaSink> b)
        : a_(std::move(a)), b_(std::move(b)) {}
    Result<void> on_stream_format(const link::StreamFormat& format) override {
        if (auto r = a_->on_stream_format(format); !r) return r;
        return b_->on_stream_format(format);
    }
    Result<void> on_video_frame(std::span<const std::uint8_t> payload) override {
        if (auto r = a_->on_video_frame(payload); !r) return r;
        return b_->on_video_frame(payload);
    }
    void on_audio_format(const link::AudioFormat& format) override {
        a_->on_audio_format(format);
        b_->on_audio_format(format);
    }
    void on_audio_chunk(std::span<const std::uint8_t> payload) override {
        a_->on_audio_chunk(payload);
        b_->on_audio_chunk(payload);
    }

private:
    std::unique_ptr<link::MediaSink> a_, b_;
};

class BothOutputs final : public link::SessionMedia {
public:
    BothOutputs(std::shared_ptr<OutputSink> a, std::shared_ptr<OutputSink> b)
        : a_(std::move(a)), b_(std::move(b)) {}
    std::unique_ptr<link::MediaSink> open(std::shared_ptr<link::Session> session,
                                          const link::ConnectRequest& request) override {
        return std::make_unique<BothSinks>(a_.open(session, request), b_.open(session, request));
    }

private:
    PhoneMedia a_, b_;
};

class BackgroundBlurTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override {
        // Initialised, not assigned: g++ 12 under AddressSanitizer takes an
        // assignment of the background for a read of the image path.
        const Effects blur{.background = Background::Blur{1.0f}};
        auto blurred = OutputSink::create(output_kind::Off{}, width, height, 30,
                                          std::make_shared<EffectsState>(blur), nullptr);
        ASSERT_TRUE(blurred) << blurred.error().full();
        auto plain = OutputSink::create(output_kind::Off{}, width, height, 30,
                                        std::make_shared<EffectsState>(Effects{}), nullptr);
        ASSERT_TRUE(plain) << plain.error().full();
        model_ = (*(*blurred)->background().lock())->model();
        blurred_log_ = std::make_unique<FrameLog>(**blurred, model_);
        plain_log_ = std::make_unique<FrameLog>(**plain, nullptr);
        media_ = std::make_unique<BothOutputs>(*blurred, *plain);
    }

    // Starts the phone with `options` and a session with it on a thread of its own.
    void connect(const std::vector<std::string>& options) {
        auto trusted = testing::start_trusted_phone(options, config_.path());
        ASSERT_TRUE(trusted) << trusted.error().full();
        phone_ = std::move(trusted->process);
        const auto identity = trusted->identity;
        request_.phone_name = "Test Phone";
        request_.identity = identity;
        const auto address = link::SocketAddress::parse("127.0.0.1:" + std::to_string(phone_->port()));
        ASSERT_TRUE(address);
        session_.start(*address, *media_, request_);
    }

    // Ends the session from the phone's side and waits for connect_phone to return.
    Error disconnect() {
        phone_->stop();
        return session_.join();
    }

    testing::TempDir config_;
    std::shared_ptr<background::ModelShared> model_;  // the blurred output's
    std::unique_ptr<FrameLog> blurred_log_, plain_log_;
    std::unique_ptr<BothOutputs> media_;
    std::unique_ptr<phone::PhoneProcess> phone_;
    link::ConnectRequest request_;
    testing::SessionThread session_;  // last: ends before what the session uses
};

TEST_F(BackgroundBlurTest, BlurredFramesEqualThePlainOnesUntilTheFirstMaskAndDifferAfterIt) {
    // Snow: every picture differs from the one before, and a blur changes nearly every pixel.
    connect({"--no-audio", "--width", "320", "--height", "180", "--pattern", "snow"});

    // Some masks, and a good run of frames composited with them.
    ASSERT_TRUE(within(30s, [&] { return model_->masks_produced >= 3; }));
    const std::size_t seen_at_masks = blurred_log_->frames().size();
    ASSERT_TRUE(within(30s, [&] { return blurred_log_->frames().size() >= seen_at_masks + 20; }));
    EXPECT_EQ(disconnect().message(), "phone disconnected");

    std::unordered_set<std::size_t> plain_pictures;
    for (const auto& frame : plain_log_->frames()) plain_pictures.insert(frame.hash);
    const auto frames = blurred_log_->frames();
    ASSERT_FALSE(frames.empty());
    const auto unchanged = [&](const SeenFrame& frame) { return plain_pictures.contains(frame.hash); };

    // The first frame is processed before the model has seen anything.
    EXPECT_TRUE(unchanged(frames.front()));
    std::optional<std::size_t> first_changed;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].masks == 0) {
            EXPECT_TRUE(unchanged(frames[i])) << "frame " << i << " before the first mask";
        }
        if (!first_changed && !unchanged(frames[i])) first_changed = i;
    }
    ASSERT_TRUE(first_changed) << "no frame was blurred in " << frames.size();
    for (std::size_t i = *first_changed + 1; i < frames.size(); ++i) {
        // Only a pause of a second between frames lets the mask go stale.
        const bool after_pause = frames[i].pts - frames[i - 1].pts >= GST_MSECOND * 500;
        if (!after_pause) {
            EXPECT_FALSE(unchanged(frames[i])) << "frame " << i << " after the first blurred one";
        }
    }
}

}  // namespace
}  // namespace quorvel::media
