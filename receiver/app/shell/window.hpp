#pragma once
// The window layer: one GLFW window with an OpenGL 3 context and an ImGui
// context, and the loop that draws the application object's frames.
//
// Everything here runs on the main thread, which GLFW requires for window
// commands. Other threads reach the window only through WindowShell: they
// post a command or a repaint request, which wakes the loop, and the loop
// carries the command out before its next frame. A close request of the
// window is handed to the frame's update, which lets it end the loop or
// cancels it (to hide the window instead).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/error.hpp"
#include "shell/repaint.hpp"
#include "theme/image.hpp"

struct GLFWwindow;

namespace quorvel::app {

struct WindowOptions {
    std::string title;
    // Window class and instance name on X11; the window is found by it.
    std::string app_id;
    // The window's icon, asked for once the first frame has been handed to
    // the screen (it may still be decoding meanwhile); none gives the window
    // none.
    std::function<const std::optional<RgbaImage>&()> icon;
    ImVec2 inner_size{1280, 800};
    ImVec2 min_inner_size{960, 600};
    // An atlas for the ImGui context (baked elsewhere, see start_font_bake);
    // null gives the context its own.
    ImFontAtlas* font_atlas = nullptr;
};

enum class WindowCommand { Show, Hide, Raise };

// The main window as other threads see it. Commands and repaint requests are
// safe from any thread; the visible flag is what the loop last saw, the
// shown flag what the window's controls last asked for (a window hidden on
// a special workspace is still visible to the loop).
class WindowShell {
public:
    explicit WindowShell(std::function<void()> wake = {});

    void post(WindowCommand command);
    bool visible() const { return visible_.load(); }
    bool shown() const { return shown_.load(std::memory_order_relaxed); }
    void set_shown(bool shown) { shown_.store(shown, std::memory_order_relaxed); }
    RepaintScheduler& repaint() { return repaint_; }

    // The loop's side.
    std::vector<WindowCommand> take_commands();
    void set_visible(bool visible) { visible_.store(visible); }

private:
    std::function<void()> wake_;
    RepaintScheduler repaint_;
    std::mutex mutex_;
    std::vector<WindowCommand> commands_;
    std::atomic<bool> visible_{true};
    std::atomic<bool> shown_{true};
};

// What one frame's update gets from the loop and gives back. The presses are
// those since the last frame, recorded as GLFW reports them, so a press
// shorter than a frame still counts even when ImGui's own view of the keys
// and buttons, sampled once a frame, misses it.
struct FrameInput {
    bool close_requested = false;  // the user asked to close the window
    bool cancel_close = false;     // set by the update to keep the window
    bool tab_pressed = false;      // Tab went down (or repeated), with any modifiers
    bool pointer_pressed = false;  // any pointer button went down
    bool escape_pressed = false;   // Escape went down
};

// The presses between two frames, filled by the window's input callbacks.
struct InputRecord {
    bool tab_pressed = false;
    bool pointer_pressed = false;
    bool escape_pressed = false;
    void key(int key, int action);
    void mouse_button(int action);
    // This frame's presses; the record starts empty for the next one.
    void take_into(FrameInput& frame);
};

// The application object the loop drives.
class WindowApp {
public:
    virtual ~WindowApp() = default;
    virtual void update(FrameInput& frame) = 0;
    // Colour the window is cleared with before each frame (straight RGBA).
    virtual ImVec4 clear_color() const { return {0, 0, 0, 1}; }
    // The framebuffer's pixels per point changed (another monitor): the
    // fonts are baked again at the new density.
    virtual void pixel_scale_changed(float scale) { (void)scale; }
};

struct CreationContext {
    ImGuiContext* gui = nullptr;
    GLFWwindow* window = nullptr;
    unsigned long x11_window = 0;  // 0 when the window is not an X11 one
    std::shared_ptr<WindowShell> shell;
    float pixel_scale = 1.0f;
    std::string app_id;  // the window's, from WindowOptions
};

using CreateApp = std::function<std::unique_ptr<WindowApp>(const CreationContext&)>;

struct LoopHooks {
    // After each drawn frame, before the buffers are swapped, with the
    // frame's framebuffer bound. Returning false ends the loop like a close.
    std::function<bool(std::uint64_t frame_number)> after_frame;
    // After each frame put on the screen, with the framebuffer pixels drawn
    // for it (a region's or the whole frame's); frames left out are not seen.
    std::function<void(std::uint64_t pixels)> drawn;
};

// Must be the first call into Xlib of the process: the tray thread's GTK
// and the window use Xlib from two threads.
void init_x11_threads();

// Draws a frame's lists into the bound framebuffer as `plan` says: all of
// it, or only the plan's region, cleared and drawn again with the rest of the
// framebuffer left as it was. The lists' clip rectangles may be narrowed.
void draw_frame(ImDrawData& data, ImVec4 clear, int fb_width, int fb_height, const DrawPlan& plan);

// Opens the window, builds the application object with `create_app` and
// draws its frames until the window is closed for good. Errors are those of
// the window system or the renderer.
Result<void> run_window(const WindowOptions& options, const CreateApp& create_app, const LoopHooks& hooks = {});

}  // namespace quorvel::app
