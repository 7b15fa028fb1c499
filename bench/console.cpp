// The console program's cost per frame: the real quorvel binary receiving a
// 1920 x 1080 H.264 stream at 30 frames a second from the test phone over
// TLS on loopback and sending it to the null output, against gst-launch-1.0
// playing the same stream (the benchmarks' textured file, which the phone
// plays in a loop) at its own rate, decoding it on the threads the product
// gives its decoder and converting it to the same YUY2 frames. Each figure is
// the process's CPU time over a stretch of steady streaming (start-up left
// out) divided by the frames that reached the end of its pipeline in that
// stretch, counted by the benchmarks' tracer; the two run in turn. Also
// reported: quorvel's resident memory after 60 s of streaming. The phone's
// own work is in neither figure. Then the console with `--background blur`
// against itself with blur off, the two in turn, each from its own start
// with its own phone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gst/gst.h>

#include "console_process.hpp"
#include "console_runs.hpp"
#include "ratio.hpp"
#include "stream_cost.hpp"
#include "trusted_phone.hpp"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Both stretches fit in the 10 s file that the plain player plays once.
constexpr auto settle = 2s;
constexpr auto measured = 6s;
constexpr auto memory_after = 60s;

double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// gst-launch-1.0 playing the stream file in real time to a fakesink: its
// steady CPU time per frame.
std::optional<bench::Stretch> plain_player() {
    const bench::FrameCount count;
    auto child = bench::start_plain_player(count);
    if (!child) return std::nullopt;
    auto stretch = bench::measure_stretch(child->pid(), count, settle, measured);
    child->stop(10s);
    return stretch;
}

void BM_ConsoleAgainstPlainDecode(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    const bench::ConsoleHome bench_home;
    const testing::TempDir& home = bench_home.home;

    for (auto _ : state) {
        const auto plain = plain_player();
        if (!plain) return state.SkipWithError("gst-launch-1.0 did not play the stream");

        auto trusted = testing::start_trusted_phone(bench::phone_1080p30(), home / "roaming" / "Quorvel");
        if (!trusted) return state.SkipWithError(trusted.error().full().c_str());
        const bench::FrameCount count;
        auto started = bench::console_to_null_output(trusted->process->port(), count);
        if (!started) return state.SkipWithError(started.error().full().c_str());
        auto& console = **started;
        const auto streaming_since = Steady::now();
        const auto stretch = bench::measure_stretch(console.pid(), count, settle, measured);
        if (!stretch) return state.SkipWithError("no frames reached the console's output while measuring");

        std::this_thread::sleep_until(streaming_since + memory_after);
        const double rss = resident_mib(console.pid());

        bench::report_ratio(state, "console to the null output, CPU per frame through it",
                            "gst-launch-1.0 playing the stream", stretch->all_ms(), plain->all_ms());
        state.counters["frames_per_second"] = static_cast<double>(stretch->frames) / std::chrono::duration<double>(measured).count();
        state.counters["rss_mib_after_60s"] = rss;
        std::printf("console: %.1f frames a second through the output; resident %.1f MiB after 60 s\n",
                    state.counters["frames_per_second"].value, rss);
    }
}
BENCHMARK(BM_ConsoleAgainstPlainDecode)->Iterations(1)->Unit(benchmark::kSecond);

// The console's steady CPU time per frame with `options`, from a start of its own.
Result<bench::Stretch> console_stretch(const testing::TempDir& home, const std::vector<std::string>& options) {
    auto trusted = testing::start_trusted_phone(bench::phone_1080p30(), home / "roaming" / "Quorvel");
    if (!trusted) return fail(trusted.error());
    const bench::FrameCount count;
    auto started = bench::console_to_null_output(trusted->process->port(), count, options);
    if (!started) return fail(started.error());
    // Past the background model's loading and its first masks too.
    const auto stretch = bench::measure_stretch((*started)->pid(), count, 2 * settle, measured);
    if (!stretch) return fail("no frames reached the console's output while measuring");
    return *stretch;
}

void BM_ConsoleBlurAgainstBlurOff(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    const bench::ConsoleHome bench_home;
    const testing::TempDir& home = bench_home.home;

    for (auto _ : state) {
        const auto off = console_stretch(home, {});
        if (!off) return state.SkipWithError(off.error().full().c_str());
        const auto blur = console_stretch(home, {"--background", "blur"});
        if (!blur) return state.SkipWithError(blur.error().full().c_str());
        bench::report_ratio(state, "console to the null output with background blur, CPU per frame through it",
                            "blur off", blur->all_ms(), off->all_ms());
    }
}
BENCHMARK(BM_ConsoleBlurAgainstBlurOff)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
