// The whole road of a frame at 1920 x 1080, as a phone feeds it: access units
// of the benchmarks' textured H.264 stream (read before any timing) pushed at the stream's own rate
// through the decoder, the decoded-frame path, the output pipeline with its
// preview branch and the camera pipeline into the frame feed, camera and
// preview on, effects off. Paced, every frame is converted and written (the
// run checks that the feed got them all). Reported: the process's CPU time
// per frame (every thread) against a plain decode-and-convert pipeline of the
// same access units in the same run, paced the same way and decoding on the
// same number of threads, and the plain pipeline's cost when it also turns
// the picture into BT.601.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "media/effects/looks.hpp"
#include "media/gst_ptr.hpp"
#include "media/video/decoder_plan.hpp"
#include "media/video/output_sink.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/video_decoder.hpp"
#include "media/wincam/feed_layout.hpp"
#include "ratio.hpp"
#include "textured_stream.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::media;
using bench::Steady;

constexpr std::uint32_t width = bench::stream_width;
constexpr std::uint32_t height = bench::stream_height;
constexpr std::uint32_t fps = bench::stream_fps;
using Units = std::vector<phone::AccessUnit>;

GstPadProbeReturn count_buffer(GstPad*, GstPadProbeInfo*, gpointer counter) {
    static_cast<std::atomic<std::uint32_t>*>(counter)->fetch_add(1);
    return GST_PAD_PROBE_OK;
}

// Pushes one access unit per frame interval, as the phone's stream arrives.
template <typename Push>
bool push_paced(const Units& units, Push&& push) {
    const auto start = Steady::now();
    const auto interval = std::chrono::microseconds(1'000'000 / fps);
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::this_thread::sleep_until(start + i * interval);
        if (!push(units[i])) return false;
    }
    return true;
}

