// The console program's cost per frame: the real quorvel binary receiving a
// 1920 x 1080 H.264 stream at 30 frames a second from the test phone over
// TLS on loopback and sending it to the null output, against gst-launch-1.0
// decoding the same stream (the benchmarks' textured file, which the phone
// plays in a loop) and converting it to the same YUY2 frames. Reported: the CPU
// time of each process per frame, their ratio, and quorvel's resident memory
// after 60 s of streaming. The phone's own encoding is in neither figure.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gst/gst.h>

#include "child_process.hpp"
#include "console_process.hpp"
#include "scoped_env.hpp"
#include "stream_cost.hpp"
#include "temp_dir.hpp"
#include "trusted_phone.hpp"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto measured = 10s;
constexpr auto memory_after = 60s;

double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The frames the console has received so far, asked with its own `status` command.
std::optional<std::uint64_t> frames_received(testing::ConsoleProcess& console) {
    const std::size_t mark = console.output().size();
    console.send_line("status");
    auto end = console.wait_for(" skipped waiting for keyframe", 10s, mark);
    if (!end) return std::nullopt;
    const std::string text = console.output().substr(mark, *end - mark);
    const std::size_t at = text.rfind("frames:  ");
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(text.substr(at + 9));
}

// CPU seconds gst-launch-1.0 spends decoding and converting the file.
std::optional<double> plain_decode_cpu(const std::string& path) {
    auto child = phone::ChildProcess::start({"gst-launch-1.0", "-q", "filesrc", "location=" + path, "!", "h264parse",
                                             "!", "avdec_h264", "!", "videoconvert", "!",
                                             "video/x-raw,format=YUY2,width=1920,height=1080", "!", "fakesink",
                                             "sync=false"});
    if (!child) return std::nullopt;
    ::close(child->stdin_fd());
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    std::optional<int> status;
    const auto deadline = Steady::now() + 120s;
    while (!(status = child->poll_exit()) && Steady::now() < deadline) std::this_thread::sleep_for(10ms);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
}

void BM_ConsoleAgainstPlainDecode(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    testing::TempDir home;
    testing::ScopedEnv roaming("APPDATA", (home / "roaming").string());
    testing::ScopedEnv local("LOCALAPPDATA", (home / "local").string());
    testing::ScopedEnv style("QUORVEL_LOG_STYLE", "never");
    const std::string file = bench::textured_stream_path();
    const auto units = bench::textured_stream();
    if (!units) return state.SkipWithError(units.error().full().c_str());
    const auto encoded_frames = static_cast<double>(units->size());

    for (auto _ : state) {
        auto plain = plain_decode_cpu(file);
        if (!plain) return state.SkipWithError("gst-launch-1.0 did not decode the stream");

        auto trusted = testing::start_trusted_phone(bench::phone_1080p30(), home / "roaming" / "Quorvel");
        if (!trusted) return state.SkipWithError(trusted.error().full().c_str());
        auto started = bench::console_to_null_output(trusted->process->port());
        if (!started) return state.SkipWithError(started.error().full().c_str());
        auto& console = **started;
        const auto streaming_since = Steady::now();
        std::this_thread::sleep_for(3s);

        const auto frames_before = frames_received(console);
        const double cpu_before = bench::process_cpu_seconds(console.pid());
        std::this_thread::sleep_for(measured);
        const auto frames_after = frames_received(console);
        const double cpu_after = bench::process_cpu_seconds(console.pid());
        if (!frames_before || !frames_after || *frames_after <= *frames_before)
            return state.SkipWithError("no frames arrived while measuring");

        std::this_thread::sleep_until(streaming_since + memory_after);
        const double rss = resident_mib(console.pid());

        const double console_ms = 1000.0 * (cpu_after - cpu_before) / static_cast<double>(*frames_after - *frames_before);
        const double plain_ms = 1000.0 * *plain / encoded_frames;
        state.counters["console_cpu_ms_per_frame"] = console_ms;
        state.counters["gst_launch_cpu_ms_per_frame"] = plain_ms;
        state.counters["ratio"] = console_ms / plain_ms;
        state.counters["rss_mib_after_60s"] = rss;
        std::printf("console: %.2f ms CPU per frame, gst-launch-1.0: %.2f ms, ratio %.2fx; resident %.1f MiB after 60 s\n",
                    console_ms, plain_ms, console_ms / plain_ms, rss);
    }
}
BENCHMARK(BM_ConsoleAgainstPlainDecode)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
