// The camera library's per-sample work: the feed reader's copy and scale of
// one 1920 x 1080 NV12 frame into a sample buffer, each timed next to a plain
// copy of the same bytes in the same run; `x_copy` is the ratio between them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "feed.hpp"
#include "media/wincam/feed_layout.hpp"
#include "media/wincam/feed_writer.hpp"
#include "platform/shared_memory.hpp"
#include "shared.hpp"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t width = 1920;
constexpr std::uint32_t height = 1080;

std::vector<std::uint8_t> test_frame(std::size_t size) {
    std::vector<std::uint8_t> frame(size);
    for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    return frame;
}

// A private feed holding one 1920 x 1080 frame that stays fresh: its writer's
// tick lies an hour ahead, which the reader counts as fresh.
class BenchFeed {
public:
    BenchFeed() : name_("/quorvel-bench-camfeed-" + std::to_string(getpid())) {
        platform::remove_shared_memory(name_);
        memory_.emplace(std::move(*media::create_feed(name_)));
        media::FrameFeedWriter writer(name_, system_clock(), [] { return platform::boot_tick_ms() + 3'600'000; });
        writer.write_frame(width, height, test_frame(media::feed_slot_size));
    }
    ~BenchFeed() { platform::remove_shared_memory(name_); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::optional<platform::SharedMemory> memory_;
};

// Arguments: the sample's width and height; its rows are padded to 64 bytes.
void BM_FeedFill(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    BenchFeed feed;
    wincam::FrameFeed reader(feed.name());
    const std::size_t pitch = (w + 63) / 64 * 64;
    std::vector<std::uint8_t> sample(wincam::pitched_nv12_size(h, pitch));
    const std::vector<std::uint8_t> from = test_frame(media::feed_slot_size);
    std::vector<std::uint8_t> to(media::feed_slot_size);
    reader.fill_frame(sample.data(), sample.size(), w, h, pitch);  // maps the feed

    Clock::duration fill{}, copy{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        reader.fill_frame(sample.data(), sample.size(), w, h, pitch);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
        fill += t1 - t0;
        copy += Clock::now() - t1;
    }
    state.counters["x_copy"] = std::chrono::duration<double>(fill) / std::chrono::duration<double>(copy);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * media::feed_slot_size));
}
BENCHMARK(BM_FeedFill)->Args({1920, 1080})->Args({1280, 720})->Args({640, 360})->Unit(benchmark::kMicrosecond);

}  // namespace
