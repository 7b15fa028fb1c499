/*
 * Shows and hides the window, either by having hyprctl move it between workspaces or by posting
 * commands to the window's loop. In the hyprctl case a request is only noted in state shared with
 * a detached thread, and that thread runs the slow child processes, so callers don't wait for
 * them. If the move fails, the thread falls back to the posted command. The shell's shown flag
 * changes when the request is made, not when the move is done, and toggling goes by that flag.
 */
#include "shell/window_control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/thread.hpp"
#include "core/utf8.hpp"
#include "storage/json_reader.hpp"

// Passed on to the child: hyprctl finds the running compositor through HYPRLAND_INSTANCE_SIGNATURE
// in its environment.
extern char** environ;

namespace quorvel::app {

namespace {

struct Finished {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string output;  // standard output
};

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// The blocking wait is short because SIGKILL can't be caught, and without it the child would stay
// a zombie.
void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Runs "hyprctl" with its standard output captured; standard input and
// error go to /dev/null. Empty when it could not be started or did not end
// within `limit` (it is killed then).
std::optional<Finished> run_captured(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    int pipe_ends[2];
    // Close-on-exec keeps both ends out of other children; a stray copy of the write end would
    // hold back the end of output. The dup2 below gives this child its own copy without that flag.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<char*> argv;
    std::string program = "hyprctl";
    argv.push_back(program.data());
    // argv points into these strings, so the vector must not change or go away before the spawn.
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
    // posix_spawnp returns the error number itself rather than setting errno.
    if (spawned != 0) {
        ::close(pipe_ends[0]);
        return std::nullopt;
    }
    // One deadline covers both reading the output and waiting for the exit.
    const Clock::time_point deadline = Clock::now() + limit;
    Finished finished;
    bool ended_output = false;
    char buffer[4096];
    while (!ended_output) {
        const int wait_ms = milliseconds_until(deadline);
        // Leaves ended_output false, which makes the reaping loop below kill a child that is still
        // running.
        if (wait_ms == 0) break;
        pollfd readable{pipe_ends[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, wait_ms);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        // Doesn't block: poll has reported data or a hang-up, and a hang-up with nothing left
        // reads as 0, the end of output.
        const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (got > 0)
            finished.output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            ended_output = true;
    }
    ::close(pipe_ends[0]);
    // Its output ended: it is about to exit. Reaped within what is left.
    int status = 0;
    for (;;) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) break;
        // The child can't be waited for, so its exit status is unknown: the output is returned
        // with exit_code still -1.
        if (reaped < 0 && errno != EINTR) return finished;
        if (!ended_output || milliseconds_until(deadline) == 0) {
            kill_and_reap(pid);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) finished.exit_code = WEXITSTATUS(status);
    return finished;
}

// The code points with Unicode's White_Space property; zero-width space (U+200B) is not among
// them.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// True for "ok\n" or "  ok ", false for "ok ok", "OK" or empty output. An undecodable byte becomes
// U+FFFD, which is not white space, so it makes the answer fail instead of being trimmed away.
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

// Exit code 0 alone is not enough; the printed answer must be "ok" as well.
bool run_hyprctl(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    const auto finished = run_captured(arguments, limit);
    return finished && finished->exit_code == 0 && is_ok_answer(finished->output);
}

// {"id": 3} gives "3" and {"id": -98} gives "-98". No output, broken JSON, or an id that is
// missing or not an integer gives the fallback.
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

// Each step is tried in the call-like dispatch syntax first, then with the plain dispatcher name.
// The result tells only whether the window moved; a failed focus is ignored. The limit applies to
// each hyprctl run, and there can be four.
bool hyprctl_move(std::string_view workspace, bool focus, std::string_view app_id, std::chrono::milliseconds limit) {
    bool moved = run_hyprctl(
        {"dispatch", fmt::format("hl.dsp.window.move({{ workspace = \"{}\", follow = false, window = \"class:{}\" }})",
                                 workspace, app_id)},
        limit);
    if (!moved) {
        moved = run_hyprctl({"dispatch", focus ? "movetoworkspace" : "movetoworkspacesilent",
                             fmt::format("{},class:{}", workspace, app_id)},
                            limit);
        if (!moved || !focus) return moved;
    }
    if (!focus) return true;
    if (!run_hyprctl({"dispatch", fmt::format("hl.dsp.focus({{ window = \"class:{}\" }})", app_id)}, limit))
        run_hyprctl({"dispatch", "focuswindow", fmt::format("class:{}", app_id)}, limit);
    return true;
}

// The moving thread's shared part. `wanted` is the newest request not yet
// taken (true: show); `busy` while one is carried out.
struct WindowControl::Mover {
    std::shared_ptr<WindowShell> shell;
    std::string app_id;
    std::chrono::milliseconds limit;
    // Guards wanted, busy and owner_gone. The fields above are set before the thread starts and
    // only read afterwards.
    std::mutex mutex;
    // Signals both ways, new requests to the thread and finished ones to settle(), hence
    // notify_all throughout.
    std::condition_variable changed;
    std::optional<bool> wanted;
    bool busy = false;
    bool owner_gone = false;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return wanted.has_value() || owner_gone; });
            // Reached without a request only when the owner is gone, so a last pending request is
            // still carried out before the thread ends.
            if (!wanted) return;
            const bool show = *std::exchange(wanted, std::nullopt);
            // Set under the same lock that emptied `wanted`, so settle() can't see a gap between
            // the two.
            busy = true;
            // Released during the move, so that ask() can replace the next request meanwhile.
            lock.unlock();
            if (show)
                carry_out_show();
            else
                carry_out_hide();
            lock.lock();
            busy = false;
            changed.notify_all();
        }
    }

    void carry_out_hide() {
        if (!hyprctl_move(WindowControl::hidden_workspace, false, app_id, limit)) shell->post(WindowCommand::Hide);
    }

    void carry_out_show() {
        std::optional<std::string> answer;
        // The exit code is not looked at; an unusable answer ends in the fallback workspace.
        if (auto finished = run_captured({"activeworkspace", "-j"}, limit)) answer = std::move(finished->output);
        if (hyprctl_move(workspace_from_answer(answer), true, app_id, limit))
            shell->repaint().repaint_now();
        else
            shell->post(WindowCommand::Raise);  // wakes the loop, which repaints
    }
};

