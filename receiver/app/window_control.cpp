/*
 * Shows and hides the main window, under Hyprland by running hyprctl to move it between
 * workspaces, otherwise by posting commands to the window's shell. A hyprctl call counts as done
 * only if the program exits with 0 and answers "ok"; when the move fails, the shell command is the
 * fallback. The shown flag lives in the shared shell and is updated on either route. Calls to
 * hyprctl block the calling thread until the program ends.
 */
#include "window_control.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>


#include <fmt/format.h>

#include "core/utf8.hpp"
#include "storage/json_reader.hpp"

extern char** environ;

namespace quorvel::app {

namespace {

struct Finished {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string output;  // standard output
};

// Runs "hyprctl" with its standard output captured; standard input and
// error go to /dev/null. Empty when it could not be started.
std::optional<Finished> run_captured(const std::vector<std::string>& arguments) {
    int pipe_ends[2];
    // Close-on-exec keeps both pipe ends out of the child; only the copy made on its standard
    // output survives.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<char*> argv;
    std::string program = "hyprctl";
    argv.push_back(program.data());
    // argv needs writable strings. It points into these copies, so they must not be resized or
    // destroyed before the spawn.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    // The parent's write end is closed by now; while it stayed open, the read loop below would
    // never see the end of the output.
    if (spawned != 0) {
        ::close(pipe_ends[0]);
        return std::nullopt;
    }
    Finished finished;
    char buffer[4096];
    // The output is drained before waiting: a child blocked on a full pipe would never exit. An
    // interrupted read is retried, and any other error ends the loop with what has arrived.
    for (;;) {
        const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (got > 0) {
            finished.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe_ends[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // Without a status the exit code stays -1, which run_hyprctl takes as failure.
        if (errno != EINTR) return finished;
    }
    if (WIFEXITED(status)) finished.exit_code = WEXITSTATUS(status);
    return finished;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Compares the whole answer after trimming Unicode white space: "ok" with a newline passes, while
// an empty answer or "ok ok" does not. Undecodable bytes become U+FFFD, so they spoil the match
// instead of vanishing.
bool is_ok_answer(std::string_view output) {
    std::u32string text;
    while (!output.empty()) {
        if (auto decoded = decode_utf8_char(output)) {
            text.push_back(decoded->code);
            output.remove_prefix(decoded->length);
        } else {
            text.push_back(U'\uFFFD');
            output.remove_prefix(1);
        }
    }
    std::size_t first = 0, last = text.size();
    while (first < last && is_white_space(text[first])) ++first;
    while (last > first && is_white_space(text[last - 1])) --last;
    return text.substr(first, last - first) == U"ok";
}

bool run_hyprctl(const std::vector<std::string>& arguments) {
    const auto finished = run_captured(arguments);
    return finished && finished->exit_code == 0 && is_ok_answer(finished->output);
}

// Gives the id as text, so an id of 3 becomes "3" and negative ids keep their sign. A missing
// answer, bad JSON or an id of another kind gives the current-workspace name instead.
std::string workspace_from_answer(const std::optional<std::string>& output) {
    const std::string fallback(WindowControl::current_workspace);
    if (!output) return fallback;
    auto document = parse_json_document(*output);
    if (!document || !document->is_object()) return fallback;
    const JsonValue* id = document->last_member("id");
    if (id == nullptr) return fallback;
    if (id->kind == JsonValue::Kind::Unsigned) return std::to_string(id->unsigned_number);
    if (id->kind == JsonValue::Kind::Negative) return std::to_string(id->negative_number);
    return fallback;
}

// Tries the function-call form of the dispatch first and the plain dispatcher names if that is
// refused. The result tells only whether the window moved; a failed focus still returns true.
// Doubled braces in the formats come out as single ones.
bool hyprctl_move(std::string_view workspace, bool focus, std::string_view app_id) {
    bool moved =
        run_hyprctl({"dispatch", fmt::format("hl.dsp.window.move({{ workspace = \"{}\", follow = false, window = \"class:{}\" }})",
                                             workspace, app_id)});
    if (!moved) {
        moved = run_hyprctl({"dispatch", focus ? "movetoworkspace" : "movetoworkspacesilent",
                             fmt::format("{},class:{}", workspace, app_id)});
        if (!moved || !focus) return moved;
    }
    // Reached after a successful move in either form; the focus request also has two forms.
    if (!focus) return true;
    if (!run_hyprctl({"dispatch", fmt::format("hl.dsp.focus({{ window = \"class:{}\" }})", app_id)}))
        run_hyprctl({"dispatch", "focuswindow", fmt::format("class:{}", app_id)});
    return true;
}

WindowControl::WindowControl(std::shared_ptr<WindowShell> shell, bool hyprland, std::string app_id)
    : shell_(std::move(shell)), hyprland_(hyprland), app_id_(std::move(app_id)) {}

bool WindowControl::visible() const { return shell_ != nullptr && shell_->shown(); }

void WindowControl::hide() {
    if (shell_ == nullptr) return;
    // Without Hyprland the short circuit runs no process at all.
    if (!(hyprland_ && hyprctl_move(hidden_workspace, false, app_id_))) shell_->post(WindowCommand::Hide);
    shell_->set_shown(false);
}

void WindowControl::show() {
    if (shell_ == nullptr) return;
    if (hyprland_) {
        std::optional<std::string> answer;
        // The exit code is not looked at here, since unusable output already leads to the fallback
        // workspace.
        if (auto finished = run_captured({"activeworkspace", "-j"})) answer = std::move(finished->output);
        if (hyprctl_move(workspace_from_answer(answer), true, app_id_)) {
            shell_->set_shown(true);
            // No command is posted on this route, so the repaint has to be asked for separately.
            request_repaint();
            return;
        }
    }
    shell_->set_shown(true);
    shell_->post(WindowCommand::Raise);  // wakes the loop, which repaints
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
