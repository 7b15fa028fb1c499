#pragma once
// WindowControl: shows and hides the main window from the user interface
// and from the notification-area thread. Copies share the window. GLFW's
// window commands belong to the main thread, so every command goes through
// the window's WindowShell, which the window loop carries out before its
// next frame; the visible flag changes at once, so a second toggle right
// after a first one undoes it.

#include <memory>

#include "window.hpp"

namespace quorvel::app {

class WindowControl {
public:
    WindowControl() = default;
    // `hyprland`: the session runs under the Hyprland compositor
    // (HYPRLAND_INSTANCE_SIGNATURE is set, to any value).
    WindowControl(std::shared_ptr<WindowShell> shell, bool hyprland);

    bool visible() const;
    void hide();
    // Shows, restores from minimised and raises the window.
    void show();
    void toggle();
    void request_repaint();

    bool hyprland() const { return hyprland_; }
    const std::shared_ptr<WindowShell>& shell() const { return shell_; }

private:
    std::shared_ptr<WindowShell> shell_;
    bool hyprland_ = false;
};

// Whether HYPRLAND_INSTANCE_SIGNATURE is present in the environment.
bool running_under_hyprland();

}  // namespace quorvel::app
