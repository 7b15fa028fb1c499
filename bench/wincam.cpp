// The camera library's per-sample work: the feed reader's copy and scale of
// one 1920 x 1080 NV12 frame into a sample buffer, each timed next to a plain
// copy of the same bytes in the same run (`x_copy` is the ratio between them),
// and a whole sample request as the frame server makes it, with the share of
// one core that 30 of them a second take (`core_share_30fps`).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "activator.hpp"
#include "feed.hpp"
#include "lib.hpp"
#include "media/wincam/feed_layout.hpp"
#include "media/wincam/feed_writer.hpp"
#include "platform/shared_memory.hpp"
#include "shared.hpp"
#include "source.hpp"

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

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One RequestSample and its media-sample event, at 1920 x 1080 from a fresh
// feed frame, through the source and stream the activator builds.
void BM_SampleRequest(benchmark::State& state) {
    BenchFeed feed;
    ::setenv("QUORVEL_FEED_NAME", feed.name().c_str(), 1);
    using wincam::ComPtr;
    ComPtr<IClassFactory> factory;
    ComPtr<IMFActivate> activator;
    ComPtr<IMFMediaSourceEx> source;
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    ComPtr<IMFPresentationDescriptor> presentation;
    wincam::get_class_object(wincam::camera_class_id, IID_IClassFactory, factory.put_void());
    factory->CreateInstance(nullptr, IID_IMFActivate, activator.put_void());
    activator->ActivateObject(IID_IMFMediaSourceEx, source.put_void());
    MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, allocator.put_void());
    ComPtr<IMFSampleAllocatorControl> control;
    source->QueryInterface(IID_IMFSampleAllocatorControl, control.put_void());
    control->SetDefaultAllocator(0, allocator.get());
    source->CreatePresentationDescriptor(presentation.put());
    presentation->SelectStream(0);
    source->Start(presentation.get(), nullptr, nullptr);
    ComPtr<IMFAttributes> stream_attributes;
    source->GetStreamAttributes(0, stream_attributes.put());
    ComPtr<IMFMediaStream2> stream;
    stream_attributes->QueryInterface(IID_IMFMediaStream2, stream.put_void());
    ComPtr<IMFMediaEvent> event;
    while (stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()) == S_OK) {
    }

    // The feed's frame, not the placeholder: the first sample's corner shows it.
    stream->RequestSample(nullptr);
    stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
    PROPVARIANT value;
    PropVariantInit(&value);
    event->GetValue(&value);
    ComPtr<IMFSample> first;
    value.punkVal->QueryInterface(IID_IMFSample, first.put_void());
    PropVariantClear(&value);
    ComPtr<IMFMediaBuffer> buffer;
    first->GetBufferByIndex(0, buffer.put());
    BYTE* bytes = nullptr;
    DWORD max_length = 0, length = 0;
    buffer->Lock(&bytes, &max_length, &length);
    const bool from_feed = bytes[1] == test_frame(2)[1];
    buffer->Unlock();
    first.reset();
    buffer.reset();
    event.reset();
    if (!from_feed) state.SkipWithError("the samples show the placeholder, not the feed");

    std::uint64_t failures = 0;
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        failures += FAILED(stream->RequestSample(nullptr));
        failures += FAILED(stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()));
        event.reset();  // the sample goes back to the pool
    }
    const double cpu_per_request = (process_cpu_seconds() - cpu_start) / static_cast<double>(state.iterations());
    state.counters["core_share_30fps"] = cpu_per_request * 30;
    state.counters["failures"] = static_cast<double>(failures);
    source->Shutdown();
    ::unsetenv("QUORVEL_FEED_NAME");
}
BENCHMARK(BM_SampleRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
