#pragma once
// A running quorvel-test-phone for tests: started as a child process with the
// given options, its event lines collected as they come, stopped by its pid
// when the object goes (SIGTERM, then SIGKILL if it lingers).
//
// Each event is handed out once: `wait_for` returns the earliest event of
// that name not yet returned, waiting up to the time limit for it to arrive.
//
//   auto phone = PhoneProcess::start({"--codec", "hevc"});
//   std::uint16_t port = phone->port();
//   auto hello = phone->wait_for("hello");

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "core/error.hpp"
#include "event_line.hpp"

namespace quorvel::phone {

class PhoneProcess {
public:
    // Starts the program with `options`; waits (up to `startup`) for its
    // `event=listening` line, and fails when it ends or never says so.
    static Result<std::unique_ptr<PhoneProcess>> start(
        const std::vector<std::string>& options,
        std::chrono::milliseconds startup = std::chrono::seconds(30));
    ~PhoneProcess();
    PhoneProcess(const PhoneProcess&) = delete;
    PhoneProcess& operator=(const PhoneProcess&) = delete;

    // The path of quorvel-test-phone in the build, and of the namespace helper.
    static std::string program_path();
    static std::string netns_run_path();

    std::uint16_t port() const { return port_; }
    const std::string& fingerprint() const { return fingerprint_; }  // base64url, 43 characters
    pid_t pid() const { return child_.pid(); }

    // The earliest event named `name` (and matching `match`, when given) not
    // handed out yet; absent when none comes within `timeout`.
    std::optional<Event> wait_for(std::string_view name,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                  const std::function<bool(const Event&)>& match = {});
    // Every event so far, in order.
    std::vector<Event> events() const;
    // Writes one line to the phone's standard input (for --code-answer ask).
    Result<void> send_line(std::string_view line);

    // Stops the program; its wait status (0 after a clean exit on SIGTERM).
    std::optional<int> stop();

private:
    explicit PhoneProcess(ChildProcess child);
    void collect();

    ChildProcess child_;
    std::uint16_t port_ = 0;
    std::string fingerprint_;
    std::thread collector_;

    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Event> events_;
    std::vector<bool> taken_;
    bool ended_ = false;
};

}  // namespace quorvel::phone
