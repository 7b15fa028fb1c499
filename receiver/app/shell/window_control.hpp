#pragma once
// WindowControl: shows and hides the main window from the user interface
// and from the notification-area thread. Copies share the window's shell and
// with it the flag of whether the program believes the window is shown;
// under Hyprland that flag is the only record, since a window moved to a
// hidden workspace stays mapped.
//
// Under Hyprland the window is moved to and from a special workspace with
// `hyprctl`, started with an argument vector (never a shell) and trusted only
// when it answers exactly "ok". Otherwise, or when that fails, GLFW's window
// commands are posted to the shell: they belong to the main thread, so the
// window loop carries them out before its next frame. The flag changes at
// once, so a second toggle right after a first one undoes it.
//
// No caller waits for `hyprctl`: the moves run on a thread of their own
// ("window-control"), which carries out only the newest request (a hide
// and a show asked while it was busy come down to the show). A `hyprctl`
// that does not answer within the time limit is killed and counts as
// failed, so the window commands still act.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.hpp"

namespace quorvel::app {

class WindowControl {
public:
    static constexpr std::string_view hidden_workspace = "special:quorvel";
    // Used when the active workspace cannot be read: the current one.
    static constexpr std::string_view current_workspace = "e+0";

    // How long one `hyprctl` run may take before it is killed.
    static constexpr std::chrono::milliseconds hyprctl_limit{2000};

    WindowControl() = default;
    // `hyprland`: the session runs under the Hyprland compositor
    // (HYPRLAND_INSTANCE_SIGNATURE is set, to any value). `app_id` is the
    // window's application id, which the compositor knows it by.
    WindowControl(std::shared_ptr<WindowShell> shell, bool hyprland, std::string app_id,
                  std::chrono::milliseconds limit = hyprctl_limit);

    bool visible() const;
    void hide();
    // Shows, restores from minimised and raises the window.
    void show();
    void toggle();
    void request_repaint();

    bool hyprland() const { return hyprland_; }
    const std::shared_ptr<WindowShell>& shell() const { return shell_; }

    // Waits until the moves asked for so far are carried out, at most
    // `limit`; true when nothing is left (tests).
    bool settle(std::chrono::milliseconds limit) const;

private:
    struct Mover;
    struct MoverOwner;
    void ask(bool show);

    std::shared_ptr<WindowShell> shell_;
    bool hyprland_ = false;
    std::string app_id_;
    // Under Hyprland: the moving thread's handle, shared by every copy; the
    // thread ends once the last copy is gone and its move is done.
    std::shared_ptr<MoverOwner> mover_;
};

// Whether HYPRLAND_INSTANCE_SIGNATURE is present in the environment.
bool running_under_hyprland();

// Runs "hyprctl" (found on PATH) with `arguments`; true only when it started,
// exited with 0 within `limit` and answered "ok" (see is_ok_answer).
bool run_hyprctl(const std::vector<std::string>& arguments,
                 std::chrono::milliseconds limit = WindowControl::hyprctl_limit);

// Moves the window of class `app_id` to `workspace` and, when `focus` is set
// and the move worked, focuses it. The newer dispatcher syntax is tried
// first, the older one second. True when the move worked.
bool hyprctl_move(std::string_view workspace, bool focus, std::string_view app_id,
                  std::chrono::milliseconds limit = WindowControl::hyprctl_limit);

// Output decoded as UTF-8 (invalid bytes replaced), trimmed of white space,
// is exactly "ok".
bool is_ok_answer(std::string_view output);

// The workspace name from the output of "hyprctl activeworkspace -j": the
// integer "id" of a JSON object in decimal, else "e+0" (no output, not such
// a document, no "id", or one that is not an integer).
std::string workspace_from_answer(const std::optional<std::string>& output);

}  // namespace quorvel::app
