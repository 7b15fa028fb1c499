// The window's cost while a phone streams 1080p30 into the preview: the
// frame update's CPU time on the UI thread per frame, against the same window
// with no phone; and the preview texture's upload, as the frame update does
// it, against a plain copy of the same frame's bytes. Both ratios are printed.
//
// The window runs the real application object on a small engine of this
// file's own that fills the preview slot at 30 frames a second, as the output
// pipeline does for a 1920 x 1080 output (the preview is 640 wide). Without a
// display the program runs itself again under tools/x-server/with-x-server.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <GLFW/glfw3.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "media/video/preview_slot.hpp"
#include "own_display.hpp"
#include "quiet_engine.hpp"
#include "ratio.hpp"
#include "run_benchmarks.hpp"
#include "shell/application.hpp"
#include "shell/texture.hpp"
#include "shell/window.hpp"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;

constexpr std::size_t preview_width = 640, preview_height = 360;

std::vector<std::uint8_t> test_picture(std::uint8_t shift) {
    std::vector<std::uint8_t> rgba(preview_width * preview_height * 4);
    for (std::size_t i = 0; i < preview_width * preview_height; ++i) {
        rgba[i * 4] = static_cast<std::uint8_t>(i + shift);
        rgba[i * 4 + 1] = static_cast<std::uint8_t>(i >> 8);
        rgba[i * 4 + 2] = shift;
        rgba[i * 4 + 3] = 255;
    }
    return rgba;
}

// An engine with a session streaming 1080p30 into its preview slot, or idle.
class StreamingEngine final : public bench::QuietEngine {
public:
    explicit StreamingEngine(bool streaming) : streaming_(streaming) {
        if (!streaming_) return;
        feeder_ = std::thread([this] {
            std::uint8_t shift = 0;
            while (running_) {
                preview_->set(preview_width, preview_height, test_picture(shift++));
                frames_ += 1;
                std::this_thread::sleep_for(33ms);
            }
        });
    }
    ~StreamingEngine() override {
        running_ = false;
        if (feeder_.joinable()) feeder_.join();
    }
    engine::EngineSnapshot snapshot() const override {
        engine::EngineSnapshot s;
        s.settings.onboarded = true;
        if (!streaming_) return s;
        s.camera = engine::camera_status::Ready{"Quorvel"};
        engine::SessionView view;
        view.hello = link::Hello{2, "Bench Phone", "", "", "", std::nullopt};
        link::State state;
        state.camera = "back";
        state.width = 1920;
        state.height = 1080;
        state.fps = 30;
        state.codec = "h264";
        state.bitrate = 12'000'000;
        view.state = state;
        view.stream_format = link::StreamFormat{"h264", 1920, 1080, 30, 0, false};
        view.rtt_ms = 18;
        view.frames_received = frames_.load();
        view.video_bytes = frames_.load() * 50'000;
        s.session = view;
        return s;
    }

private:
    bool streaming_;
    std::atomic<bool> running_{true};
    std::atomic<std::uint64_t> frames_{0};
    std::thread feeder_;
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The UI thread's CPU time per frame over `frames` frames (after a warm-up),
// in milliseconds. The loop's waits between frames cost no CPU.
double ui_ms_per_frame(bool streaming, std::uint64_t frames) {
    auto engine = std::make_shared<StreamingEngine>(streaming);
    app::AppDeps deps;
    deps.load_settings = [] {
        Settings s;
        s.onboarded = true;
        return s;
    };
    deps.start_engine = [engine](const Settings&) { return engine; };
    app::WindowOptions options;
    options.title = "Quorvel bench";
    options.app_id = "app.quorvel.Receiver.bench";
    constexpr std::uint64_t warm_up = 30;
    double started = 0, cpu = 0;
    app::LoopHooks hooks;
    hooks.after_frame = [&](std::uint64_t n) {
        if (n == warm_up) started = thread_cpu_seconds();
        if (n == warm_up + frames) {
            cpu = thread_cpu_seconds() - started;
            return false;
        }
        return true;
    };
    auto ran = app::run_window(
        options, [&](const app::CreationContext& c) -> std::unique_ptr<app::WindowApp> { return app::create_app(c, deps); },
        hooks);
    if (!ran) {
        std::fprintf(stderr, "window: %s\n", ran.error().full().c_str());
        std::abort();
    }
    return cpu * 1e3 / static_cast<double>(frames);
}

void BM_UiFrameWhileStreaming1080p30(benchmark::State& state) {
    double streaming = 0, idle = 0;
    for (auto _ : state) {
        streaming = ui_ms_per_frame(true, 150);
        idle = ui_ms_per_frame(false, 150);
        state.SetIterationTime(streaming / 1e3);
    }
    quorvel::bench::report_ratio(state, "UI thread per frame while streaming 1080p30", "the same window without a phone",
                                 streaming, idle);
}
BENCHMARK(BM_UiFrameWhileStreaming1080p30)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A hidden window, only for its OpenGL context.
struct GlContext {
    GLFWwindow* window = nullptr;
    GlContext() {
        if (!glfwInit()) std::abort();
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        window = glfwCreateWindow(64, 64, "upload", nullptr, nullptr);
        if (window == nullptr) std::abort();
        glfwMakeContextCurrent(window);
    }
    ~GlContext() {
        glfwDestroyWindow(window);
        glfwTerminate();
    }
};

void BM_PreviewUploadAgainstCopy(benchmark::State& state) {
    // The library calls this function several times to size its runs; GLFW
    // does not always come back after a terminate, so the context is made once.
    static GlContext gl;
    media::PreviewFrame frames[2];
    for (int i = 0; i < 2; ++i) {
        frames[i].pixels = test_picture(static_cast<std::uint8_t>(i * 40));
        frames[i].width = preview_width;
        frames[i].height = preview_height;
    }
    std::vector<std::uint8_t> copy(frames[0].pixels.size());
    {
        std::unique_ptr<app::Texture> texture;
        double upload = 0, plain = 0;
        std::size_t n = 0;
        for (auto _ : state) {
            const media::PreviewFrame& frame = frames[n++ % 2];
            auto start = quorvel::bench::Steady::now();
            app::upload_preview_frame(texture, frame);
            glFinish();  // the driver's copy is part of the cost
            upload += quorvel::bench::seconds_since(start);
            start = quorvel::bench::Steady::now();
            std::memcpy(copy.data(), frame.pixels.data(), frame.pixels.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
            plain += quorvel::bench::seconds_since(start);
        }
        const double count = static_cast<double>(std::max<std::size_t>(n, 1));
        quorvel::bench::report_ratio(state, "preview texture upload (640 x 360 RGBA)", "a plain copy of its bytes",
                                     upload * 1e3 / count, plain * 1e3 / count);
        state.SetBytesProcessed(static_cast<std::int64_t>(n * frames[0].pixels.size()));
    }
}
BENCHMARK(BM_PreviewUploadAgainstCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::ensure_display(argc, argv, true)) return 1;
    return bench::run_benchmarks(argc, argv);
}
