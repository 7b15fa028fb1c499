#pragma once
// What each theme widget tells assistive tools about itself: its role, its
// accessible name and its state, once per frame it is drawn.
//
// ImGui has no accessibility layer, so nothing here reaches a real screen
// reader: the program installs no sink and the descriptions go nowhere.
// Tests install a recording sink and check the names and states the widgets
// give. A description is a shown text, never a secret: no widget describes
// the pairing link or any other secret, and descriptions are never logged.

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace quorvel::app {

enum class Role { Button, CheckBox, Slider, RadioButton, Link, Heading, Label, ProgressIndicator, Image };

std::string_view role_name(Role role);

struct Description {
    ImGuiID id = 0;
    Role role = Role::Label;
    std::string label;
    // "on"/"off" for check boxes, "selected"/"not selected" for radio
    // buttons, the value for sliders; empty when the role has no state.
    std::string state;
    bool enabled = true;
};

class AccessibilitySink {
public:
    virtual ~AccessibilitySink() = default;
    virtual void describe(const Description& description) = 0;
};

// Keeps every description, in the order they were given (tests).
class RecordingSink final : public AccessibilitySink {
public:
    void describe(const Description& description) override { descriptions.push_back(description); }
    // The last description with this label, or null.
    const Description* find(std::string_view label) const;
    void clear() { descriptions.clear(); }
    std::vector<Description> descriptions;
};

// The sink of the current thread's descriptions; null (the default) drops
// them. The caller keeps the sink alive while it is installed.
void set_accessibility_sink(AccessibilitySink* sink);
AccessibilitySink* accessibility_sink();

// Hands one description to the sink; `enabled` is taken from whether the
// current ImGui item flags disable interaction.
void describe(ImGuiID id, Role role, std::string_view label, std::string_view state = {});

// Scoped installation of a sink (tests).
class ScopedAccessibilitySink {
public:
    explicit ScopedAccessibilitySink(AccessibilitySink& sink) : previous_(accessibility_sink()) {
        set_accessibility_sink(&sink);
    }
    ~ScopedAccessibilitySink() { set_accessibility_sink(previous_); }
    ScopedAccessibilitySink(const ScopedAccessibilitySink&) = delete;
    ScopedAccessibilitySink& operator=(const ScopedAccessibilitySink&) = delete;

private:
    AccessibilitySink* previous_;
};

}  // namespace quorvel::app
