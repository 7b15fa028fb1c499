#pragma once
// A headless ImGui frame driver: an ImGui context of its own with the
// program's fonts and theme, no window and no GPU. A test feeds synthetic
// mouse and key input over several frames, runs its drawing code inside
// frame(), and reads what was drawn back from the frame's draw lists.

#include <cstddef>
#include <functional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace quorvel::testing {

class GuiDriver {
public:
    explicit GuiDriver(ImVec2 display = ImVec2(1280, 800));
    ~GuiDriver();
    GuiDriver(const GuiDriver&) = delete;
    GuiDriver& operator=(const GuiDriver&) = delete;

    // One frame with the current input; `draw` runs between NewFrame and Render.
    void frame(const std::function<void()>& draw);

    void move_mouse(ImVec2 position);
    void mouse_button(bool down, int button = 0);
    // Moves there, presses and releases over three frames, drawing each.
    void click(ImVec2 at, const std::function<void()>& draw, int button = 0);
    // Presses and releases a key (ImGuiKey_*, mapped 1:1) over two frames.
    void key(ImGuiKey key, const std::function<void()>& draw);

    const ImDrawData& draw_data() const;
    // Vertices of every draw list of the last frame that lie inside `region`
    // and carry exactly `colour` (straight alpha, as drawn).
    std::size_t vertices_with_colour(ImU32 colour, ImRect region) const;
    // The positions of the last frame's vertices of exactly `colour`, top to
    // bottom.
    std::vector<ImVec2> vertices_of_colour(ImU32 colour) const;
    // The box around `points` (none drawn: empty at the origin).
    static ImRect bounds_of(const std::vector<ImVec2>& points);
    // Those vertices grouped into bands more than `gap` apart vertically:
    // one band per bar or track drawn in that colour.
    std::vector<ImRect> colour_bands(ImU32 colour, float gap = 10) const;
    // The mouse cursor ImGui asked for in the last frame.
    ImGuiMouseCursor cursor() const;

    ImGuiContext* context() const { return context_; }

private:
    ImGuiContext* context_;
    ImGuiContext* previous_;
};

}  // namespace quorvel::testing
