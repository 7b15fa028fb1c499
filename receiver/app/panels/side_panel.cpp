/*
 * Stacks the tab row, a scrolling tab body and the virtual-camera button in the area it is given.
 * The button's height is taken off first and the body gets the rest, so the button stays at the
 * bottom however long the body is. Each frame the camera status is mapped to a button description,
 * the button is drawn from it, and a click is passed to the engine without changing anything here.
 */
#include "panels/side_panel.hpp"

#include <array>

#include "panels/camera_tab.hpp"
#include "shell/screens.hpp"
#include "theme/palette.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {

// Picks the description by the type of the status. Starting has no turns_on value, so there is
// nothing to send while a start is under way; Ready carries false, and the rest carry true. The
// last branch takes each status not named above it, so a new status type would silently get the
// plain start button. The texts are literals, so the returned views stay valid.
VirtualCameraButton virtual_camera_button_for(const engine::VirtualCameraStatus& status) {
    using namespace engine::camera_status;
    constexpr std::string_view start = "Start virtual camera";
    return std::visit(
        [&](const auto& s) -> VirtualCameraButton {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Starting>) return {"Starting virtual camera…", false, std::nullopt, std::nullopt};
            else if constexpr (std::is_same_v<S, Ready>)
                return {"Stop virtual camera", true, false, "Other apps stop seeing the phone. The preview keeps working."};
            else if constexpr (std::is_same_v<S, NotSetUp>)
                return {start, true, true, "The virtual camera isn't set up yet; see the message above the preview."};
            else if constexpr (std::is_same_v<S, InUse>)
                return {start, true, true, "Another program is using the virtual camera; see the message above the preview."};
            else return {start, true, true, std::nullopt};
        },
        status);
}

Response virtual_camera_button(bool enabled, std::string_view text) {
    // Lives until the function returns, so the click area below is made inside it.
    const DisabledArea area(!enabled);
    const ImVec2 size(ImGui::GetContentRegionAvail().x, virtual_camera_button_height);
    const Response response = interactive_area("##virtual-camera", size, AreaSense{Role::Button, text});
    ImDrawList* list = ImGui::GetWindowDrawList();
    // A disabled button's fill is the accent at half strength, alpha
    // included; that is its final colour, not faded again by the area.
    const ImU32 fill = !enabled ? to_imgui(dim(palette::accent, 0.5f))
                       : response.hovered ? themed(rgb(255, 208, 38))
                                          : themed(palette::accent);
    list->AddRectFilled(response.rect.Min, response.rect.Max, fill, radius::widget);
    const TextLook look{15, palette::on_accent, Family::Semibold};
    const ImVec2 measured = text_size(text, look);
    // Half the text's size is taken off the centre to find its top left corner: a text 120 wide in
    // a button 200 wide starts 40 from the left edge.
    const ImVec2 centre = response.rect.GetCenter();
    paint_text(list, ImVec2(centre.x - measured.x / 2, centre.y - measured.y / 2), text, look);
    return response;
}

void show_side_panel(SidePanelState& panel, EffectsTabState& effects, engine::EngineApi& engine,
                     const engine::EngineSnapshot& snapshot, const EffectsTabInputs& inputs) {
    // 1. The body claims the whole area it is given.
    const ImVec2 area = ImGui::GetContentRegionAvail();
    const float left = ImGui::GetCursorScreenPos().x;
    // 2. The tabs.
    static constexpr std::array<std::string_view, 3> tabs{"Video", "Picture", "Effects"};
    // The index of the chosen segment is cast straight to ControlsTab and back, so the order of
    // the names above must follow the enum's values.
    const auto picked = segmented_choice("tabs", tabs, static_cast<std::size_t>(panel.tab), palette::panel_fill,
                                         false);
    if (picked) panel.tab = static_cast<ControlsTab>(*picked);
    // 3. 6 points below the tabs.
    ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetItemRectMax().y + 6));
    // 4. The tab's body, in a scroll area that keeps its height whatever the body's length.
    const float top = ImGui::GetCursorScreenPos().y;
    const float bottom = top + ImGui::GetContentRegionAvail().y;
    // With 500 of height available the body gets 444, the button starts at 456 and its 44 end
    // exactly at 500. Below 56 the height is held at zero, because ImGui reads a negative child
    // size as a distance from the far edge.
    const float scroll_height = std::max(0.0f, bottom - top - virtual_camera_button_room);
    ImGui::BeginChild("##tab-body", ImVec2(area.x, scroll_height), false, ImGuiWindowFlags_NoBackground);
    show_camera_tab(panel, effects, engine, snapshot, inputs);
    ImGui::EndChild();
    // 5.-6. The button, 12 below the scroll area.
    ImGui::SetCursorScreenPos(ImVec2(left, top + scroll_height + 12));
    const VirtualCameraButton button = virtual_camera_button_for(snapshot.camera);
    const Response response = virtual_camera_button(button.enabled, button.text);
    if (button.hover && response.hovered) text_tooltip(*button.hover);
    // turns_on is tested before it is read, since a description may leave it empty.
    if (button.enabled && response.clicked && button.turns_on) engine.set_virtual_camera(*button.turns_on);
}

}  // namespace quorvel::app
