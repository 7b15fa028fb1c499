// Cost of one frame of the idle main window (no phone, window shown): the
// application object's update and the renderer drawing its result, against
// an empty ImGui frame drawn the same way, in the same window and context.
// Each iteration draws one of each, so both see the same load; the ratio is
// printed. glFinish makes the (software, under Xvfb) rasterisation part of
// the time; both swap their buffers without waiting for a vertical blank.
//
// Without a display the program runs itself again under tools/x-server/with-x-server.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "own_display.hpp"
#include "quiet_engine.hpp"
#include "ratio.hpp"
#include "run_benchmarks.hpp"
#include "shell/application.hpp"

namespace {

using namespace quorvel;

// The engine as the window sees it with no phone around: nothing to show
// but the settings, the camera status and the microphone notice.
class IdleEngine final : public bench::QuietEngine {
public:
    explicit IdleEngine(Settings settings) {
        snapshot_.settings = std::move(settings);
        snapshot_.camera = engine::camera_status::Ready{"Quorvel Camera"};
        snapshot_.mic_error = "the phone's microphone is not available on this system yet";
        snapshot_.target = engine::connect_target::LookForPhone{};
    }
    engine::EngineSnapshot snapshot() const override { return snapshot_; }
    Result<void> start_recording() override { return fail("no phone is connected"); }

private:
    engine::EngineSnapshot snapshot_;
};

struct Window {
    GLFWwindow* window = nullptr;
    std::shared_ptr<app::WindowShell> shell = std::make_shared<app::WindowShell>();
    std::unique_ptr<app::ReceiverApp> app;

    Window() {
        if (!glfwInit()) std::abort();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        window = glfwCreateWindow(1280, 800, "Quorvel", nullptr, nullptr);
        if (window == nullptr) std::abort();
        glfwMakeContextCurrent(window);
        glfwSwapInterval(0);
        ImGuiContext* gui = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        ImGui_ImplGlfw_InitForOpenGL(window, true);
        ImGui_ImplOpenGL3_Init("#version 330 core");

        app::AppDeps deps;
        deps.load_settings = [] {
            Settings settings;
            settings.onboarded = true;  // no guide over the window
            return settings;
        };
        deps.start_engine = [](const Settings& s) -> std::shared_ptr<engine::EngineApi> {
            return std::make_shared<IdleEngine>(s);
        };
        deps.autostart_enabled = [] { return false; };
        deps.arguments = {"quorvel-app"};
        app::CreationContext context{gui, window, 0, shell, 1.0f, "app.quorvel.Receiver.bench"};
        app = app::create_app(context, std::move(deps));
    }

    ~Window() {
        app.reset();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        glfwDestroyWindow(window);
        glfwTerminate();
    }

    // One frame: with the application's update, or empty.
    void frame(bool with_app) {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (with_app) {
            app::FrameInput input;
            app->update(input);
        }
        ImGui::Render();
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        const ImVec4 clear = app->clear_color();
        glClearColor(clear.x, clear.y, clear.z, clear.w);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
        glfwSwapBuffers(window);
    }
};

void BM_IdleWindowFrameAgainstEmptyFrame(benchmark::State& state) {
    Window window;
    for (int i = 0; i < 30; ++i) window.frame(i % 2 == 0);  // fonts, textures and layouts settle
    double app_seconds = 0, empty_seconds = 0;
    for (auto _ : state) {
        auto start = bench::Steady::now();
        window.frame(false);
        empty_seconds += bench::seconds_since(start);
        start = bench::Steady::now();
        window.frame(true);
        const double one = bench::seconds_since(start);
        app_seconds += one;
        state.SetIterationTime(one);
    }
    const double n = static_cast<double>(state.iterations());
    bench::report_ratio(state, "idle window frame (update and render)", "an empty ImGui frame", app_seconds / n * 1e3,
                        empty_seconds / n * 1e3);
}

BENCHMARK(BM_IdleWindowFrameAgainstEmptyFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::ensure_display(argc, argv, false)) return 1;
    return bench::run_benchmarks(argc, argv);
}
