#pragma once
// Widget suites draw inside one fixed window at (100, 100) with no padding
// and no decoration, so that the rectangles widgets report can be compared
// with numbers written in the test.

#include <imgui.h>

namespace quorvel::testing {

// A frame function for the headless driver that draws `draw` in the window.
template <class Draw>
auto in_window(Draw draw, float width = 300, float height = 400) {
    return [draw, width, height] {
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(width, height));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        draw();
        ImGui::End();
    };
}

}  // namespace quorvel::testing
