#pragma once
// The real quorvel binary for end-to-end tests: started with arguments in the
// test's own environment (per-test folders set by the caller), its standard
// output and error collected together as they come, lines written to its
// standard input, and stopped by its pid when the object goes.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "core/error.hpp"

namespace quorvel::testing {

inline std::string console_program_path() { return QUORVEL_BINARY_DIR "/receiver/quorvel"; }

class ConsoleProcess {
public:
    static Result<std::unique_ptr<ConsoleProcess>> start(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{console_program_path()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto child = phone::ChildProcess::start(argv, /*merge_stderr=*/true);
        if (!child) return fail(child.error());
        return std::unique_ptr<ConsoleProcess>(new ConsoleProcess(std::move(*child)));
    }

    ~ConsoleProcess() {
        child_.stop(std::chrono::seconds(2));
        if (reader_.joinable()) reader_.join();
    }

    // Waits until the output holds `text` (after `from`); its end offset, or none.
    std::optional<std::size_t> wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                        std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> found;
        changed_.wait_for(lock, timeout, [&] {
            const std::size_t at = output_.find(text, std::min(from, output_.size()));
            if (at != std::string::npos) found = at + text.size();
            return found.has_value() || ended_;
        });
        if (!found) {
            const std::size_t at = output_.find(text, std::min(from, output_.size()));
            if (at != std::string::npos) found = at + text.size();
        }
        return found;
    }

    std::string output() const {
        std::lock_guard lock(mutex_);
        return output_;
    }

    void send_line(std::string_view line) {
        const std::string text = std::string(line) + "\n";
        (void)!::write(child_.stdin_fd(), text.data(), text.size());
    }
    void close_input() { ::close(child_.stdin_fd()); }

    // The exit status once the program ends by itself within `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto status = child_.poll_exit()) {
                status_ = *status;
                // The reader may still hold the last lines the program wrote
                // before it ended: wait for the end of its output.
                std::unique_lock lock(mutex_);
                changed_.wait_until(lock, deadline + std::chrono::seconds(5), [&] { return ended_; });
                return WIFEXITED(*status) ? std::optional<int>(WEXITSTATUS(*status)) : std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
    bool running() { return !status_ && !child_.poll_exit(); }
    pid_t pid() const { return child_.pid(); }

private:
    explicit ConsoleProcess(phone::ChildProcess child) : child_(std::move(child)) {
        reader_ = std::thread([this] {
            char chunk[4096];
            for (;;) {
                const ssize_t got = ::read(child_.stdout_fd(), chunk, sizeof chunk);
                std::lock_guard lock(mutex_);
                if (got <= 0) {
                    ended_ = true;
                    changed_.notify_all();
                    return;
                }
                output_.append(chunk, static_cast<std::size_t>(got));
                changed_.notify_all();
            }
        });
    }

    phone::ChildProcess child_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool ended_ = false;
    std::optional<int> status_;
};

}  // namespace quorvel::testing
