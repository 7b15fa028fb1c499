#include "shell/window.hpp"

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GL/glx.h>
#include <GL/glxext.h>
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "core/thread.hpp"
#include "platform/free_memory.hpp"
#include "shell/texture.hpp"
#include "storage/logging.hpp"

namespace quorvel::app {
namespace {

// GLFW reports errors through a callback; the last one explains a failed call.
std::string& last_glfw_error() {
    static std::string text;
    return text;
}

void on_glfw_error(int code, const char* description) {
    last_glfw_error() = fmt::format("{} (GLFW error {:#x})", description ? description : "unknown", code);
}

Error glfw_failure(std::string_view what) {
    const std::string cause = last_glfw_error().empty() ? "no reason given" : last_glfw_error();
    return Error(cause).wrap(std::string(what));
}

struct LoopState {
    bool pixel_scale_changed = false;
    bool exposed = false;  // the window system lost the window's pixels
    bool moved_or_rescaled = false;  // it may now be on another screen
    InputRecord input;
};

float framebuffer_scale(GLFWwindow* window) {
    int w = 0, h = 0, fw = 0, fh = 0;
    glfwGetWindowSize(window, &w, &h);
    glfwGetFramebufferSize(window, &fw, &fh);
    if (w <= 0 || fw <= 0) return 1.0f;
    return static_cast<float>(fw) / static_cast<float>(w);
}

// A window hidden to the notification area still runs its updates, slowly,
// so that its housekeeping goes on; it draws nothing.
constexpr std::chrono::milliseconds hidden_frame_interval{500};

void carry_out(GLFWwindow* window, WindowCommand command) {
    switch (command) {
    case WindowCommand::Show: glfwShowWindow(window); break;
    case WindowCommand::Hide: glfwHideWindow(window); break;
    case WindowCommand::Raise:
        glfwShowWindow(window);
        glfwRestoreWindow(window);
        glfwFocusWindow(window);
        // Focus-stealing prevention may refuse the focus; then at least flag the window.
        if (glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_FALSE) glfwRequestWindowAttention(window);
        break;
    }
}

// Where the window is drawn on the CPU, a frame whose only news is a
// picture is drawn, and handed to the screen, only where the picture is: the
// back buffer keeps the rest from the frames before, and only the region
// drawn is copied to the window. Copying to the window ignores the vertical
// blank, so a hardware renderer keeps swapping whole frames.
//
// The software renderer takes the window's size for its back buffer only
// when the buffers are swapped; copied regions alone would leave it at its
// first size for good, and every later frame drawn into it misplaced (or,
// in a larger window, cut off). So after a resize, a move to another screen
// or a change of scale the next frame is drawn whole and swapped. That frame
// itself may still land in the buffer of the old size (the renderer takes
// the new one at its first drawing after the swap), so the frame after it
// is drawn whole and swapped as well.
class RegionPresenter {
public:
    explicit RegionPresenter(GLFWwindow* window) {
        if (glfwExtensionSupported("GLX_MESA_copy_sub_buffer") != GLFW_TRUE ||
            glfwExtensionSupported("GLX_MESA_query_renderer") != GLFW_TRUE)
            return;
        auto query = reinterpret_cast<Bool (*)(int, unsigned int*)>(
            glfwGetProcAddress("glXQueryCurrentRendererIntegerMESA"));
        unsigned int accelerated = 1;
        if (query == nullptr || !query(GLX_RENDERER_ACCELERATED_MESA, &accelerated) || accelerated != 0) return;
        copy_ = reinterpret_cast<PFNGLXCOPYSUBBUFFERMESAPROC>(glfwGetProcAddress("glXCopySubBufferMESA"));
        display_ = glfwGetX11Display();
        drawable_ = glfwGetGLXWindow(window);
        if (drawable_ == 0) drawable_ = glfwGetX11Window(window);
        if (display_ == nullptr || drawable_ == 0) copy_ = nullptr;
    }
    bool available() const { return copy_ != nullptr; }
    // Framebuffer pixels [x0, x1) x [y0, y1), rows from the top.
    void present(int x0, int y0, int x1, int y1, int framebuffer_height) const {
        copy_(display_, drawable_, x0, framebuffer_height - y1, x1 - x0, y1 - y0);
    }

private:
    PFNGLXCOPYSUBBUFFERMESAPROC copy_ = nullptr;
    Display* display_ = nullptr;
    GLXDrawable drawable_ = 0;
};

// Once the renderer has made the fonts' texture, the atlas's own copies of
// its pixels (about 5 MB at one pixel per point) serve nothing: the glyphs'
// places stay, and a new bake makes new pixels for a new texture.
// True when it released them.
bool release_font_pixels() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (atlas->TexID == nullptr || atlas->Locked || (atlas->TexPixelsAlpha8 == nullptr && atlas->TexPixelsRGBA32 == nullptr))
        return false;
    atlas->ClearTexData();
    return true;
}

// The fonts' bake leaves its heap's memory free but resident (the pixels
// released above among it, about 8 MB in all): it goes back to the system
// off the window's thread. The thread is joined when the window closes, so
// that none is still running as the program ends.
class BakeMemoryRelease {
public:
    BakeMemoryRelease() = default;
    BakeMemoryRelease(const BakeMemoryRelease&) = delete;
    BakeMemoryRelease& operator=(const BakeMemoryRelease&) = delete;
    ~BakeMemoryRelease() { join(); }

