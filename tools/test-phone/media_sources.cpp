/*
 * Produces the encoded video and raw audio the phone sends, pulled one piece at a time by the
 * caller. Each pipeline is parsed from a fixed description, configured through its named elements,
 * set to playing and then read at its appsink; properties go in before play so that the first
 * buffer already follows them. Video comes either from a live test pattern through an encoder, or
 * from a file that is parsed whole into memory and then replayed by the clock. A key frame request
 * may come from another thread: a file source takes it through an atomic flag, a live one as an
 * event sent to the encoder.
 */
#include "media_sources.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include "media/video/pipeline_helpers.hpp"

namespace quorvel::phone {
namespace {

// Copies the data, so the result outlives the buffer and its sample. A buffer that cannot be
// mapped gives an empty vector, the same as a buffer of no bytes.
std::vector<std::uint8_t> buffer_bytes(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return {};
    std::vector<std::uint8_t> bytes(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    return bytes;
}

// GStreamer counts nanoseconds; the division rounds down, so 33,333,333 ns becomes 33,333 us. A
// buffer without a time stamp yields 0, which looks the same as a first frame's.
std::uint64_t pts_us(GstBuffer* buffer) {
    GstClockTime pts = GST_BUFFER_PTS(buffer);
    return GST_CLOCK_TIME_IS_VALID(pts) ? pts / 1000 : 0;
}

// Parameter sets go in front of every key frame, so each key frame decodes on its own.
constexpr const char* kH264 =
    "videotestsrc name=src is-live=true ! capsfilter name=caps ! "
    "x264enc name=enc tune=zerolatency speed-preset=ultrafast ! "
    "h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au ! "
    "appsink name=sink sync=false max-buffers=120 drop=true";
// With sync=false a frame is handed over once encoded instead of waiting for its clock time. A
// full sink drops its oldest frame and does not block the encoder; 120 frames are 4 seconds at 30
// fps.
constexpr const char* kH265 =
    "videotestsrc name=src is-live=true ! capsfilter name=caps ! "
    "x265enc name=enc tune=zerolatency speed-preset=ultrafast ! "
    "h265parse config-interval=-1 ! video/x-h265,stream-format=byte-stream,alignment=au ! "
    "appsink name=sink sync=false max-buffers=120 drop=true";
// A file is parsed once, whole; the parser puts the parameter sets in front of every key frame too.
constexpr const char* kH264File =
    "filesrc name=file ! h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au ! "
    "appsink name=sink sync=false";
// The file pipelines set no max-buffers or drop, because every access unit has to arrive: a lost
// one would break the frames that refer to it on each pass of the loop.
constexpr const char* kH265File =
    "filesrc name=file ! h265parse config-interval=-1 ! video/x-h265,stream-format=byte-stream,alignment=au ! "
    "appsink name=sink sync=false";
// 960 samples at 48,000 Hz last 20 ms and take 1,920 bytes, so the 250 buffers the sink may hold
// are 5 seconds of sound.
constexpr const char* kAudio =
    "audiotestsrc name=src is-live=true wave=sine samplesperbuffer=960 ! "
    "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! "
    "appsink name=sink sync=false max-buffers=250 drop=true";

}  // namespace

// The pipeline is returned without being started, which leaves the caller room to set properties
// before `play`.
Result<AppSinkPipeline> AppSinkPipeline::parse(const char* description) {
    auto pipeline = media::parse_pipeline(description);
    if (!pipeline) return fail(pipeline.error());
    return AppSinkPipeline(std::move(*pipeline));
}

AppSinkPipeline::~AppSinkPipeline() = default;

GstElement* AppSinkPipeline::element(const char* name) const {
    GstElement* found = gst_bin_get_by_name(GST_BIN(pipeline_.get()), name);
    if (found != nullptr) gst_object_unref(found);  // the pipeline keeps it alive
    return found;
}

Result<void> AppSinkPipeline::play() {
    // Only an immediate refusal is caught here. The change may still be under way when this
    // returns, so a later failure shows up as an empty `pull` and a text from `error`.
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail("starting pipeline: {}", error().value_or("state change failed"));
    return {};
}

// GStreamer wants unsigned nanoseconds: 20 ms is passed as 20,000,000. The timeout must not be
// negative, as the cast would turn it into an enormous wait.
media::GstSamplePtr AppSinkPipeline::pull(std::chrono::milliseconds timeout) {
    return media::GstSamplePtr(gst_app_sink_try_pull_sample(
        GST_APP_SINK(element("sink")), static_cast<GstClockTime>(timeout.count()) * GST_MSECOND));
}

std::optional<std::string> AppSinkPipeline::error() {
    media::GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
    return media::drain_bus_errors(bus.get());
}

const char* codec_wire_name(VideoCodec codec) { return codec == VideoCodec::H264 ? "h264" : "hevc"; }

// Accepts two names for H.265 although `codec_wire_name` writes only one, so "h265" read here goes
// out again as "hevc".
std::optional<VideoCodec> codec_from_wire_name(const std::string& name) {
    if (name == "h264") return VideoCodec::H264;
    if (name == "hevc" || name == "h265") return VideoCodec::H265;
    return std::nullopt;
}

// Asks the installed videotestsrc itself, by looking the name up in the enum type of its pattern
// property, so there is no list to maintain here. GStreamer must be initialised first, and without
// that plugin every name is refused.
bool is_video_pattern(const std::string& pattern) {
    std::unique_ptr<GstElementFactory, media::GstObjectUnref> factory(gst_element_factory_find("videotestsrc"));
    if (!factory) return false;
    media::GstElementPtr source(gst_element_factory_create(factory.get(), nullptr));
    if (!source) return false;
    gst_object_ref_sink(source.get());  // the owner's reference is the floating one, now sunk
    GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(source.get()), "pattern");
    return property != nullptr && G_IS_PARAM_SPEC_ENUM(property) &&
           g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(property)->enum_class, pattern.c_str()) != nullptr;
}

