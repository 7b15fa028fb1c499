/*
 * Encodes short test streams, sends them through the video decoder into an output and checks frame
 * counts, time stamps, colours, rotation, mirroring and log lines. The fixture builds the output
 * on a stepped clock and sends a marker frame through it, so that what is logged later can be told
 * from what came before the stream. A test then creates a decoder on that output, pushes the
 * units, ends the stream and reads the result from a pad log, the feed or a snapshot. Tests that
 * loop over cases call TearDown and put in a new clock before starting again. Pipeline tuning is
 * checked separately, on pipelines that are parsed but not played.
 */
#include "media/video/video_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <gst/app/gstappsrc.h>
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "encoded_stream.hpp"
#include "eventually.hpp"
#include "log_capture.hpp"
#include "media/effects/conversions.hpp"
#include "media/effects/looks.hpp"
#include "media/video/idle_frame.hpp"
#include "media/video/decoder_plan.hpp"
#include "media/video/output_sink.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/pipeline_tuning.hpp"
#include "media/video/video_log.hpp"
#include "pad_log.hpp"
#include "private_feed.hpp"
#include "stepped_clock.hpp"

namespace quorvel::media {
namespace {

using testing::AccessUnit;
using testing::eventually;
using testing::PadLog;
using testing::StreamSpec;
using testing::VideoCodec;

constexpr std::uint8_t marker_luma = 77;  // neither the idle screen nor a test pattern starts with it

GstBufferPtr marker_frame(std::uint32_t width, std::uint32_t height) {
    GstBufferPtr frame = black_frame(width, height);
    GstMapInfo map;
    gst_buffer_map(frame.get(), &map, GST_MAP_WRITE);
    // The output's frames hold two bytes a pixel with luma on the even ones; the chroma between
    // them stays as the black frame has it.
    for (gsize i = 0; i < map.size; i += 2) map.data[i] = marker_luma;
    gst_buffer_unmap(frame.get(), &map);
    return frame;
}

// Watches one pad of a running pipeline: for each buffer that passes, in
// order, where its second plane starts (by its video meta; a buffer without
// one is packed) and, when asked, its bytes.
class BufferLog {
public:
    BufferLog(GstElement* element, const char* pad_name, bool keep_bytes, std::size_t packed_chroma)
        : pad_(gst_element_get_static_pad(element, pad_name)), keep_bytes_(keep_bytes), packed_chroma_(packed_chroma) {
        // The probe runs on the pipeline's streaming thread and holds a bare pointer to this
        // object, which is why copying is deleted. Buffers that passed before this call are not in
        // the log.
        probe_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, this, nullptr);
    }
    // The probe has to go before the members it writes to, and the pad reference taken in the
    // constructor is given back last.
    ~BufferLog() {
        gst_pad_remove_probe(pad_, probe_);
        gst_object_unref(pad_);
    }
    BufferLog(const BufferLog&) = delete;
    BufferLog& operator=(const BufferLog&) = delete;

    // Returns a copy made under the lock, so the caller can walk through it while buffers keep
    // arriving.
    std::vector<std::size_t> chroma_offsets() const {
        std::lock_guard lock(mutex_);
        return chroma_offsets_;
    }
    std::vector<std::vector<std::uint8_t>> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool wait_for(std::size_t count) const {
        return eventually([&] { return chroma_offsets().size() >= count; });
    }

private:
    static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer self) {
        auto* log = static_cast<BufferLog*>(self);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
        std::vector<std::uint8_t> bytes;
        // The bytes are copied because the buffer may be reused once it has moved on, and before
        // the lock is taken so that readers are not held up by a large frame.
        if (log->keep_bytes_) {
            bytes.resize(gst_buffer_get_size(buffer));
            gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
        }
        std::lock_guard lock(log->mutex_);
        log->chroma_offsets_.push_back(meta != nullptr && meta->n_planes > 1 ? meta->offset[1] : log->packed_chroma_);
        if (log->keep_bytes_) log->frames_.push_back(std::move(bytes));
        // Lets the buffer pass on, so watching does not change the flow.
        return GST_PAD_PROBE_OK;
    }

