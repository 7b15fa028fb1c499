/*
 * Passes widget descriptions to whichever sink is installed on the calling thread, and drops them
 * when there is none. The recording sink's lookup and the role names serve whoever reads the
 * descriptions afterwards.
 */
#include "theme/accessibility.hpp"

#include <imgui_internal.h>

namespace quorvel::app {
namespace {
// Each thread has its own pointer, so a sink installed on one thread receives nothing described on
// another.
thread_local AccessibilitySink* installed = nullptr;
}  // namespace

std::string_view role_name(Role role) {
    switch (role) {
    case Role::Button: return "button";
    case Role::CheckBox: return "check box";
    case Role::Slider: return "slider";
    case Role::RadioButton: return "radio button";
    case Role::Link: return "link";
    case Role::Heading: return "heading";
    case Role::Label: return "label";
    case Role::ProgressIndicator: return "progress indicator";
    case Role::Image: return "image";
    }
    // Reached only by a value outside the enumerators.
    return "label";
}

const Description* RecordingSink::find(std::string_view label) const {
    // Searched from the newest back: if "Mute" was recorded as "off" and then "on", the "on" entry
    // is returned. The pointer is into the vector, so a later description or clear() may
    // invalidate it.
    for (auto it = descriptions.rbegin(); it != descriptions.rend(); ++it)
        if (it->label == label) return &*it;
    return nullptr;
}

void set_accessibility_sink(AccessibilitySink* sink) { installed = sink; }

AccessibilitySink* accessibility_sink() { return installed; }

void describe(ImGuiID id, Role role, std::string_view label, std::string_view state) {
    if (installed == nullptr) return;
    const ImGuiContext* context = ImGui::GetCurrentContext();
    // The flags are those in force at this moment, so a widget must be described inside its
    // disabled scope to be reported as disabled. Without a context it counts as enabled.
    const bool enabled = context == nullptr || (context->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    installed->describe(Description{id, role, std::string(label), std::string(state), enabled});
}

}  // namespace quorvel::app
