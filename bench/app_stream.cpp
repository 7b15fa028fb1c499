// The windowed program's cost per frame while a phone streams 1920 x 1080
// H.264 at 30 frames a second into it, with the preview shown and a video
// program reading the virtual camera: the real quorvel-app on an X server of
// its own, found by the test phone's mDNS announcement inside a private
// network namespace, against the console program decoding the same stream to
// its null output. Then the same window with background blur on, against it
// with blur off, and the window shown with no phone against a tenth of one
// core. Each streaming figure is the CPU time of the whole process (all
// threads) over 10 s of steady streaming, divided by the frames that reached
// the end of its output pipeline in those 10 s (counted by the benchmarks'
// tracer), so frames dropped on the way make a frame dearer, not cheaper.
// Each run also prints the frames the window put on the screen a second and
// the framebuffer pixels it drew for each (the window's own count, kept in a
// file named by QUORVEL_TEST_DRAW_STATS), and what each program holds in
// memory at the end of its stretch, by mapping (memory_map.hpp).
//
// The benchmark starts itself again inside the namespace (netns-run,
// tools/x-server/with-x-server); without root it is skipped.
#include <benchmark/benchmark.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "console_process.hpp"
#include "frame_server.hpp"
#include "memory_map.hpp"
#include "ratio.hpp"
#include "scoped_env.hpp"
#include "storage/settings_file.hpp"
#include "stream_cost.hpp"
#include "temp_dir.hpp"
#include "trusted_phone.hpp"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;

constexpr auto settle = 4s;
constexpr auto measured = 10s;

bool inside() {
    const char* stage = std::getenv("QUORVEL_NETNS_STAGE");
    return stage != nullptr && std::string(stage) == "inner" && std::getenv("DISPLAY") != nullptr;
}

struct Cost {
    double all_ms = 0;  // CPU per frame of the whole process
    double own_ms = 0;  // without the software renderer's threads
};

// The frames the window drew so far and the framebuffer pixels drawn for them.
struct Drawn {
    double frames = 0, pixels = 0;
    static Drawn read(const std::filesystem::path& file) {
        Drawn drawn;
        std::ifstream in(file);
        in >> drawn.frames >> drawn.pixels;
        return drawn;
    }
    void print_since(const Drawn& before, double seconds) const {
        const double n = frames - before.frames;
        std::printf("drawn by the window: %.1f frames a second, %.0f pixels a drawn frame\n", n / seconds,
                    n > 0 ? (pixels - before.pixels) / n : 0.0);
    }
};

std::optional<Cost> cpu_ms_per_frame(pid_t pid, const bench::FrameCount& count,
                                     const std::filesystem::path& draw_stats) {
    Drawn before;
    const auto stretch = bench::measure_stretch(pid, count, settle, measured, [&] {
        if (!draw_stats.empty()) before = Drawn::read(draw_stats);
    });
    if (!stretch) return std::nullopt;
    if (!draw_stats.empty()) Drawn::read(draw_stats).print_since(before, std::chrono::duration<double>(measured).count());
    return Cost{stretch->all_ms(), stretch->own_ms()};
}

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