    GstPad* pad_;
    gulong probe_ = 0;
    bool keep_bytes_;
    // The offset to record for a buffer without video meta, given by the test because it depends
    // on the picture size.
    std::size_t packed_chroma_;
    mutable std::mutex mutex_;
    std::vector<std::size_t> chroma_offsets_;
    std::vector<std::vector<std::uint8_t>> frames_;
};

// Holds one output and what is needed to look at it. Clock, effects and preview slot are shared
// with the output, so a test steers it through its own pointers while frames flow.
class Decoding : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    // Drops the output before waking the sleepers on the clock, so that a woken keeper does not
    // start another cycle for it. A decoder holds the output too, so tests that call this in a
    // loop keep their decoder local to one pass.
    void TearDown() override {
        output_.reset();
        clock_->release_all();
    }

    // An output whose keeper stays in its first cycle: it pushes the idle
    // screen once and nothing else arrives but decoded frames.
    void start(std::uint32_t width, std::uint32_t height) {
        auto output = OutputSink::create(output_kind::WindowsCamera{}, width, height, 30, effects_, taps_, clock_);
        ASSERT_TRUE(output) << output.error().full();
        output_ = std::move(*output);
        // Attached after the output exists, so the log may or may not have caught the idle screen.
        // The position of the marker is searched for that reason and not assumed.
        output_log_ = std::make_unique<PadLog>(appsrc().get());
        // Asleep, the keeper holds no reference to the output and pushes nothing more.
        ASSERT_TRUE(clock_->wait_sleeps(1));
        // A marker through the output: what the log holds after it is decoded.
        output_->push(marker_frame(width, height));
        ASSERT_TRUE(eventually([&] {
            auto firsts = output_log_->firsts();
            return std::find(firsts.begin(), firsts.end(), marker_luma) != firsts.end();
        }));
        const auto firsts = output_log_->firsts();
        // The index just behind the marker: with the idle screen at 0 and the marker at 1 it is 2,
        // and without the idle screen in the log it is 1.
        base_ = static_cast<std::size_t>(std::find(firsts.begin(), firsts.end(), marker_luma) - firsts.begin()) + 1;
    }
    GstElementPtr appsrc() const { return GstElementPtr(gst_bin_get_by_name(GST_BIN(output_->pipeline()), "src")); }

    static void push_all(VideoDecoder& decoder, const std::vector<AccessUnit>& units) {
        // Ends the stream as well, so it can be called once for a decoder; later units are
        // refused. Its ASSERT leaves this helper and not the test.
        for (const AccessUnit& unit : units) {
            auto pushed = decoder.push(unit.bytes, unit.timestamp_us, unit.key_frame);
            ASSERT_TRUE(pushed) << pushed.error().full();
        }
        // The end of the stream drains the frames the decoder still holds.
        gst_app_src_end_of_stream(GST_APP_SRC(decoder.appsrc()));
    }

    static link::StreamFormat format_of(const char* codec, const StreamSpec& wanted, std::uint32_t rotation = 0) {
        link::StreamFormat format;
        format.codec = codec;
        format.width = wanted.width;
        format.height = wanted.height;
        format.fps = wanted.fps;
        format.rotation = rotation;
        return format;
    }

    testing::PrivateFeed feed_;
    // Collects over the whole test and is not emptied between passes of a loop, so expected lines
    // have to name something that differs from pass to pass, such as the codec.
    testing::LogCapture log_{video_log_target};
    std::shared_ptr<testing::SteppedClock> clock_ = std::make_shared<testing::SteppedClock>();
    std::shared_ptr<PreviewSlot> taps_ = std::make_shared<PreviewSlot>();
    std::shared_ptr<EffectsState> effects_ = std::make_shared<EffectsState>(Effects{});
    std::shared_ptr<OutputSink> output_;
    std::unique_ptr<PadLog> output_log_;
    std::size_t base_ = 0;  // entries of output_log_ from before the stream
};