// Held by every copy of the control; the last one lets the thread end.
struct WindowControl::MoverOwner {
    std::shared_ptr<Mover> mover;
    MoverOwner() = default;
    // A copy's destructor would end the thread while other controls still use it.
    MoverOwner(const MoverOwner&) = delete;
    MoverOwner& operator=(const MoverOwner&) = delete;
    ~MoverOwner() {
        if (!mover) return;
        {
            // Without the lock the flag could change between the thread's check and its sleep, and
            // the wake-up would be lost.
            std::lock_guard lock(mover->mutex);
            mover->owner_gone = true;
        }
        mover->changed.notify_all();
    }
};

WindowControl::WindowControl(std::shared_ptr<WindowShell> shell, bool hyprland, std::string app_id,
                             std::chrono::milliseconds limit)
    : shell_(std::move(shell)), hyprland_(hyprland), app_id_(std::move(app_id)) {
    // mover_ stays null here, which is how the other methods know to post commands instead.
    if (!hyprland_ || shell_ == nullptr) return;
    auto mover = std::make_shared<Mover>();
    mover->shell = shell_;
    mover->app_id = app_id_;
    mover->limit = limit;
    // Detached: a move under way when the program ends is not waited for.
    spawn_named("window-control", [mover] { mover->run(); }).detach();
    mover_ = std::make_shared<MoverOwner>();
    mover_->mover = std::move(mover);
}

bool WindowControl::visible() const { return shell_ != nullptr && shell_->shown(); }

// Needs both shell_ and mover_, which hide() and show() check first.
void WindowControl::ask(bool show) {
    shell_->set_shown(show);
    Mover& mover = *mover_->mover;
    {
        std::lock_guard lock(mover.mutex);
        // Overwrites a request not yet taken: hide, show, hide during one move leaves a single
        // hide.
        mover.wanted = show;
    }
    mover.changed.notify_all();
}

void WindowControl::hide() {
    if (shell_ == nullptr) return;
    if (mover_) return ask(false);
    shell_->post(WindowCommand::Hide);
    shell_->set_shown(false);
}

void WindowControl::show() {
    if (shell_ == nullptr) return;
    if (mover_) return ask(true);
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

// True means that no request is waiting or under way, not that the move succeeded; false means the
// limit ran out. Without a mover it is true at once, even if the loop has yet to take a posted
// command.
bool WindowControl::settle(std::chrono::milliseconds limit) const {
    if (!mover_) return true;
    Mover& mover = *mover_->mover;
    std::unique_lock lock(mover.mutex);
    return mover.changed.wait_for(lock, limit, [&] { return !mover.wanted && !mover.busy; });
}

bool running_under_hyprland() { return std::getenv("HYPRLAND_INSTANCE_SIGNATURE") != nullptr; }

}  // namespace quorvel::app
