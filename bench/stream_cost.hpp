#pragma once
// What the benchmarks of whole programs share: the test phone serving the
// benchmarks' textured 1080p30 stream, the console program decoding it to
// its null output, the CPU time of another process as a whole and without
// the software OpenGL renderer's threads (or thread by thread, to show where
// the time goes), and the frames a program took all the way to the end of
// its output, counted by the benchmarks' tracer (frame_counter/).

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "console_process.hpp"
#include "proc_cpu.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "textured_stream.hpp"

namespace quorvel::bench {

// The phone's stream of every whole-program benchmark: the textured file in a loop.
inline std::vector<std::string> phone_1080p30(std::vector<std::string> more = {}) {
    std::vector<std::string> options = {"--width",      "1920", "--height", "1080", "--fps", "30",
                                        "--video-file", textured_stream_path()};
    options.insert(options.end(), more.begin(), more.end());
    return options;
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

// Counts the frames that reach the end of a program's output: the program
// runs with `environment()` and the tracer adds each buffer that reaches a
// fakesink to a counter in a file this object maps. The program's GStreamer
// registry is kept in a folder of the benchmark's own, so the user's is not
// rewritten for the tracer's plug-in.
class FrameCount {
public:
    FrameCount() {
        const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        if (::ftruncate(fd, sizeof(std::uint64_t)) == 0) {
            void* mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapped != MAP_FAILED) count_ = static_cast<std::atomic<std::uint64_t>*>(mapped);
        }
        ::close(fd);
    }
    ~FrameCount() {
        if (count_ != nullptr) ::munmap(count_, sizeof(std::uint64_t));
    }
    FrameCount(const FrameCount&) = delete;
    FrameCount& operator=(const FrameCount&) = delete;

    bool ready() const { return count_ != nullptr; }
    std::uint64_t frames() const { return count_ != nullptr ? count_->load(std::memory_order_relaxed) : 0; }

    // NAME=VALUE entries of the program's environment.
    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"GST_PLUGIN_PATH", QUORVEL_FRAME_COUNTER_DIR},
                {"GST_TRACERS", "framecount"},
                {"GST_REGISTRY", (folder().path() / "registry.bin").string()},
                {"QUORVEL_FRAME_COUNT_FILE", file_.string()}};
    }

private:
    static const testing::TempDir& folder() {
        static const testing::TempDir dir;
        return dir;
    }
    static std::filesystem::path next_file() {
        static std::atomic<int> made{0};
        return folder() / ("frames-" + std::to_string(made++));
    }
    std::filesystem::path file_ = next_file();
    std::atomic<std::uint64_t>* count_ = nullptr;
};

// A program's CPU seconds (as a whole and without the renderer's threads) and
// frames through its output over `measured`, once its first frame is through
// and `settle` has passed: what a user of the running program pays a frame.
// `at_start` runs as the stretch starts, for figures of the same stretch.
struct Stretch {
    CpuSeconds cpu;
    std::uint64_t frames = 0;
    double all_ms() const { return frames > 0 ? 1000.0 * cpu.all / static_cast<double>(frames) : 0; }
    double own_ms() const { return frames > 0 ? 1000.0 * cpu.own / static_cast<double>(frames) : 0; }
};

inline std::optional<Stretch> measure_stretch(pid_t pid, const FrameCount& count, std::chrono::milliseconds settle,
                                              std::chrono::milliseconds measured,
                                              const std::function<void()>& at_start = {}) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count.frames() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (count.frames() == 0) return std::nullopt;
    std::this_thread::sleep_for(settle);
    if (at_start) at_start();
    const CpuSeconds before = cpu_seconds(pid);
    const std::uint64_t frames_before = count.frames();
    std::this_thread::sleep_for(measured);
    const CpuSeconds after = cpu_seconds(pid);
    const std::uint64_t frames_after = count.frames();
    if (frames_after <= frames_before) return std::nullopt;
    return Stretch{{after.all - before.all, after.own - before.own}, frames_after - frames_before};
}

// The console program receiving the phone's stream on `port` and decoding it
// to its null output, once it decodes; its frames are counted in `count`.
// `options` go after the program's own (an effect, say).
inline Result<std::unique_ptr<testing::ConsoleProcess>> console_to_null_output(
    std::uint16_t port, const FrameCount& count, const std::vector<std::string>& options = {}) {
    const auto environment = count.environment();  // outlives the ScopedEnvs, which keep its names
    std::vector<std::unique_ptr<testing::ScopedEnv>> traced;
    for (const auto& [name, value] : environment)
        traced.push_back(std::make_unique<testing::ScopedEnv>(name.c_str(), value));
    std::vector<std::string> argv = {"--output", "null", "--no-mic", "--host", "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    auto started = testing::ConsoleProcess::start(argv);
    if (!started) return fail(started.error());
    if (!(*started)->wait_for("decoding h264 1920x1080", std::chrono::seconds(60)))
        return fail("the console never decoded the stream");
    return std::move(*started);
}

}  // namespace quorvel::bench
