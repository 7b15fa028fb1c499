/*
 * Runs ImGui frames in a private context without a window or GPU, and searches the resulting
 * vertices by colour. The input setters change ImGuiIO at once, but widgets see the change at the
 * next frame(), which is why click and key draw between press and release. The queries read the
 * draw data of the last frame, so at least one frame must have run before them. Setters and
 * queries use whichever context is current; the constructor and frame() make this driver's context
 * current.
 */
#include "gui_driver.hpp"

#include <algorithm>

#include "shell/application.hpp"

namespace quorvel::testing {

GuiDriver::GuiDriver(ImVec2 display) : previous_(ImGui::GetCurrentContext()) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 30.0f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Maps each ImGuiKey to itself, so that key() can index KeysDown directly with an ImGuiKey
    // value.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    app::install_look(1.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the font atlas, which NewFrame requires; the pixels themselves
    // are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
}

GuiDriver::~GuiDriver() {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
}

void GuiDriver::frame(const std::function<void()>& draw) {
    ImGui::SetCurrentContext(context_);
    ImGui::NewFrame();
    if (draw) draw();
    ImGui::Render();
}

void GuiDriver::move_mouse(ImVec2 position) { ImGui::GetIO().MousePos = position; }

void GuiDriver::mouse_button(bool down, int button) { ImGui::GetIO().MouseDown[button] = down; }

void GuiDriver::click(ImVec2 at, const std::function<void()>& draw, int button) {
    move_mouse(at);
    frame(draw);
    mouse_button(true, button);
    frame(draw);
    mouse_button(false, button);
    frame(draw);
}

void GuiDriver::key(ImGuiKey key, const std::function<void()>& draw) {
    ImGui::GetIO().KeysDown[key] = true;
    frame(draw);
    ImGui::GetIO().KeysDown[key] = false;
    frame(draw);
}

const ImDrawData& GuiDriver::draw_data() const { return *ImGui::GetDrawData(); }

std::size_t GuiDriver::vertices_with_colour(ImU32 colour, ImRect region) const {
    std::size_t count = 0;
    const ImDrawData& data = draw_data();
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (const ImDrawVert& v : data.CmdLists[l]->VtxBuffer)
            if (v.col == colour && region.Contains(v.pos)) ++count;
    return count;
}

std::vector<ImVec2> GuiDriver::vertices_of_colour(ImU32 colour) const {
    std::vector<ImVec2> points;
    const ImDrawData& data = draw_data();
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (const ImDrawVert& v : data.CmdLists[l]->VtxBuffer)
            if (v.col == colour) points.push_back(v.pos);
    // colour_bands cuts its bands in one pass and relies on this order by y; equal heights keep
    // their drawing order.
    std::stable_sort(points.begin(), points.end(), [](ImVec2 a, ImVec2 b) { return a.y < b.y; });
    return points;
}

ImRect GuiDriver::bounds_of(const std::vector<ImVec2>& points) {
    if (points.empty()) return {};
    ImRect box(points.front(), points.front());
    for (const ImVec2& p : points) box.Add(p);
    return box;
}

std::vector<ImRect> GuiDriver::colour_bands(ImU32 colour, float gap) const {
    std::vector<ImRect> bands;
    for (const ImVec2& p : vertices_of_colour(colour)) {
        // With a gap of 10 and a band ending at y = 20, a vertex at y = 30 joins it and one at y =
        // 31 starts a new band.
        if (bands.empty() || p.y > bands.back().Max.y + gap)
            bands.emplace_back(p, p);
        else
            bands.back().Add(p);
    }
    return bands;
}

ImGuiMouseCursor GuiDriver::cursor() const { return ImGui::GetMouseCursor(); }

}  // namespace quorvel::testing
