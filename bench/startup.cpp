// Start-up time of the windowed program: from launch to its first drawn
// frame, against a bare GLFW + ImGui window started the same way in the same
// run. Both run under the same X server; each iteration starts a fresh
// process of each that ends right after its first frame. Each program says
// when it has drawn that frame by a line into a pipe (the app through
// QUORVEL_TEST_DRAW_STATS), so the time to the frame leaves out the
// process's end; the time to the end is printed too. Each repetition prints
// its own ratios.
//
// Without a display the program runs itself again under tools/x-server/with-x-server (and a
// session bus of its own, so the tray's check finds no watcher quickly).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "own_display.hpp"
#include "ratio.hpp"
#include "run_benchmarks.hpp"

extern char** environ;

namespace {

// The baseline: the least a GLFW + ImGui program does to show one frame
// with a window in it.
[[noreturn]] void bare_window() {
    if (!glfwInit()) ::_exit(2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(1280, 800, "bare", nullptr, nullptr);
    if (window == nullptr) ::_exit(3);
    glfwMakeContextCurrent(window);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    // Of a set size: a new window left to fit its contents stays hidden in
    // its first frame, which would then draw nothing but the clear (and the
    // renderer would never make the code it draws triangles with).
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    ImGui::Begin("bare");
    ImGui::TextUnformatted("Hello");
    ImGui::End();
    ImGui::Render();
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Drawn: said, as the app says it, once the frame's pixels exist.
    glFinish();
    if (const char* pipe = std::getenv("QUORVEL_TEST_DRAW_STATS")) {
        const int fd = ::open(pipe, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) (void)!::write(fd, "1 0\n", 4);
    }
    ::_exit(0);
}

// A private home for the program, so it touches no real user's files.
const std::filesystem::path& home() {
    static const std::filesystem::path dir = [] {
        char pattern[] = "/tmp/quorvel-bench-XXXXXX";
        std::filesystem::path made = ::mkdtemp(pattern);
        std::filesystem::create_directories(made / "runtime");
        std::filesystem::permissions(made / "runtime", std::filesystem::perms::owner_all);
        return made;
    }();
    return dir;
}

struct Times {
    double first_frame = 0, ended = 0;  // seconds from the launch
};

// Starts a program with the private home, waits for it, returns when it
// said its first frame was drawn and when it ended.
Times run_once(std::vector<std::string> args) {
    const std::string h = home().string();
    const std::string pipe = h + "/first-frame";
    ::unlink(pipe.c_str());
    if (::mkfifo(pipe.c_str(), 0600) != 0) std::abort();
    // Opened before the program, which then opens its end at once.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) std::abort();
    std::vector<std::string> env_text = {"HOME=" + h,
                                         "XDG_CONFIG_HOME=" + h + "/config",
                                         "XDG_DATA_HOME=" + h + "/data",
                                         "XDG_CACHE_HOME=" + h + "/cache",
                                         "XDG_RUNTIME_DIR=" + h + "/runtime",
                                         "QUORVEL_TEST_EXIT_AFTER_FRAMES=1",
                                         "QUORVEL_LOG=off",
                                         "GSETTINGS_BACKEND=memory",
                                         "NO_AT_BRIDGE=1",
                                         "QUORVEL_TEST_DRAW_STATS=" + pipe};
    for (const char* keep : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH"})
        if (const char* v = std::getenv(keep)) env_text.push_back(std::string(keep) + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
    std::optional<std::chrono::steady_clock::time_point> drawn;
    int status = 0;
    for (;;) {
        pollfd ready{reader, POLLIN, 0};
        if (!drawn && ::poll(&ready, 1, 5) > 0 && (ready.revents & POLLIN) != 0) drawn = std::chrono::steady_clock::now();
        if (::waitpid(pid, &status, drawn ? 0 : WNOHANG) == pid) break;
    }
    const auto end = std::chrono::steady_clock::now();
    ::close(reader);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", argv[0], status);
        std::abort();
    }
    if (!drawn) {
        std::fprintf(stderr, "%s never said it drew a frame\n", argv[0]);
        std::abort();
    }
    return {std::chrono::duration<double>(*drawn - start).count(), std::chrono::duration<double>(end - start).count()};
}

// Each repetition is a sample of its own: a few starts of the bare window and
// the program in turn, so that both see the same load on the machine, and the
// ratio of their mean times in that repetition alone. The iteration's time is
// the program's.
void BM_AppFirstFrameAgainstBareWindow(benchmark::State& state) {
    const std::vector<std::string> bare = {quorvel::bench::self_path(), "--bare-window"};
    const std::vector<std::string> app = {QUORVEL_APP_PATH};
    static const bool warmed = [&] {
        run_once(bare);  // warm caches (plug-in registry, identity) outside the timing
        run_once(app);
        return true;
    }();
    (void)warmed;
    Times bare_sum, app_sum;
    for (auto _ : state) {
        const Times bare_once = run_once(bare);
        const Times app_once = run_once(app);
        state.SetIterationTime(app_once.first_frame);
        bare_sum.first_frame += bare_once.first_frame, bare_sum.ended += bare_once.ended;
        app_sum.first_frame += app_once.first_frame, app_sum.ended += app_once.ended;
    }
    const auto n = static_cast<double>(state.iterations());
    quorvel::bench::report_ratio(state, "start-up to the first frame", "a bare GLFW + ImGui window",
                                 1e3 * app_sum.first_frame / n, 1e3 * bare_sum.first_frame / n);
    quorvel::bench::print_ratio("start-up to the end after the first frame", "the bare window", 1e3 * app_sum.ended / n,
                                1e3 * bare_sum.ended / n);
}

BENCHMARK(BM_AppFirstFrameAgainstBareWindow)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--bare-window") bare_window();
    if (!quorvel::bench::ensure_display(argc, argv, true)) return 1;
    const int status = quorvel::bench::run_benchmarks(argc, argv);
    std::error_code ec;
    std::filesystem::remove_all(home(), ec);
    return status;
}