Result<std::vector<AccessUnit>> read_video_file(const VideoSettings& settings) {
    if (!settings.file) return fail("no video file given");
    const std::string name = settings.file->string();
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as no
    // file.
    if (!std::filesystem::is_regular_file(*settings.file, error)) return fail("no such video file: {}", name);
    auto pipeline = AppSinkPipeline::parse(settings.codec == VideoCodec::H264 ? kH264File : kH265File);
    if (!pipeline) return fail(pipeline.error());
    g_object_set(pipeline->element("file"), "location", name.c_str(), nullptr);
    if (auto played = pipeline->play(); !played) return fail(played.error());

    std::vector<AccessUnit> units;
    // The 10 seconds apply to each access unit, not to the whole file. An empty pull may mean the
    // end, an error or a timeout; the checks after the loop tell these apart.
    while (media::GstSamplePtr sample = pipeline->pull(std::chrono::seconds(10))) {
        // The parser has read the picture size from the stream by the time the first sample
        // arrives, and only that sample is checked. A size missing from the caps is reported as 0.
        if (units.empty()) {
            const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0);
            int width = 0, height = 0;
            if (caps == nullptr || !gst_structure_get_int(caps, "width", &width) ||
                !gst_structure_get_int(caps, "height", &height) || width != static_cast<int>(settings.width) ||
                height != static_cast<int>(settings.height))
                return fail("{} is {}x{}, not {}x{}", name, width, height, settings.width, settings.height);
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample.get());
        if (buffer == nullptr) continue;
        // Time stamps come from the position in the file: at 30 fps unit 45 gets 1,500,000 us.
        // Multiplying before dividing keeps rounding from adding up, so unit 1 gets 33,333 and
        // unit 3 exactly 100,000.
        units.push_back({buffer_bytes(buffer), !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT),
                         units.size() * 1'000'000 / settings.fps});
    }
    // The order matters: a broken file also leaves the sink short of its end, so the pipeline's
    // own error is reported before the guess of a timeout.
    if (auto failed = pipeline->error()) return fail("reading {}: {}", name, *failed);
    if (!gst_app_sink_is_eos(GST_APP_SINK(pipeline->element("sink")))) return fail("reading {} timed out", name);
    if (units.empty()) return fail("{} holds no video", name);
    // `VideoSource` relies on this: every start or restart of the loop begins at unit 0, which a
    // decoder must be able to decode without earlier frames.
    if (!units.front().key) return fail("{} does not start with a key frame", name);
    return units;
}

// A file's access units, sent one a frame interval in a loop with time stamps
// that keep rising. Like a camera, it does not catch up on frames it was late for.
struct VideoSource::Loop {
    std::vector<AccessUnit> units;
    std::chrono::microseconds interval;
    // Starting at the present makes the first unit due at once.
    std::chrono::steady_clock::time_point due = std::chrono::steady_clock::now();
    std::size_t next = 0;
    // Counts units across passes and restarts and is never reset, which is what keeps the time
    // stamps rising when `next` goes back to 0.
    std::uint64_t sent = 0;
    std::atomic<bool> restart{false};  // set by another thread: start over at the first key frame
};

