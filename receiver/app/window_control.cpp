#include "window_control.hpp"

#include <cstdlib>

namespace quorvel::app {

WindowControl::WindowControl(std::shared_ptr<WindowShell> shell, bool hyprland)
    : shell_(std::move(shell)), hyprland_(hyprland) {}

bool WindowControl::visible() const { return shell_ != nullptr && shell_->visible(); }

void WindowControl::hide() {
    if (shell_ == nullptr) return;
    shell_->set_visible(false);
    shell_->post(WindowCommand::Hide);
}

void WindowControl::show() {
    if (shell_ == nullptr) return;
    shell_->set_visible(true);
    shell_->post(WindowCommand::Raise);
}

void WindowControl::toggle() {
    if (visible())
        hide();
    else
        show();
}

void WindowControl::request_repaint() {
    if (shell_ != nullptr) shell_->repaint().repaint_now();
}

bool running_under_hyprland() { return std::getenv("HYPRLAND_INSTANCE_SIGNATURE") != nullptr; }

}  // namespace quorvel::app