// Runs H.264 with hardware decoding allowed and H.265 with it turned off. The first expects the
// warning about falling back, so it needs an environment where the hardware decoder is not
// available; the second must go to software without a warning.
TEST_F(Decoding, BothCodecsReachTheOutput) {
    struct Case {
        VideoCodec codec;
        const char* name;
        const char* software;
        bool hw_decode;
    };
    for (const Case& c : {Case{VideoCodec::H264, "h264", "avdec_h264", true},
                          Case{VideoCodec::H265, "hevc", "avdec_h265", false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        clock_ = std::make_shared<testing::SteppedClock>();
        const StreamSpec wanted{.codec = c.codec, .width = 640, .height = 360, .frames = 60};
        const auto units = testing::encode_stream(wanted);
        ASSERT_EQ(units.size(), 60u);
        start(640, 360);

        auto decoder = VideoDecoder::create(format_of(c.name, wanted), output_, c.hw_decode);
        ASSERT_TRUE(decoder) << decoder.error().full();
        EXPECT_EQ(decoder->queue_limit(), 8u);
        EXPECT_TRUE(decoder->reports_level());
        // Watches the decoder's input from before the first push, so its first entry is the first
        // unit.
        PadLog input(decoder->appsrc());
        push_all(*decoder, units);

        ASSERT_TRUE(output_log_->wait_for(base_ + 60));
        const auto pushed = output_log_->firsts();
        // Checked for equality after the wait: a repeated frame or an idle screen pushed into the
        // stream would make the count larger.
        EXPECT_EQ(pushed.size(), base_ + 60);
        // The test pattern begins with a bright bar, so a first byte above 100 tells a decoded
        // frame from the marker at 77.
        EXPECT_TRUE(std::all_of(pushed.begin() + static_cast<std::ptrdiff_t>(base_), pushed.end(),
                                [](std::uint8_t y) { return y > 100; }));
        ASSERT_TRUE(eventually([&] {
            auto frame = feed_.latest();
            return frame && frame->nv12[0] > 100;
        }));

        const auto in = input.buffers();
        ASSERT_EQ(in.size(), 60u);
        EXPECT_EQ(in[0].pts, 0u);
        // Stream time starts at the first unit, and microseconds become nanoseconds: a step of
        // 33,333 us is 33,333,000 ns.
        EXPECT_EQ(in[1].pts, (units[1].timestamp_us - units[0].timestamp_us) * 1000);
        // The key frame flag given to push() has to reach the buffer as a missing delta flag, and
        // the unit after it has to carry that flag.
        EXPECT_FALSE(in[0].delta);
        EXPECT_TRUE(in[1].delta);

        const std::string hardware = c.codec == VideoCodec::H264 ? "vah264dec" : "vah265dec";
        EXPECT_EQ(log_.count_containing("warning " + hardware + " not available, falling back to " + c.software),
                  c.hw_decode ? 1u : 0u);
        EXPECT_EQ(log_.count_containing(std::string("info decoding ") + c.name + " 640x360 @ 30 fps with " +
                                        c.software),
                  1u);

        // push_all() has ended the stream, so the appsrc turns this unit away and the decoder must
        // report that as an error.
        auto late = decoder->push(units[0].bytes, units[0].timestamp_us, true);
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().message(), "decoder rejected frame: Eos");
    }
}

TEST_F(Decoding, BlackAndWhiteLeavesNoColourInTheCamera) {
    // The pass without a look shows that the stream does carry colour; without it, the grey result
    // would prove nothing.
    for (const Look look : {Look::None, Look::BlackWhite}) {
        SCOPED_TRACE(static_cast<int>(look));
        TearDown();
        clock_ = std::make_shared<testing::SteppedClock>();
        Effects effects;
        effects.look = look;
        // Set before the output is created, so the look applies from the first decoded frame.
        effects_->set(effects);
        const StreamSpec wanted{.width = 320, .height = 180, .frames = 5};
        start(320, 180);
        auto decoder = VideoDecoder::create(format_of("h264", wanted), output_, false);
        ASSERT_TRUE(decoder) << decoder.error().full();
        push_all(*decoder, testing::encode_stream(wanted));
        ASSERT_TRUE(output_log_->wait_for(base_ + 5));

        std::optional<testing::FeedFrame> frame;
        ASSERT_TRUE(eventually([&] {
            frame = feed_.latest();
            return frame && frame->nv12[0] > 100;
        }));
        // NV12 has one luma byte a pixel, 57,600 here, followed by the chroma; 128 is the neutral
        // chroma value, which means no colour.
        const auto chroma = std::span(frame->nv12).subspan(320 * 180);
        const bool grey = std::all_of(chroma.begin(), chroma.end(), [](std::uint8_t c) { return c == 128; });
        EXPECT_EQ(grey, look == Look::BlackWhite);
    }
}

TEST_F(Decoding, TurnedPicturesArePillarboxedIntoTheOutputSize) {
    const std::uint32_t width = 1280, height = 720;
    for (const std::uint32_t rotation : {0u, 90u, 180u, 270u}) {
        SCOPED_TRACE(rotation);
        TearDown();
        clock_ = std::make_shared<testing::SteppedClock>();
        // The picture is plain white, so black columns can come only from the borders.
        const StreamSpec wanted{.width = 640, .height = 360, .frames = 3, .pattern = "white"};
        start(width, height);
        // Asked for after start() has sent its marker through, so the next frame, and the one in
        // the snapshot, is a decoded one.
        taps_->request_snapshot();
        auto decoder = VideoDecoder::create(format_of("h264", wanted, rotation), output_, false);
        ASSERT_TRUE(decoder) << decoder.error().full();
        push_all(*decoder, testing::encode_stream(wanted));

        std::optional<FrameSnapshot> snapshot;
        ASSERT_TRUE(eventually([&] { return (snapshot = taps_->take_snapshot()).has_value(); }));
        EXPECT_EQ(snapshot->width, width);
        EXPECT_EQ(snapshot->height, height);
        ASSERT_EQ(snapshot->pixels.size(), std::size_t{width} * height * 2);
        // Reads the middle row at two bytes a pixel: column 640 is byte (360 x 1280 + 640) x 2.
        auto luma = [&](std::uint32_t x) { return snapshot->pixels[(std::size_t{height / 2} * width + x) * 2]; };
        const bool turned = rotation % 180 != 0;
        // A portrait picture fills the middle 405 columns of a 1280 x 720 frame.
        EXPECT_EQ(luma(10) == 16 && luma(width - 10) == 16, turned);
        // Column 390 lies well inside the left border, which ends near column 437, because (1280 -
        // 405) / 2 is 437.5. This catches a turned picture that was stretched wider than its shape
        // allows.
        EXPECT_EQ(luma(width / 2 - 250) == 16, turned);
        EXPECT_GT(luma(width / 2), 200);
    }
}

// The flip copies every frame it is given unless it is let through: an
// upright stream's flip lets frames through untouched, a turned one's turns.
TEST_F(Decoding, OnlyAFlipThatTurnsNothingLetsFramesThrough) {
    for (const auto& [flip, through] : {std::pair{"none", true}, std::pair{"clockwise", false}}) {
        auto pipeline = parse_pipeline(decoder_description("h264parse", "avdec_h264", flip));
        ASSERT_TRUE(pipeline) << pipeline.error().full();
        tune_decoder(pipeline->get());
        GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline->get()));
        GValue item = G_VALUE_INIT;
        int flips = 0;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            if (std::string_view(GST_OBJECT_NAME(gst_element_get_factory(element))) == "videoflip") {
                ++flips;
                EXPECT_EQ(gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(element)) != 0, through) << flip;
            }
            // The value holds a reference to the element; it is released before the next step
            // reuses the value.
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        // Makes sure the check in the loop ran: a pipeline without a flip would otherwise pass
        // without having tested anything.
        EXPECT_EQ(flips, 1);
    }
}

