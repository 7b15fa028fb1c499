#pragma once
// The side panel: the tabs "Video", "Picture" and "Effects", a scroll area
// with the selected tab's body, and at the bottom the button that starts or
// stops the virtual camera. The selected tab lives only while the program
// runs; the button keeps no state: its text, whether it is enabled, its hover
// text and what a click does all follow the camera status of the frame's
// snapshot, and change only when a later snapshot shows the engine's answer.

#include <optional>
#include <string_view>

#include "engine/engine_types.hpp"
#include "theme/widgets_row.hpp"

namespace quorvel::app {

// What the virtual-camera button shows and does for a camera status.
struct VirtualCameraButton {
    std::string_view text;
    bool enabled = false;
    std::optional<bool> turns_on;  // the argument of a click's set_virtual_camera
    std::optional<std::string_view> hover;
};
VirtualCameraButton virtual_camera_button_for(const engine::VirtualCameraStatus& status);

// The room kept under the scroll area: 12 of space and the 44-high button.
inline constexpr float virtual_camera_button_room = 56;
inline constexpr float virtual_camera_button_height = 44;

// The button across the available width, 44 high; disabled and dimmed
// unless `enabled`.
Response virtual_camera_button(bool enabled, std::string_view text);

}  // namespace quorvel::app