Result<VideoSource> VideoSource::start(const VideoSettings& settings) {
    if (settings.file) {
        auto units = read_video_file(settings);
        if (!units) return fail(units.error());
        // The loop lives on the heap because its atomic flag cannot be moved, while a
        // `VideoSource` is returned by value. `read_video_file` has made sure it holds at least
        // one unit.
        auto loop = std::make_shared<Loop>();
        loop->units = std::move(*units);
        loop->interval = std::chrono::microseconds(1'000'000 / settings.fps);
        return VideoSource(std::move(loop));
    }
    // Checked up front because `gst_util_set_object_arg` below reports nothing when it cannot
    // convert the text.
    if (!is_video_pattern(settings.pattern)) return fail("unknown video pattern: {}", settings.pattern);
    auto pipeline = AppSinkPipeline::parse(settings.codec == VideoCodec::H264 ? kH264 : kH265);
    if (!pipeline) return fail(pipeline.error());

    // Fixes the raw format as well as size and rate, so the encoder cannot negotiate another
    // chroma layout. Setting the property takes its own reference, so this one may be released at
    // the end of the function.
    media::GstCapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                               static_cast<int>(settings.width), "height", G_TYPE_INT,
                                               static_cast<int>(settings.height), "framerate", GST_TYPE_FRACTION,
                                               static_cast<int>(settings.fps), 1, nullptr));
    g_object_set(pipeline->element("caps"), "caps", caps.get(), nullptr);
    gst_util_set_object_arg(G_OBJECT(pipeline->element("src")), "pattern", settings.pattern.c_str());
    // This is the longest gap allowed; the encoder may place a key frame sooner.
    g_object_set(pipeline->element("enc"), "key-int-max", static_cast<int>(settings.key_interval), nullptr);
    if (auto played = pipeline->play(); !played) return fail(played.error());
    return VideoSource(std::move(*pipeline));
}

std::optional<AccessUnit> VideoSource::next(std::chrono::milliseconds timeout) {
    if (loop_) {
        Loop& loop = *loop_;
        // A unit due later than the timeout stays pending. With 33 ms to go and a timeout of 20
        // ms, the first call sleeps 20 ms and returns nothing; the second sleeps the other 13 ms
        // and returns the unit.
        if (loop.due - std::chrono::steady_clock::now() > timeout) {
            std::this_thread::sleep_for(timeout);
            return std::nullopt;
        }
        std::this_thread::sleep_until(loop.due);
        // When on time, the next unit is due one interval later. With a 33 ms interval, a unit due
        // at 0 but fetched at 100 ms makes the next one due at 100, not 33, so there is no burst
        // to make up for the gap.
        loop.due = std::max(loop.due + loop.interval, std::chrono::steady_clock::now());
        // Read after the sleep, so a request made during the wait already affects this unit. The
        // exchange clears the flag in the same step: several requests before one unit cause one
        // restart, and a later one is kept for the next call.
        if (loop.restart.exchange(false)) loop.next = 0;
        AccessUnit unit = loop.units[loop.next];
        // Replaces the stamp from `read_video_file`, which would fall back to 0 on each pass. It
        // counts in whole-microsecond intervals, so at 30 fps unit 45 gets 1,499,985.
        unit.pts_us = loop.sent++ * static_cast<std::uint64_t>(loop.interval.count());
        loop.next = (loop.next + 1) % loop.units.size();
        return unit;
    }
    media::GstSamplePtr sample = pipeline_->pull(timeout);
    if (!sample) return std::nullopt;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    if (buffer == nullptr) return std::nullopt;
    return AccessUnit{buffer_bytes(buffer), !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT),
                      pts_us(buffer)};
}

void VideoSource::request_keyframe() {
    if (loop_) {
        loop_->restart = true;
        return;
    }
    // The event travels upstream, so it enters the encoder by its source pad. No running time is
    // given, which asks for the key frame as soon as possible, and TRUE asks for the stream
    // headers with it.
    std::unique_ptr<GstPad, media::GstObjectUnref> pad(gst_element_get_static_pad(pipeline_->element("enc"), "src"));
    if (!pad) return;
    gst_pad_send_event(pad.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

Result<AudioSource> AudioSource::start() {
    auto pipeline = AppSinkPipeline::parse(kAudio);
    if (!pipeline) return fail(pipeline.error());
    if (auto played = pipeline->play(); !played) return fail(played.error());
    return AudioSource(std::move(*pipeline));
}

std::optional<AudioPiece> AudioSource::next(std::chrono::milliseconds timeout) {
    media::GstSamplePtr sample = pipeline_.pull(timeout);
    if (!sample) return std::nullopt;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    if (buffer == nullptr) return std::nullopt;
    return AudioPiece{buffer_bytes(buffer), pts_us(buffer)};
}

}  // namespace quorvel::phone