// The software decoder runs on the threads it is given, or on its own choice.
TEST_F(Decoding, TheSoftwareDecoderTakesTheThreadsItIsGiven) {
    // The empty optional stands for no choice by the caller; max-threads is then expected to be 0,
    // with which the decoder picks the number itself.
    for (const std::optional<int> threads : {std::optional<int>(1), std::optional<int>()}) {
        auto pipeline = parse_pipeline(decoder_description("h264parse", "avdec_h264", "none"));
        ASSERT_TRUE(pipeline) << pipeline.error().full();
        tune_decoder(pipeline->get(), threads);
        GstElementPtr decoder;
        GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline->get()));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            if (std::string_view(GST_OBJECT_NAME(gst_element_get_factory(element))) == "avdec_h264")
                decoder.reset(GST_ELEMENT(gst_object_ref(element)));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        ASSERT_TRUE(decoder);
        // Starts at a value that matches neither expectation, so a property that was not read
        // cannot pass.
        gint max_threads = -1;
        g_object_get(decoder.get(), "max-threads", &max_threads, nullptr);
        EXPECT_EQ(max_threads, threads.value_or(0));
    }
}

TEST_F(Decoding, MirroringFlipsRowsLeftToRight) {
    const std::uint32_t width = 640, height = 360;
    // Indexed by the mirror flag: rows[0] is the plain picture and rows[1] the mirrored one.
    std::vector<std::uint8_t> rows[2];
    for (const bool mirror : {false, true}) {
        TearDown();
        clock_ = std::make_shared<testing::SteppedClock>();
        const StreamSpec wanted{.width = width, .height = height, .frames = 3};
        start(width, height);
        taps_->request_snapshot();
        link::StreamFormat format = format_of("h264", wanted);
        format.mirror = mirror;
        auto decoder = VideoDecoder::create(format, output_, false);
        ASSERT_TRUE(decoder) << decoder.error().full();
        push_all(*decoder, testing::encode_stream(wanted));
        std::optional<FrameSnapshot> snapshot;
        ASSERT_TRUE(eventually([&] { return (snapshot = taps_->take_snapshot()).has_value(); }));
        // Takes the luma of row 60, which lies in the bars in the upper part of the picture.
        for (std::uint32_t x = 0; x < width; ++x) rows[mirror].push_back(snapshot->pixels[(60 * width + x) * 2]);
    }
    // The colour bars of the test pattern, read from the other side.
    std::vector<std::uint8_t> reversed(rows[0].rbegin(), rows[0].rend());
    // Counts columns that agree within 2 steps and asks for more than 600 of 640, which leaves
    // room for coding differences at the edges of the bars.
    int same = 0;
    for (std::uint32_t x = 0; x < width; ++x) same += std::abs(reversed[x] - rows[1][x]) <= 2;
    EXPECT_GT(same, 600);
    // Keeps the comparison honest: if the row read the same from both sides, the count above would
    // pass without a flip.
    EXPECT_NE(rows[0], rows[1]);
}