    void start() {
        join();  // the last one's few milliseconds are long over
        thread_ = spawn_named("free-memory", platform::release_free_memory);
    }

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::thread thread_;
};

// The icon goes to the window system whole, as 32 bits a pixel in 64-bit
// words (over a megabyte for the 400 x 400 logo): it is sent once the first
// frame is on the screen, which does not show it.
void set_icon(GLFWwindow* window, const WindowOptions& options) {
    if (const std::optional<RgbaImage>* picture = options.icon ? &options.icon() : nullptr; picture && *picture) {
        GLFWimage icon{(*picture)->width, (*picture)->height, const_cast<unsigned char*>((*picture)->pixels.data())};
        glfwSetWindowIcon(window, 1, &icon);
    }
}

struct Glfw {
    bool ok = glfwInit() == GLFW_TRUE;
    ~Glfw() {
        if (ok) glfwTerminate();
    }
};

}  // namespace

void InputRecord::key(int key, int action) {
    if (key == GLFW_KEY_TAB && (action == GLFW_PRESS || action == GLFW_REPEAT)) tab_pressed = true;
    if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) escape_pressed = true;
}

void InputRecord::mouse_button(int action) {
    if (action == GLFW_PRESS) pointer_pressed = true;
}

void InputRecord::take_into(FrameInput& frame) {
    frame.tab_pressed = std::exchange(tab_pressed, false);
    frame.pointer_pressed = std::exchange(pointer_pressed, false);
    frame.escape_pressed = std::exchange(escape_pressed, false);
}

WindowShell::WindowShell(std::function<void()> wake) : wake_(wake), repaint_(std::move(wake)) {}

void WindowShell::post(WindowCommand command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }
    repaint_.repaint_now();
}

std::vector<WindowCommand> WindowShell::take_commands() {
    std::lock_guard lock(mutex_);
    return std::exchange(commands_, {});
}

void init_x11_threads() { XInitThreads(); }

