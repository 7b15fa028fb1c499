// Per-frame media work at 1920 x 1080, each next to a plain memcpy of the same
// number of bytes in the same run, the bandwidth every pass is measured against.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "media/effects/conversions.hpp"
#include "media/effects/looks.hpp"
#include "media/wincam/feed_layout.hpp"
#include "media/wincam/feed_writer.hpp"
#include "platform/shared_memory.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::media;

constexpr std::size_t width = 1920;
constexpr std::size_t height = 1080;
constexpr std::size_t yuy2_bytes = width * height * 2;
constexpr std::size_t nv12_bytes = width * height * 3 / 2;
constexpr std::size_t preview_width = 640;
constexpr std::size_t preview_height = 360;

std::vector<std::uint8_t> test_frame(std::size_t size) {
    std::vector<std::uint8_t> frame(size);
    for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    return frame;
}

void BM_Memcpy(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> from = test_frame(size);
    std::vector<std::uint8_t> to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Memcpy)->Arg(yuy2_bytes)->Arg(nv12_bytes)->Arg(preview_width * preview_height * 4);

void BM_LookPass(benchmark::State& state) {
    Effects effects;
    effects.look = Look::Warm;
    effects.contrast = 0.2f;
    const LookTables tables = build_look_tables(effects);
    std::vector<std::uint8_t> frame = test_frame(yuy2_bytes);
    for (auto _ : state) {
        apply_look(tables, frame);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * yuy2_bytes));
}
BENCHMARK(BM_LookPass);

void BM_Yuy2ToRgbaPreview(benchmark::State& state) {
    const std::vector<std::uint8_t> frame = test_frame(preview_width * preview_height * 2);
    for (auto _ : state) benchmark::DoNotOptimize(yuy2_to_rgba(frame, preview_width, preview_height));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * preview_width * preview_height * 4));
}
BENCHMARK(BM_Yuy2ToRgbaPreview);

void BM_ScaleYuy2(benchmark::State& state) {
    const auto dst_width = static_cast<std::size_t>(state.range(0));
    const auto dst_height = static_cast<std::size_t>(state.range(1));
    const std::vector<std::uint8_t> frame = test_frame(yuy2_bytes);
    for (auto _ : state) benchmark::DoNotOptimize(scale_yuy2(frame, width, height, dst_width, dst_height));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst_width * dst_height * 2));
}
BENCHMARK(BM_ScaleYuy2)->Args({160, 90})->Args({256, 144});

void BM_FeedWrite(benchmark::State& state) {
    const std::string name = "/quorvel-bench-" + std::to_string(getpid());
    {
        auto feed = create_feed(name);
        if (!feed) {
            state.SkipWithError(feed.error().text().c_str());
            return;
        }
        FrameFeedWriter writer(name);
        const std::vector<std::uint8_t> frame = test_frame(nv12_bytes);
        for (auto _ : state) writer.write_frame(width, height, frame);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nv12_bytes));
    }
    platform::remove_shared_memory(name);
}
BENCHMARK(BM_FeedWrite);

}  // namespace
