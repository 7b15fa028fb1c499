// Per-frame cost of the background effect at 1920 x 1080 on pictures of the
// benchmarks' textured stream, next to a plain copy of one frame in the same
// run: first as the product calls it, `BackgroundProcessor::process` on every
// frame at 30 fps with its live model thread, then its parts alone (the mask
// itself: bench/segmentation.cpp).

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "media/background/composite.hpp"
#include "media/background/model.hpp"
#include "media/background/processor.hpp"
#include "proc_cpu.hpp"
#include "ratio.hpp"
#include "textured_stream.hpp"

namespace quorvel::background {
namespace {

constexpr std::size_t W = 1920, H = 1080, frame_bytes = W * H * 2;

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(16 + rng() % 220);
    return out;
}

// A decoded picture of the textured stream, as the decoder hands it over.
const std::vector<std::uint8_t>& camera_picture() {
    static const std::vector<std::uint8_t> picture = [] {
        auto pictures = bench::textured_pictures(1, "YUY2");
        return pictures && pictures->front().size() == frame_bytes ? std::move(pictures->front())
                                                                   : std::vector<std::uint8_t>{};
    }();
    return picture;
}

// A person-shaped alpha plane: a soft-edged disc in the middle of the mask.
std::vector<std::uint8_t> person_alpha() {
    std::vector<std::uint8_t> mask(mask_pixels);
    for (std::size_t y = 0; y < mask_height; ++y)
        for (std::size_t x = 0; x < mask_width; ++x) {
            const double dx = (double(x) - 128) / 60, dy = (double(y) - 90) / 70;
            const double d = std::sqrt(dx * dx + dy * dy);
            mask[y * mask_width + x] = static_cast<std::uint8_t>(std::clamp((1.2 - d) * 600, 0.0, 255.0));
        }
    std::vector<std::uint8_t> alpha;
    upsample_mask(mask, mask_width, mask_height, alpha, W, H);
    return alpha;
}

// CPU seconds of the calling thread: a frame's call is timed on its own
// thread, so that a core taken away by other work is not counted.
double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The product's per-frame call with blur on, as the decoder's thread makes it
// at 30 fps: each frame a fresh decoded picture, `process` blurring and
// compositing with the newest mask (upsampling it when it is new) and handing
// the model thread its next input, while that thread makes masks. Timed
// against a memcpy of the same frame in the same loop; the call and the model
// thread's CPU time a frame together are reported beside it.
void BM_ProcessPaced(benchmark::State& state) {
    constexpr std::size_t pictures_kept = 30, warm_frames = 30, frames = 240;
    static const auto pictures = bench::textured_pictures(pictures_kept, "YUY2");
    if (!pictures || pictures->front().size() != frame_bytes)
        return state.SkipWithError("could not decode the textured stream");
    const BackgroundConfig blur = BackgroundConfig::from_effects(Background{Background::Blur{}});
    const auto interval = std::chrono::microseconds(1'000'000 / 30);
    std::vector<std::uint8_t> frame(frame_bytes), copy(frame_bytes);
    for (auto _ : state) {
        BackgroundProcessor processor(W, H);
        // Past the network's loading and the first masks.
        auto start = bench::Steady::now();
        for (std::size_t i = 0; i < warm_frames; ++i) {
            std::this_thread::sleep_until(start + i * interval);
            std::memcpy(frame.data(), (*pictures)[i % pictures_kept].data(), frame_bytes);
            processor.process(frame, blur);
        }
        const double model_before = bench::named_thread_cpu_seconds(::getpid(), "background-model");
        const std::uint64_t masks_before = processor.model()->masks_produced.load();
        double product = 0, baseline = 0;
        start = bench::Steady::now();
        for (std::size_t i = 0; i < frames; ++i) {
            std::this_thread::sleep_until(start + i * interval);
            const auto& picture = (*pictures)[i % pictures_kept];
            std::memcpy(frame.data(), picture.data(), frame_bytes);
            double t = thread_cpu_seconds();
            std::memcpy(copy.data(), picture.data(), frame_bytes);
            benchmark::ClobberMemory();
            baseline += thread_cpu_seconds() - t;
            t = thread_cpu_seconds();
            processor.process(frame, blur);
            benchmark::ClobberMemory();
            product += thread_cpu_seconds() - t;
        }
        const double model = bench::named_thread_cpu_seconds(::getpid(), "background-model") - model_before;
        const auto masks = processor.model()->masks_produced.load() - masks_before;
        if (processor.model()->failed) return state.SkipWithError("the background model failed");
        const double n = frames;
        bench::report_ratio(state, "process with blur, paced at 30 fps", "memcpy", 1000 * product / n,
                            1000 * baseline / n);
        bench::print_ratio("process and its model thread, CPU a frame", "memcpy", 1000 * (product + model) / n,
                           1000 * baseline / n);
        state.counters["model_thread_ms_per_frame"] = 1000 * model / n;
        state.counters["masks_per_frame"] = static_cast<double>(masks) / n;
        std::printf("model thread: %.2f ms a frame, %.2f masks a frame\n", 1000 * model / n,
                    static_cast<double>(masks) / n);
    }
}
BENCHMARK(BM_ProcessPaced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameCopy(benchmark::State& state) {
    const auto source = random_bytes(frame_bytes, 1);
    std::vector<std::uint8_t> target(frame_bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), frame_bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
}
BENCHMARK(BM_FrameCopy);

void BM_BlurComposite(benchmark::State& state) {
    const auto& camera = camera_picture();
    if (camera.empty()) return state.SkipWithError("could not decode the textured stream");
    const auto alpha = person_alpha();
    auto frame = camera;
    BlurBuffers buffers;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(frame.data(), camera.data(), frame_bytes);
        state.ResumeTiming();
        blur_background(frame, W, H, 0.6f, buffers);
        composite_yuy2(frame, buffers.blurred, alpha, W, H);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
}
BENCHMARK(BM_BlurComposite);

// The blur as the processor makes it (each blurred row blended as it is
// made), next to a memcpy of the frame in the same run.
void BM_BlurCompositeRowByRow(benchmark::State& state) {
    const auto& camera = camera_picture();
    if (camera.empty()) return state.SkipWithError("could not decode the textured stream");
    const auto alpha = person_alpha();
    auto frame = camera;
    std::vector<std::uint8_t> copy(frame_bytes);
    BlurBuffers buffers;
    for (int warm = 0; warm < 3; ++warm) {
        std::memcpy(copy.data(), camera.data(), frame_bytes);
        blur_composite_yuy2(frame, W, H, 0.6f, alpha, buffers);
    }
    double product = 0, baseline = 0;
    for (auto _ : state) {
        std::memcpy(frame.data(), camera.data(), frame_bytes);
        auto start = bench::Steady::now();
        std::memcpy(copy.data(), camera.data(), frame_bytes);
        benchmark::ClobberMemory();
        baseline += bench::seconds_since(start);
        start = bench::Steady::now();
        blur_composite_yuy2(frame, W, H, 0.6f, alpha, buffers);
        benchmark::ClobberMemory();
        product += bench::seconds_since(start);
    }
    const auto n = static_cast<double>(state.iterations());
    bench::report_ratio(state, "blur and composite of 1920x1080 YUY2", "memcpy", 1000 * product / n,
                        1000 * baseline / n);
    state.SetBytesProcessed(state.iterations() * frame_bytes);
}
BENCHMARK(BM_BlurCompositeRowByRow)->Iterations(100);

void BM_PictureComposite(benchmark::State& state) {
    const auto& camera = camera_picture();
    if (camera.empty()) return state.SkipWithError("could not decode the textured stream");
    const auto picture = random_bytes(frame_bytes, 4);
    const auto alpha = person_alpha();
    auto frame = camera;
    for (auto _ : state) {
        composite_yuy2(frame, picture, alpha, W, H);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
}
BENCHMARK(BM_PictureComposite);

void BM_UpsampleMask(benchmark::State& state) {
    const auto mask = random_bytes(mask_pixels, 5);
    std::vector<std::uint8_t> alpha;
    for (auto _ : state) {
        upsample_mask(mask, mask_width, mask_height, alpha, W, H);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UpsampleMask);

}  // namespace
}  // namespace quorvel::background
