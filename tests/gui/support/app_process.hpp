#pragma once
// The real quorvel-app as a child of a test, in a home of its own (HOME,
// the XDG folders and the runtime folder inside a test folder), on the
// test's display and session bus. Its standard output and error are
// collected as they come.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "core/error.hpp"

namespace quorvel::testing {

// The home folders a program started by the test uses.
struct AppHome {
    explicit AppHome(const std::filesystem::path& root);
    std::filesystem::path root;
    std::filesystem::path runtime;     // XDG_RUNTIME_DIR, 0700
    std::filesystem::path local_data;  // LOCALAPPDATA
    std::filesystem::path program_data() const { return local_data / "Quorvel"; }  // lock and log files
    std::vector<std::string> environment() const;
};

class AppProcess {
public:
    static Result<std::unique_ptr<AppProcess>> start(const AppHome& home, std::vector<std::string> arguments = {});
    ~AppProcess();

    std::string output();
    // The exit code once the program ended within `limit`; none otherwise.
    std::optional<int> wait(std::chrono::milliseconds limit);
    pid_t pid() const { return child_.pid(); }

private:
    explicit AppProcess(phone::ChildProcess child);
    phone::ChildProcess child_;
    std::mutex mutex_;
    std::string output_;
    std::thread reader_;
    std::optional<int> exit_code_;
};

std::filesystem::path app_path();

}  // namespace quorvel::testing
