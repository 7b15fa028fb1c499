// The windowed receiver. main runs on the main thread, which becomes the
// window's thread: it prepares GStreamer's environment, takes the
// single-instance lock or hands over to the running instance, starts
// logging and GStreamer, then runs the window loop until the window closes.
//
// Three variables exist for the tests and benchmarks only:
// QUORVEL_TEST_EXIT_AFTER_FRAMES=N ends the program with exit code 0 right
// after its N-th drawn frame (as "Quit Quorvel" would),
// QUORVEL_TEST_SCREENSHOT=<file> writes that frame to a PNG file first, and
// QUORVEL_TEST_DRAW_STATS=<file> keeps in that file the frames put on the
// screen so far and the pixels drawn for them ("frames pixels").

#include <gst/gst.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>

#include "core/files.hpp"
#include "core/invariant.hpp"
#include "core/termination.hpp"
#include "core/thread.hpp"
#include "shell/app_exit.hpp"
#include "shell/application.hpp"
#include "shell/instance_socket.hpp"
#include "shell/screenshot.hpp"
#include "shell/single_instance.hpp"
#include "shell/startup.hpp"
#include "shell/window.hpp"
#include "storage/folders.hpp"
#include "storage/logging.hpp"
#include "theme/embedded.hpp"
#include "theme/fonts.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::app;

constexpr std::string_view main_target = "quorvel_app";
constexpr const char* app_id = "app.quorvel.Receiver";

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) return;  // no standard error: the text is dropped
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Rewrites "frames pixels" at the start of the file after each drawn frame;
// a pipe (a benchmark waiting for the first frame) gets the lines in turn.
// The first line waits until the first frame's pixels exist.
std::function<void(std::uint64_t)> draw_stats_writer(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    struct Totals {
        int fd;
        std::uint64_t frames = 0, pixels = 0;
    };
    auto totals = std::make_shared<Totals>(Totals{fd});  // open until the process ends
    return [totals](std::uint64_t pixels) {
        // The first frame's pixels are made before it is said to be drawn: a
        // software renderer makes them only when the frame is flushed.
        if (totals->frames == 0) glFinish();
        ++totals->frames;
        totals->pixels += pixels;
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%llu %llu\n", static_cast<unsigned long long>(totals->frames),
                                    static_cast<unsigned long long>(totals->pixels));
        if (n > 0 && ::pwrite(totals->fd, line, static_cast<std::size_t>(n), 0) < 0 && errno == ESPIPE)
            (void)::write(totals->fd, line, static_cast<std::size_t>(n));
    };
}

LoopHooks test_hooks() {
    LoopHooks hooks;
    if (const char* stats = std::getenv("QUORVEL_TEST_DRAW_STATS")) hooks.drawn = draw_stats_writer(stats);
    const char* frames = std::getenv("QUORVEL_TEST_EXIT_AFTER_FRAMES");
    if (frames == nullptr) return hooks;
    const std::uint64_t last = std::strtoull(frames, nullptr, 10);
    const char* screenshot = std::getenv("QUORVEL_TEST_SCREENSHOT");
    const std::string path = screenshot != nullptr ? screenshot : "";
    hooks.after_frame = [last, path](std::uint64_t frame) {
        if (frame < last) return true;
        if (!path.empty()) {
            int width = 0, height = 0;
            glfwGetFramebufferSize(glfwGetCurrentContext(), &width, &height);
            if (auto written = write_png(path, read_framebuffer(width, height)); !written)
                log_target(main_target)->warn("{}", written.error());
        }
        end_process(0);
    };
    return hooks;
}

int run(int argc, char** argv) {
    init_x11_threads();
    // 1.-2. The program's folder and GStreamer's environment.
    const auto local_data = local_app_data_dir();
    if (auto folder = program_folder(); folder && local_data)
        apply_environment(gstreamer_environment(*folder, *local_data));

    // 3. One instance per user.
    InstanceLock lock;
    if (local_data)
        lock = take_instance_lock(*local_data / "quorvel-app.lock");
    else
        lock.open_failure = "no folder for the lock file: " + local_data.error().full();
    if (lock.outcome == LockOutcome::HeldByAnother) {
        if (auto socket = instance_socket_path()) (void)ask_to_show(*socket);
        write_stderr("Quorvel is already running.\n");
        return 0;
    }

    // 4. Logging.
    init_logging();
    auto log = log_target(main_target);
    if (!lock.open_failure.empty()) log->warn("{}; starting without the single-instance lock", lock.open_failure);
    // SIGTERM and SIGINT end the program as a close would, recording saved.
    if (catch_termination_signals())
        spawn_named("signals", [] {
            if (wait_for_termination() != 0) end_process(0);
        }).detach();

    // The fonts' bake takes long and needs neither GStreamer nor the window:
    // it starts now on a thread of its own (X11 windows have one pixel per
    // point).
    ImFontAtlas* font_atlas = start_font_bake(1.0f);
    // So does the logo's decoding, for the window's icon and the top bar.
    start_logo_decode();

    // 5. GStreamer, and the files the engine is built from, while the window
    // opens: only the engine needs them, and the application object waits
    // for them before starting the engine.
    struct EngineStart {
        std::string gstreamer_failure;
        std::optional<EngineFiles> files;
    };
    auto engine_start = std::async(std::launch::async, [] {
        EngineStart start;
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            start.gstreamer_failure = error != nullptr ? error->message : "unknown error";
            if (error != nullptr) g_error_free(error);
            return start;
        }
        start.files = read_engine_files();
        return start;
    });
    const auto wait_for_engine_start = [&engine_start, &log] {
        if (!engine_start.valid()) return std::optional<EngineFiles>();
        EngineStart start = engine_start.get();
        if (!start.gstreamer_failure.empty()) {
            log->error("could not start GStreamer: {}", start.gstreamer_failure);
            end_process(1);
        }
        return std::move(start.files);
    };

    // 6.-7. The window's icon and options.
    WindowOptions options;
    options.title = "Quorvel";
    options.app_id = app_id;
    options.font_atlas = font_atlas;
    options.icon = logo_picture;

    // 8. The window loop.
    std::vector<std::string> arguments(argv, argv + argc);
    std::unique_ptr<InstanceListener> listener;
    auto ran = run_window(
        options,
        [&](const CreationContext& context) -> std::unique_ptr<WindowApp> {
            std::optional<EngineFiles> files = wait_for_engine_start();
            // A second start raises this window; it may come while the rest is still being built.
            if (auto socket = instance_socket_path()) {
                WindowControl control(context.shell, running_under_hyprland(), context.app_id);
                auto started = InstanceListener::start(*socket, [control]() mutable { control.show(); });
                if (started)
                    listener = std::move(*started);
                else
                    log->warn("a second start cannot raise this window: {}", started.error());
            }
            return create_app(context, real_app_deps(arguments, std::move(*files)));
        },
        test_hooks());

    // 9. The end.
    wait_for_engine_start();  // a window that never opened
    listener.reset();
    if (!ran) {
        write_stderr("Error: " + ran.error().full() + "\n");
        end_process(1);
    }
    lock.file.reset();
    end_process(0);
}

}  // namespace

int main(int argc, char** argv) {
    quorvel::open_missing_standard_streams();
    try {
        return run(argc, argv);
    } catch (const quorvel::InvariantBroken& broken) {
        quorvel::report_broken_rule(broken);
        return 101;
    }
}