void draw_frame(ImDrawData& data, ImVec4 clear, int fb_width, int fb_height, const DrawPlan& plan) {
    glViewport(0, 0, fb_width, fb_height);
    glClearColor(clear.x, clear.y, clear.z, clear.w);
    if (plan.kind == DrawPlan::Kind::Region) {
        clip_to_region(data, plan);
        glEnable(GL_SCISSOR_TEST);
        glScissor(plan.x0, fb_height - plan.y1, plan.x1 - plan.x0, plan.y1 - plan.y0);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
}

Result<void> run_window(const WindowOptions& options, const CreateApp& create_app, const LoopHooks& hooks) {
    glfwSetErrorCallback(on_glfw_error);
    Glfw glfw;
    if (!glfw.ok) return fail(glfw_failure("could not start the window system"));

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    // ImGui draws with neither: a software renderer would keep 4 bytes a pixel for them.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
    const int width = static_cast<int>(std::lround(options.inner_size.x));
    const int height = static_cast<int>(std::lround(options.inner_size.y));
    GLFWwindow* window = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
    const char* glsl = "#version 330 core";
    if (window == nullptr) {
        // Older drivers: an OpenGL 3.0 context, which the renderer also serves.
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        glfwWindowHint(GLFW_DEPTH_BITS, 0);
        glfwWindowHint(GLFW_STENCIL_BITS, 0);
        glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
        window = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
        glsl = "#version 130";
    }
    if (window == nullptr) return fail(glfw_failure("could not open the window"));
    std::unique_ptr<GLFWwindow, void (*)(GLFWwindow*)> window_owner(window, glfwDestroyWindow);

    glfwSetWindowSizeLimits(window, static_cast<int>(std::lround(options.min_inner_size.x)),
                            static_cast<int>(std::lround(options.min_inner_size.y)), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    LoopState state;
    glfwSetWindowUserPointer(window, &state);
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) {
        auto* loop = static_cast<LoopState*>(glfwGetWindowUserPointer(w));
        loop->pixel_scale_changed = true;
        loop->moved_or_rescaled = true;
    });
    glfwSetWindowPosCallback(window, [](GLFWwindow* w, int, int) {
        static_cast<LoopState*>(glfwGetWindowUserPointer(w))->moved_or_rescaled = true;
    });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) {
        static_cast<LoopState*>(glfwGetWindowUserPointer(w))->pixel_scale_changed = true;
    });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
        static_cast<LoopState*>(glfwGetWindowUserPointer(w))->exposed = true;
    });
    // Installed before ImGui's backend, which chains to them.
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int) {
        static_cast<LoopState*>(glfwGetWindowUserPointer(w))->input.key(key, action);
    });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int action, int) {
        static_cast<LoopState*>(glfwGetWindowUserPointer(w))->input.mouse_button(action);
    });

    IMGUI_CHECKVERSION();
    ImGuiContext* gui = ImGui::CreateContext(options.font_atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the window is kept between runs
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    struct GuiOwner {
        ImGuiContext* gui;
        bool glfw_backend = false, gl_backend = false;
        ~GuiOwner() {
            if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
            if (glfw_backend) ImGui_ImplGlfw_Shutdown();
            ImGui::DestroyContext(gui);
        }
    } gui_owner{gui};
    gui_owner.glfw_backend = ImGui_ImplGlfw_InitForOpenGL(window, true);
    gui_owner.gl_backend = ImGui_ImplOpenGL3_Init(glsl);
    if (!gui_owner.glfw_backend || !gui_owner.gl_backend)
        return fail(Error("the OpenGL renderer did not start").wrap("could not open the window"));

    auto shell = std::make_shared<WindowShell>([] { glfwPostEmptyEvent(); });
    float pixel_scale = framebuffer_scale(window);
    CreationContext context{gui, window, static_cast<unsigned long>(glfwGetX11Window(window)), shell, pixel_scale,
                            options.app_id};
    std::unique_ptr<WindowApp> app = create_app(context);

    std::uint64_t frame_number = 0;
    RedrawGate redraw;
    const RegionPresenter regions(window);
    // The size the back buffer was last swapped at (created at).
    int buffer_width = 0, buffer_height = 0;
    glfwGetFramebufferSize(window, &buffer_width, &buffer_height);
    bool settle_after_swap = false;  // the next frame is swapped whole too
    BakeMemoryRelease bake_release;
    auto last_hidden_frame = std::chrono::steady_clock::now() - hidden_frame_interval;
    std::uint64_t passes = 0;
    for (;;) {
        // The icon waits until the first frame has been handed to the screen
        // (or skipped, for a window not shown).
        if (passes++ == 1) set_icon(window, options);
        // A window moved out of sight (a hidden workspace) stays mapped; it
        // counts as hidden too.
        const bool visible = glfwGetWindowAttrib(window, GLFW_VISIBLE) == GLFW_TRUE && shell->shown();
        auto wait = shell->repaint().wait_time();
        if (!visible) wait = std::max<RepaintScheduler::Clock::duration>(wait, hidden_frame_interval);
        glfwWaitEventsTimeout(std::chrono::duration<double>(wait).count());

        for (WindowCommand command : shell->take_commands()) carry_out(window, command);
        const bool now_visible = glfwGetWindowAttrib(window, GLFW_VISIBLE) == GLFW_TRUE;
        shell->set_visible(now_visible);
        const bool close_requested = glfwWindowShouldClose(window) == GLFW_TRUE;
        const bool drawn = now_visible && shell->shown();
        if (!drawn && !close_requested) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_hidden_frame < hidden_frame_interval) continue;
            last_hidden_frame = now;
        }

        if (state.pixel_scale_changed) {
            state.pixel_scale_changed = false;
            const float scale = framebuffer_scale(window);
            if (scale != pixel_scale) {
                pixel_scale = scale;
                app->pixel_scale_changed(scale);
                ImGui_ImplOpenGL3_DestroyFontsTexture();
                ImGui_ImplOpenGL3_CreateFontsTexture();
                redraw.invalidate();
            }
        }

        shell->repaint().frame_started();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        FrameInput input{close_requested, false};
        state.input.take_into(input);
        app->update(input);
        ImGui::Render();
        if (release_font_pixels()) bake_release.start();
        if (input.close_requested && !input.cancel_close) break;
        if (input.close_requested) glfwSetWindowShouldClose(window, GLFW_FALSE);
        const std::vector<ImTextureID> changed = take_changed_textures();
        if (!drawn) {
            redraw.invalidate();  // shown again, it is drawn in full
            continue;
        }
        if (std::exchange(state.exposed, false)) redraw.invalidate();

        int fb_width = 0, fb_height = 0;
        glfwGetFramebufferSize(window, &fb_width, &fb_height);
        const bool resized = fb_width != buffer_width || fb_height != buffer_height;
        const bool changed_screen = std::exchange(state.moved_or_rescaled, false) || resized;
        const bool whole_frame = changed_screen || std::exchange(settle_after_swap, false);
        if (whole_frame) redraw.invalidate();
        const ImVec4 clear = app->clear_color();
        ImDrawData* data = ImGui::GetDrawData();
        // The test hooks read each whole frame's pixels from a swapped
        // buffer: with them every frame is drawn in full.
        DrawPlan plan;
        if (!hooks.after_frame) plan = redraw.plan(*data, clear, fb_width, fb_height, changed);
        if (plan.kind == DrawPlan::Kind::Skip) continue;  // the screen already shows it
        if (plan.kind == DrawPlan::Kind::Region && !regions.available()) plan = DrawPlan{};

        draw_frame(*data, clear, fb_width, fb_height, plan);
        ++frame_number;
        if (hooks.drawn)
            hooks.drawn(plan.kind == DrawPlan::Kind::Region
                            ? static_cast<std::uint64_t>(plan.x1 - plan.x0) * static_cast<std::uint64_t>(plan.y1 - plan.y0)
                            : static_cast<std::uint64_t>(fb_width) * static_cast<std::uint64_t>(fb_height));
        if (hooks.after_frame && !hooks.after_frame(frame_number)) break;
        if (hooks.after_frame || !regions.available() || whole_frame) {
            glfwSwapBuffers(window);
            buffer_width = fb_width;
            buffer_height = fb_height;
            if (changed_screen && regions.available()) settle_after_swap = true;
        } else if (plan.kind == DrawPlan::Kind::Region) {
            regions.present(plan.x0, plan.y0, plan.x1, plan.y1, fb_height);
        } else {
            regions.present(0, 0, fb_width, fb_height, fb_height);
        }
    }
    // The application object frees its textures while the context is current.
    app.reset();
    return {};
}

}  // namespace quorvel::app