TEST_F(Decoding, ColourBarsKeepTheirColoursAtEverySize) {
    // The full bars of the test pattern, left to right: white, yellow, cyan,
    // green, magenta, red, blue. Decoders label HD pictures BT.709, SD ones
    // BT.601; the receiver's frames are BT.601 at every size.
    struct Bar {
        int index;
        std::array<int, 3> rgb;
    };
    const Bar bars[] = {{3, {0, 255, 0}}, {5, {255, 0, 0}}, {6, {0, 0, 255}}, {1, {255, 255, 0}}};
    for (const auto& [width, height] : {std::pair{1280u, 720u}, std::pair{1920u, 1080u}, std::pair{640u, 360u}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        TearDown();
        clock_ = std::make_shared<testing::SteppedClock>();
        const StreamSpec wanted{.width = width, .height = height, .frames = 3};
        start(width, height);
        taps_->request_snapshot();
        auto decoder = VideoDecoder::create(format_of("h264", wanted), output_, false);
        ASSERT_TRUE(decoder) << decoder.error().full();
        push_all(*decoder, testing::encode_stream(wanted));
        std::optional<FrameSnapshot> snapshot;
        ASSERT_TRUE(eventually([&] { return (snapshot = taps_->take_snapshot()).has_value(); }));
        const auto rgba = yuy2_to_rgba(snapshot->pixels, width, height);
        for (const Bar& bar : bars) {
            // The middle of the bar: seven bars share the width, so bar i is centred at (2i + 1) /
            // 14 of it. Bar 3 at width 1280 gives 7 x 1280 / 14 = 640, far from the blurred edges.
            const std::size_t x = (2 * bar.index + 1) * width / 14, y = height / 4;
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(rgba[(y * width + x) * 4 + c], bar.rgb[c], 6) << "bar " << bar.index << " channel " << c;
        }
    }
}

// A 1080-row picture is decoded in 16-row macroblocks into a taller one. The
// decoder hands that picture itself to the frame path, which reads its planes
// where their meta places them, instead of copying it into a packed buffer:
// the output's frames are those of the packed copies.
TEST_F(Decoding, TheDecodersOwnTallerPicturesMakeTheFramesOfPackedCopies) {
    constexpr std::uint32_t width = 1920, height = 1080;
    // 1080 rows are 67.5 macroblocks, rounded up to 68, which is 1088 rows. The second plane thus
    // starts at byte 2,073,600 in a packed picture and no earlier than 2,088,960 in the decoder's
    // own.
    constexpr std::size_t packed_chroma = std::size_t{width} * height, coded_chroma = std::size_t{width} * 1088;
    // Noise differs from row to row, so a plane read from the wrong place would change the frame.
    const StreamSpec wanted{.width = width, .height = height, .frames = 6, .pattern = "snow"};
    const auto units = testing::encode_stream(wanted);
    ASSERT_EQ(units.size(), wanted.frames);
    // Indexed by `handed_over`: 1 for the decoder's own pictures, 0 for the packed copies.
    std::vector<std::vector<std::uint8_t>> frames[2];
    for (const bool handed_over : {true, false}) {
        SCOPED_TRACE(handed_over ? "the decoder's own pictures" : "packed copies");
        TearDown();
        clock_ = std::make_shared<testing::SteppedClock>();
        start(width, height);
        auto decoder = VideoDecoder::create(format_of("h264", wanted), output_, false);
        ASSERT_TRUE(decoder) << decoder.error().full();
        // gst_element_get_parent returns a reference, which the smart pointer gives back.
        GstElementPtr pipeline(GST_ELEMENT(gst_element_get_parent(decoder->appsrc())));
        ASSERT_TRUE(pipeline);
        // Nothing has been decoded yet, so the decoder copies every picture from the first.
        if (!handed_over) set_on_elements(pipeline.get(), "avdec_h264", "direct-rendering", "false");
        GstElementPtr appsink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
        ASSERT_TRUE(appsink);
        const BufferLog decoded(appsink.get(), "sink", false, packed_chroma);
        // Attached after start() has sent its marker, so it holds frames of the stream alone and
        // needs no `base_`. The packed offset is 0 because its chroma offsets are not looked at.
        const BufferLog output(appsrc().get(), "src", true, 0);
        push_all(*decoder, units);
        ASSERT_TRUE(output.wait_for(wanted.frames));

        const auto offsets = decoded.chroma_offsets();
        ASSERT_EQ(offsets.size(), wanted.frames);
        // The first picture may be decoded before the decoder learns what downstream reads.
        for (std::size_t i = handed_over ? 1 : 0; i < offsets.size(); ++i) {
            if (handed_over)
                EXPECT_GE(offsets[i], coded_chroma) << "frame " << i;
            else
                EXPECT_EQ(offsets[i], packed_chroma) << "frame " << i;
        }
        frames[handed_over] = output.frames();
        ASSERT_EQ(frames[handed_over].size(), wanted.frames);
    }
    for (std::size_t i = 0; i < wanted.frames; ++i) {
        ASSERT_EQ(frames[1][i].size(), std::size_t{width} * height * 2);
        EXPECT_TRUE(frames[1][i] == frames[0][i]) << "frame " << i;
    }
}

TEST_F(Decoding, AnUnsupportedCodecIsRefusedAndTheOutputReleased) {
    start(320, 180);
    // Names are matched exactly: H.265 is called "hevc" in a stream format, and upper case is not
    // accepted.
    for (const char* codec : {"h265", "H264"}) {
        link::StreamFormat format;
        format.codec = codec;
        format.width = 320;
        format.height = 180;
        format.fps = 30;
        auto decoder = VideoDecoder::create(format, output_, false);
        ASSERT_FALSE(decoder);
        EXPECT_EQ(decoder.error().message(), std::string("unsupported codec: ") + codec);
        // The test's own pointer must be the one left, so a refused creation may not keep the
        // output. Exact counts work here because the sleeping keeper holds no reference.
        EXPECT_EQ(output_.use_count(), 1);
    }
    link::StreamFormat format;
    format.codec = "hevc";
    format.width = 320;
    format.height = 180;
    format.fps = 60;
    {
        auto decoder = VideoDecoder::create(format, output_, false);
        ASSERT_TRUE(decoder);
        // The limit follows the frame rate: 15 at 60 fps, against 8 at 30 fps in the first test.
        EXPECT_EQ(decoder->queue_limit(), 15u);
        // The fixture and the living decoder hold one reference each; the block ends the decoder,
        // and the count must be back at 1 after it.
        EXPECT_EQ(output_.use_count(), 2);
    }
    EXPECT_EQ(output_.use_count(), 1);
}

}  // namespace
}  // namespace quorvel::media