// CPU milliseconds per frame of a plain decode and convert of every access
// unit, fed like the product at the stream's rate to a decoder on the threads
// the product gives its own: what a bare player of the stream costs.
std::optional<double> plain_decode_ms(const Units& units, const char* caps) {
    const std::string description = fmt::format(
        "appsrc name=src format=time ! h264parse ! avdec_h264 name=decoder ! videoconvert ! {} ! "
        "fakesink name=sink sync=false",
        caps);
    auto pipeline = parse_pipeline(description);
    if (!pipeline) return std::nullopt;
    GstElementPtr appsrc(gst_bin_get_by_name(GST_BIN(pipeline->get()), "src"));
    GstElementPtr decoder(gst_bin_get_by_name(GST_BIN(pipeline->get()), "decoder"));
    GstElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline->get()), "sink"));
    if (const auto threads = decoder_threads(width, height, fps))
        g_object_set(decoder.get(), "max-threads", *threads, nullptr);
    GstCapsPtr input(gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au"));
    gst_app_src_set_caps(GST_APP_SRC(appsrc.get()), input.get());
    std::atomic<std::uint32_t> decoded{0};
    std::unique_ptr<GstPad, GstObjectUnref> pad(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, count_buffer, &decoded, nullptr);
    gst_element_set_state(pipeline->get(), GST_STATE_PLAYING);
    gst_element_get_state(pipeline->get(), nullptr, nullptr, 10 * GST_SECOND);

    const double cpu_start = bench::process_cpu_seconds();
    const std::uint64_t base = units.front().pts_us;
    const bool pushed = push_paced(units, [&](const phone::AccessUnit& unit) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, unit.bytes.size(), nullptr);
        gst_buffer_fill(buffer, 0, unit.bytes.data(), unit.bytes.size());
        GST_BUFFER_PTS(buffer) = (unit.pts_us - base) * 1000;
        if (!unit.key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        return gst_app_src_push_buffer(GST_APP_SRC(appsrc.get()), buffer) == GST_FLOW_OK;
    });
    gst_app_src_end_of_stream(GST_APP_SRC(appsrc.get()));
    GstBusPtr bus(gst_element_get_bus(pipeline->get()));
    GstMessagePtr done(gst_bus_timed_pop_filtered(bus.get(), 60 * GST_SECOND,
                                                  static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    const double cpu = bench::process_cpu_seconds() - cpu_start;
    gst_element_set_state(pipeline->get(), GST_STATE_NULL);
    if (!pushed || !done || GST_MESSAGE_TYPE(done.get()) != GST_MESSAGE_EOS || decoded.load() != units.size())
        return std::nullopt;
    return 1000 * cpu / static_cast<double>(units.size());
}

struct PacedRun {
    double cpu_ms_per_frame = 0;
    std::uint64_t fed = 0;  // frames the camera feed received
};

// The product's frame path, fed one access unit per frame interval.
std::optional<PacedRun> paced_frame_path(const Units& units, std::uint8_t* feed) {
    std::atomic_ref<std::uint64_t> written(feed_header(feed)->frames_written);
    auto effects = std::make_shared<EffectsState>(Effects{});
    auto taps = std::make_shared<PreviewSlot>();
    auto output = OutputSink::create(output_kind::WindowsCamera{}, width, height, fps, effects, taps);
    if (!output) return std::nullopt;
    link::StreamFormat format;
    format.codec = "h264";
    format.width = width;
    format.height = height;
    format.fps = fps;
    auto decoder = VideoDecoder::create(format, *output, false);
    if (!decoder) return std::nullopt;
    // The idle screen goes through first; only decoded frames are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::uint64_t written_before = written.load();

    const double cpu_start = bench::process_cpu_seconds();
    if (!push_paced(units, [&](const phone::AccessUnit& unit) { return decoder->push(unit.bytes, unit.pts_us, unit.key); }))
        return std::nullopt;
    gst_app_src_end_of_stream(GST_APP_SRC(decoder->appsrc()));
    // Every frame into the feed, or give up after a while.
    const auto give_up = Steady::now() + std::chrono::seconds(10);
    while (written.load() - written_before < units.size() && Steady::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double cpu = bench::process_cpu_seconds() - cpu_start;
    return PacedRun{1000 * cpu / static_cast<double>(units.size()), written.load() - written_before};
}

void BM_FramePath(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    const auto stream = bench::textured_stream();
    if (!stream) {
        state.SkipWithError(stream.error().full().c_str());
        return;
    }
    const Units& units = *stream;
    const std::string name = "/quorvel-bench-feed-" + std::to_string(getpid());
    setenv("QUORVEL_FEED_NAME", name.c_str(), 1);
    auto memory = create_feed(name);
    if (!memory) {
        state.SkipWithError("could not create the frame feed");
        return;
    }
    double plain = 0, plain_bt601 = 0, paced = 0;
    std::uint64_t fed = 0;
    for (auto _ : state) {
        const auto plain_ms = plain_decode_ms(units, "video/x-raw,format=YUY2");
        const auto bt601_ms = plain_decode_ms(units, "video/x-raw,format=YUY2,colorimetry=bt601");
        const auto run = paced_frame_path(units, memory->data());
        if (!plain_ms || !bt601_ms || !run) {
            state.SkipWithError("a pipeline failed");
            break;
        }
        plain += *plain_ms;
        plain_bt601 += *bt601_ms;
        paced += run->cpu_ms_per_frame;
        fed += run->fed;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["feed_frames_per_run"] = static_cast<double>(fed) / n;
    if (fed != static_cast<std::uint64_t>(state.iterations()) * units.size()) state.SkipWithError("the feed missed frames");
    bench::report_ratio(state, "frame path paced at 30 fps, CPU per frame", "plain decode and convert", paced / n,
                        plain / n);
    std::printf("ratio plain decode and convert to BT.601: %.3f ms against %.3f ms = %.2fx\n", plain_bt601 / n,
                plain / n, plain > 0 ? plain_bt601 / plain : 0.0);
    platform::remove_shared_memory(name);
    unsetenv("QUORVEL_FEED_NAME");
}

BENCHMARK(BM_FramePath)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An output with camera and preview on and no phone: only the idle screen
// flows. Its CPU time per second against 1% of one core.
void BM_IdleOutput(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    const std::string name = "/quorvel-bench-idle-" + std::to_string(getpid());
    setenv("QUORVEL_FEED_NAME", name.c_str(), 1);
    auto memory = create_feed(name);
    if (!memory) {
        state.SkipWithError("could not create the frame feed");
        return;
    }
    std::atomic_ref<std::uint64_t> written(feed_header(memory->data())->frames_written);
    double cpu_ms_per_second = 0;
    std::uint64_t fed = 0;
    for (auto _ : state) {
        auto effects = std::make_shared<EffectsState>(Effects{});
        auto taps = std::make_shared<PreviewSlot>();
        auto output = OutputSink::create(output_kind::WindowsCamera{}, width, height, fps, effects, taps);
        if (!output) {
            state.SkipWithError("could not build the output");
            break;
        }
        // Past the render of the idle screen and the first cycles.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const std::uint64_t written_before = written.load();
        const double cpu_start = bench::process_cpu_seconds();
        const auto start = Steady::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        cpu_ms_per_second += 1000 * (bench::process_cpu_seconds() - cpu_start) / bench::seconds_since(start);
        fed += written.load() - written_before;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["feed_frames_per_run"] = static_cast<double>(fed) / n;
    bench::report_ratio(state, "idle output, CPU per second", "1% of one core", cpu_ms_per_second / n, 10.0);
    platform::remove_shared_memory(name);
    unsetenv("QUORVEL_FEED_NAME");
}

BENCHMARK(BM_IdleOutput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
