#pragma once
// What the benchmarks of whole programs share: the test phone serving the
// benchmarks' textured 1080p30 stream, the console program decoding it to its null output, and the CPU
// time of another process read from /proc, as a whole and thread by thread
// (to leave out the software OpenGL renderer's threads, or to show where the
// time goes).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "console_process.hpp"
#include "textured_stream.hpp"

namespace quorvel::bench {

// The phone's stream of every whole-program benchmark: the textured file in a loop.
inline std::vector<std::string> phone_1080p30(std::vector<std::string> more = {}) {
    std::vector<std::string> options = {"--width",      "1920", "--height", "1080", "--fps", "30",
                                        "--video-file", textured_stream_path()};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

namespace detail {

// utime + stime in seconds from a /proc stat line; nothing when unreadable.
inline std::optional<std::pair<std::string, double>> read_stat(const std::filesystem::path& path) {
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return std::pair{text.substr(open + 1, close - open - 1),
                     (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK))};
}

}  // namespace detail

// CPU seconds of a running process, all its threads.
inline double process_cpu_seconds(pid_t pid) {
    const auto stat = detail::read_stat("/proc/" + std::to_string(pid) + "/stat");
    return stat ? stat->second : 0.0;
}

// Each thread of `pid` with its CPU seconds so far, busiest first.
inline std::vector<std::pair<std::string, double>> thread_cpu_seconds(pid_t pid) {
    std::vector<std::pair<std::string, double>> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        if (auto stat = detail::read_stat(task.path() / "stat")) threads.push_back(std::move(*stat));
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return threads;
}

// The software OpenGL renderer (llvmpipe) draws the window on threads of its
// own where there is no GPU, as under Xvfb.
inline bool renderer_thread(const std::string& name) { return name.starts_with("llvmpipe"); }

// CPU seconds of `pid` as a whole and without the renderer's threads.
struct CpuSeconds {
    double all = 0, own = 0;
};

inline CpuSeconds cpu_seconds(pid_t pid) {
    CpuSeconds seconds{process_cpu_seconds(pid), 0};
    for (const auto& [name, used] : thread_cpu_seconds(pid))
        if (!renderer_thread(name)) seconds.own += used;
    return seconds;
}

// "name seconds" of the busiest threads so far, to show where the time goes.
inline std::string busiest_threads(pid_t pid, std::size_t count = 6) {
    const auto threads = thread_cpu_seconds(pid);
    std::string out;
    for (std::size_t i = 0; i < threads.size() && i < count; ++i)
        out += fmt::format("{}{} {:.1f} s", i ? ", " : "", threads[i].first, threads[i].second);
    return out;
}

// The console program receiving the phone's stream on `port` and decoding it
// to its null output, once it decodes.
inline Result<std::unique_ptr<testing::ConsoleProcess>> console_to_null_output(std::uint16_t port) {
    auto started = testing::ConsoleProcess::start(
        {"--output", "null", "--no-mic", "--host", "127.0.0.1:" + std::to_string(port)});
    if (!started) return fail(started.error());
    if (!(*started)->wait_for("decoding h264 1920x1080", std::chrono::seconds(60)))
        return fail("the console never decoded the stream");
    return std::move(*started);
}

}  // namespace quorvel::bench