bool install_camera() {
    auto regsvr = phone::ChildProcess::start({QUORVEL_REGSVR, real_path(QUORVEL_CAMERA_LIBRARY)}, true);
    if (!regsvr) return false;
    ::close(regsvr->stdin_fd());
    std::optional<int> status;
    while (!(status = regsvr->poll_exit())) std::this_thread::sleep_for(10ms);
    return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// A video program reading the virtual camera at 30 frames a second until stopped.
class CameraReader {
public:
    CameraReader()
        : thread_([this] {
              frame_server::FrameServer server;
              if (!server.load() || !server.activate() || !server.choose_type(1) || !server.give_allocator() ||
                  !server.start())
                  return;
              while (!stop_) {
                  (void)server.pull(nullptr);
                  std::this_thread::sleep_for(33ms);
              }
              (void)server.stop();
              (void)server.shut_down();
          }) {}
    ~CameraReader() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Home {
    testing::TempDir dir;
    std::vector<std::string> environment() const {
        return {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                "XDG_CACHE_HOME=" + (dir / "cache").string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};
    }
};

// quorvel-app started with the private home and `effects`, its output
// drained, stopped by its pid when the object goes.
class RunningApp {
public:
    static std::unique_ptr<RunningApp> start(const Home& home, const Effects& effects, const bench::FrameCount& count) {
        Settings settings;
        settings.onboarded = true;  // no guide over the preview
        settings.effects = effects;
        if (!save_settings(settings)) return nullptr;
        std::vector<std::string> argv = {"env"};
        for (auto& e : home.environment()) argv.push_back(e);
        for (const auto& [name, value] : count.environment()) argv.push_back(name + "=" + value);
        static int started = 0;
        const std::filesystem::path stats = home.dir / ("draw-stats-" + std::to_string(started++));
        argv.push_back("QUORVEL_TEST_DRAW_STATS=" + stats.string());
        argv.push_back(std::string(QUORVEL_BINARY_DIR) + "/receiver/quorvel-app");
        auto app = phone::ChildProcess::start(argv, true);
        if (!app) return nullptr;
        return std::unique_ptr<RunningApp>(new RunningApp(std::move(*app), stats));
    }
    ~RunningApp() {
        app_.stop(10s);
        drain_.join();
    }
    // `env` execs the program: its pid is the app's.
    pid_t pid() const { return app_.pid(); }
    const std::filesystem::path& draw_stats() const { return draw_stats_; }

private:
    RunningApp(phone::ChildProcess app, std::filesystem::path draw_stats)
        : app_(std::move(app)), draw_stats_(std::move(draw_stats)), drain_([fd = app_.stdout_fd()] {
              char chunk[4096];
              while (::read(fd, chunk, sizeof chunk) > 0) {
              }
          }) {}
    phone::ChildProcess app_;
    std::filesystem::path draw_stats_;
    std::thread drain_;
};

// The app's CPU per frame, streaming from `phone`, with `effects`.
std::optional<Cost> app_cost(const Home& home, phone::PhoneProcess& phone, const Effects& effects) {
    const bench::FrameCount count;
    auto app = RunningApp::start(home, effects, count);
    if (!app) return std::nullopt;
    std::optional<Cost> cost;
    if (phone.wait_for("streaming", 60s)) {
        CameraReader camera;
        cost = cpu_ms_per_frame(app->pid(), count, app->draw_stats());
        std::printf("busiest threads of the app: %s\n", bench::busiest_threads(app->pid()).c_str());
        std::printf("memory of the app%s: %s\n", effects.background.blur() != nullptr ? " with blur" : "",
                    bench::memory_map(app->pid()).summary().c_str());
    }
    return cost;
}

std::optional<Cost> console_cost(phone::PhoneProcess& phone) {
    const bench::FrameCount count;
    auto started = bench::console_to_null_output(phone.port(), count);
    if (!started) return std::nullopt;
    auto cost = cpu_ms_per_frame((*started)->pid(), count, {});
    std::printf("memory of the console: %s\n", bench::memory_map((*started)->pid()).summary().c_str());
    return cost;
}

void run_outside(benchmark::State& state, const std::string& name) {
    if (::geteuid() != 0) return state.SkipWithError("a private network namespace needs root");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    for (auto _ : state) {
        auto child = phone::ChildProcess::start({phone::PhoneProcess::netns_run_path(), "--", QUORVEL_SOURCE_DIR "/tools/x-server/with-x-server", self,
                                                 "--benchmark_filter=^" + name + "/"},
                                                true);
        if (!child) return state.SkipWithError(child.error().full().c_str());
        ::close(child->stdin_fd());
        std::string output;
        char chunk[4096];
        for (ssize_t got; (got = ::read(child->stdout_fd(), chunk, sizeof chunk)) > 0;)
            output.append(chunk, static_cast<std::size_t>(got));
        child->stop(30s);
        // The inner run's own lines, the figures among them.
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("ratio ") || line.starts_with("busiest ") || line.starts_with("drawn ") ||
                line.starts_with("memory ") || line.find("error_message") != std::string::npos)
                std::printf("%s\n", line.c_str());
        if (output.find("ratio ") == std::string::npos) return state.SkipWithError(output.c_str());
    }
}

struct Inner {
    testing::ScopedEnv roaming{"APPDATA", std::nullopt};
    testing::ScopedEnv local{"LOCALAPPDATA", std::nullopt};
    Home home;
    testing::ScopedEnv config{"XDG_CONFIG_HOME", (home.dir / "config").string()};
    testing::ScopedEnv data{"XDG_DATA_HOME", (home.dir / "share").string()};
    testing::ScopedEnv feed{"QUORVEL_FEED_NAME", "/QuorvelCamera-bench-" + std::to_string(::getpid())};
    testing::ScopedEnv style{"QUORVEL_LOG_STYLE", "never"};
    Inner() { std::filesystem::create_directories(home.dir / "runtime"), ::chmod((home.dir / "runtime").c_str(), 0700); }
    ~Inner() { ::shm_unlink(std::getenv("QUORVEL_FEED_NAME")); }
};

// What both benchmarks stand on inside the namespace: the private folders,
// the camera library installed, and the phone announcing its 1080p30 stream.
struct Stage {
    Inner inner;
    std::optional<testing::TrustedPhone> phone;
    std::string error;
    Stage() {
        if (!install_camera()) {
            error = "the camera library did not install";
            return;
        }
        auto started = testing::start_trusted_phone(bench::phone_1080p30({"--announce"}),
                                                    inner.home.dir / "config" / "Quorvel");
        if (!started) error = started.error().full();
        else phone = std::move(*started);
    }
};

void BM_AppAgainstConsole(benchmark::State& state) {
    if (!inside()) return run_outside(state, "BM_AppAgainstConsole");
    Stage stage;
    if (!stage.phone) return state.SkipWithError(stage.error.c_str());
    for (auto _ : state) {
        const auto app = app_cost(stage.inner.home, *stage.phone->process, Effects{});
        const auto console = console_cost(*stage.phone->process);
        if (!app || !console) return state.SkipWithError("a program never streamed");
        bench::report_ratio(state, "app streaming 1080p30 with preview and camera read",
                            "the console to the null output", app->all_ms, console->all_ms);
        bench::print_ratio("app streaming without the software OpenGL renderer's threads", "the console",
                           app->own_ms, console->all_ms);
    }
}
BENCHMARK(BM_AppAgainstConsole)->Iterations(1)->Unit(benchmark::kSecond);

void BM_AppBlurAgainstNoBlur(benchmark::State& state) {
    if (!inside()) return run_outside(state, "BM_AppBlurAgainstNoBlur");
    Stage stage;
    if (!stage.phone) return state.SkipWithError(stage.error.c_str());
    for (auto _ : state) {
        const auto plain = app_cost(stage.inner.home, *stage.phone->process, Effects{});
        Effects blurred;
        blurred.background = Background::Blur{};
        const auto blur = app_cost(stage.inner.home, *stage.phone->process, blurred);
        if (!plain || !blur) return state.SkipWithError("the app never streamed");
        bench::report_ratio(state, "app streaming 1080p30 with background blur", "no blur", blur->all_ms,
                            plain->all_ms);
        bench::print_ratio("app with blur without the software OpenGL renderer's threads", "no blur", blur->own_ms,
                           plain->own_ms);
    }
}
BENCHMARK(BM_AppBlurAgainstNoBlur)->Iterations(1)->Unit(benchmark::kSecond);

// The window shown with no phone around (none announces itself in the
// namespace): its CPU time a second, as a whole and without the renderer's
// threads, against a tenth of one core.
void BM_AppShownIdle(benchmark::State& state) {
    if (!inside()) return run_outside(state, "BM_AppShownIdle");
    Inner inner;
    if (!install_camera()) return state.SkipWithError("the camera library did not install");
    for (auto _ : state) {
        const bench::FrameCount count;
        auto app = RunningApp::start(inner.home, Effects{}, count);
        if (!app) return state.SkipWithError("the app did not start");
        std::this_thread::sleep_for(settle);
        const bench::CpuSeconds before = bench::cpu_seconds(app->pid());
        const Drawn drawn = Drawn::read(app->draw_stats());
        std::this_thread::sleep_for(measured);
        const bench::CpuSeconds after = bench::cpu_seconds(app->pid());
        const double seconds = std::chrono::duration<double>(measured).count();
        Drawn::read(app->draw_stats()).print_since(drawn, seconds);
        bench::report_ratio(state, "app shown idle, CPU per second", "a tenth of one core",
                            1000.0 * (after.all - before.all) / seconds, 100.0);
        bench::print_ratio("app shown idle without the software OpenGL renderer's threads", "a tenth of one core",
                           1000.0 * (after.own - before.own) / seconds, 100.0);
        std::printf("busiest threads of the app: %s\n", bench::busiest_threads(app->pid()).c_str());
        std::printf("memory of the app shown idle: %s\n", bench::memory_map(app->pid()).summary().c_str());
    }
}
BENCHMARK(BM_AppShownIdle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
