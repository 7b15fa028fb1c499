// What the console program holds in memory while the test phone streams
// 1920 x 1080 H.264 at 30 frames a second into it over TLS on loopback: the
// real quorvel binary sending the stream to its null output, and again with
// `--background blur`, against gst-launch-1.0 decoding the same stream (the
// benchmarks' textured file) on the threads the product gives its decoder,
// the three in turn. Each figure is the process's peak resident size
// (VmHWM) after a stretch of steady streaming, start-up and the background
// model's loading included; each run also prints the console's resident
// memory split by mapping (heaps, thread stacks, libraries, shared memory).
// The window's own figures are printed by bench_app_stream.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "console_process.hpp"
#include "console_runs.hpp"
#include "memory_map.hpp"
#include "stream_cost.hpp"
#include "trusted_phone.hpp"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;

constexpr auto settle = 4s;
constexpr auto measured = 4s;

// Peak resident sizes in MiB, printed as a ratio line of the spread's form.
void print_ratio(const char* what, const char* baseline, double product, double base) {
    std::printf("ratio %s: %.1f MiB against %s %.1f MiB = %.2fx\n", what, product, baseline, base,
                base > 0 ? product / base : 0.0);
    std::fflush(stdout);
}

// gst-launch-1.0 playing the stream file in real time to a fakesink, decoded
// and converted as the console's null output has it: its memory once steady.
std::optional<bench::MemoryMap> plain_player() {
    const bench::FrameCount count;
    auto child = bench::start_plain_player(count);
    if (!child) return std::nullopt;
    std::optional<bench::MemoryMap> map;
    if (bench::measure_stretch(child->pid(), count, settle, measured)) map = bench::memory_map(child->pid());
    child->stop(10s);
    return map;
}

// The console's memory once steady with `options`, from a start of its own
// with a phone of its own.
Result<bench::MemoryMap> console_memory(const testing::TempDir& home, const std::vector<std::string>& options) {
    auto trusted = testing::start_trusted_phone(bench::phone_1080p30(), home / "roaming" / "Quorvel");
    if (!trusted) return fail(trusted.error());
    const bench::FrameCount count;
    auto started = bench::console_to_null_output(trusted->process->port(), count, options);
    if (!started) return fail(started.error());
    if (!bench::measure_stretch((*started)->pid(), count, settle, measured))
        return fail("no frames reached the console's output while measuring");
    return bench::memory_map((*started)->pid());
}

void BM_ConsoleMemory(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    const bench::ConsoleHome bench_home;
    for (auto _ : state) {
        const auto plain = plain_player();
        if (!plain) return state.SkipWithError("gst-launch-1.0 did not play the stream");
        const auto off = console_memory(bench_home.home, {});
        if (!off) return state.SkipWithError(off.error().full().c_str());
        const auto blur = console_memory(bench_home.home, {"--background", "blur"});
        if (!blur) return state.SkipWithError(blur.error().full().c_str());
        print_ratio("console to the null output, peak resident size", "gst-launch-1.0 playing the stream",
                    off->peak_mib, plain->peak_mib);
        print_ratio("console with background blur, peak resident size", "gst-launch-1.0 playing the stream",
                    blur->peak_mib, plain->peak_mib);
        std::printf("memory of gst-launch-1.0: %s\n", plain->summary().c_str());
        std::printf("memory of the console: %s\n", off->summary().c_str());
        std::printf("memory of the console with blur: %s\n", blur->summary().c_str());
        state.counters["console_peak_mib"] = off->peak_mib;
        state.counters["blur_peak_mib"] = blur->peak_mib;
        state.counters["plain_peak_mib"] = plain->peak_mib;
    }
}
BENCHMARK(BM_ConsoleMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
