// The whole road of a frame at 1920 x 1080: 300 access units of H.264
// (encoded once, before any timing) through the decoder, the decoded-frame
// path, the output pipeline with its preview branch and the camera pipeline
// into the frame feed. Reported per run: frames a second from the first push
// to the last frame written into the feed, the process's CPU time per frame
// (every thread), and how many of the frames the feed received.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "encoded_stream.hpp"
#include "media/effects/looks.hpp"
#include "media/video/output_sink.hpp"
#include "media/video/video_decoder.hpp"
#include "media/wincam/feed_layout.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::media;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t width = 1920;
constexpr std::uint32_t height = 1080;
constexpr std::uint32_t frames = 300;

const std::vector<testing::AccessUnit>& stream() {
    static const std::vector<testing::AccessUnit> units = [] {
        auto encoded = testing::make_encoded_stream(
            {.codec = testing::VideoCodec::H264, .width = width, .height = height, .fps = 30, .frames = frames});
        return encoded ? std::move(*encoded) : std::vector<testing::AccessUnit>{};
    }();
    return units;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Counts the frames that enter the output pipeline.
GstPadProbeReturn count_buffer(GstPad*, GstPadProbeInfo*, gpointer counter) {
    static_cast<std::atomic<std::uint32_t>*>(counter)->fetch_add(1);
    return GST_PAD_PROBE_OK;
}

void BM_DecodeToFeed(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    const auto& units = stream();
    if (units.size() != frames) {
        state.SkipWithError("could not encode the test stream");
        return;
    }
    const std::string feed = "/quorvel-bench-feed-" + std::to_string(getpid());
    setenv("QUORVEL_FEED_NAME", feed.c_str(), 1);
    auto memory = create_feed(feed);
    if (!memory) {
        state.SkipWithError("could not create the frame feed");
        return;
    }
    std::atomic_ref<std::uint64_t> written(feed_header(memory->data())->frames_written);

    Effects effects;
    effects.look = state.range(0) != 0 ? Look::Vivid : Look::None;
    auto effects_state = std::make_shared<EffectsState>(effects);
    auto taps = std::make_shared<PreviewSlot>();
    link::StreamFormat format;
    format.codec = "h264";
    format.width = width;
    format.height = height;
    format.fps = 30;

    double total_frames = 0, total_seconds = 0, total_cpu = 0, total_fed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto output = OutputSink::create(output_kind::WindowsCamera{}, width, height, 30, effects_state, taps);
        if (!output) {
            state.SkipWithError("could not build the output");
            break;
        }
        auto decoder = VideoDecoder::create(format, *output, false);
        if (!decoder) {
            state.SkipWithError("could not build the decoder");
            break;
        }
        // Let the idle screen through first, so only decoded frames are counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::atomic<std::uint32_t> pushed{0};
        GstElement* appsrc = gst_bin_get_by_name(GST_BIN((*output)->pipeline()), "src");
        GstPad* pad = gst_element_get_static_pad(appsrc, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_buffer, &pushed, nullptr);
        const std::uint64_t written_before = written.load();
        state.ResumeTiming();

        const auto start = Steady::now();
        const double cpu_start = cpu_seconds();
        for (const auto& unit : units) benchmark::DoNotOptimize(decoder->push(unit.bytes, unit.timestamp_us, unit.key_frame));
        gst_app_src_end_of_stream(GST_APP_SRC(decoder->appsrc()));
        // Done when every frame has entered the output and the feed has been
        // quiet for 100 ms; the run ends at the feed's last write.
        auto last_write = Steady::now();
        std::uint64_t seen = written.load();
        while (pushed.load() < frames || Steady::now() - last_write < std::chrono::milliseconds(100)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (const std::uint64_t now = written.load(); now != seen) {
                seen = now;
                last_write = Steady::now();
            }
            if (Steady::now() - start > std::chrono::seconds(60)) break;
        }
        const double seconds = std::chrono::duration<double>(last_write - start).count();
        const double cpu = cpu_seconds() - cpu_start;

        state.PauseTiming();
        total_frames += pushed.load();
        total_seconds += seconds;
        total_cpu += cpu;
        total_fed += static_cast<double>(seen - written_before);
        gst_object_unref(pad);
        gst_object_unref(appsrc);
        state.ResumeTiming();
    }
    if (total_seconds > 0) {
        state.counters["frames_per_second"] = total_frames / total_seconds;
        state.counters["cpu_ms_per_frame"] = 1000 * total_cpu / std::max(total_frames, 1.0);
        state.counters["feed_frames_per_run"] = total_fed / static_cast<double>(state.iterations());
    }
    quorvel::platform::remove_shared_memory(feed);
    unsetenv("QUORVEL_FEED_NAME");
}

BENCHMARK(BM_DecodeToFeed)->Arg(0)->Arg(1)->ArgName("look")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
