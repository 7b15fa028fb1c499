/*
 * Runs the app under env with home variables of its own, gathers its output on a thread and turns
 * its end into one exit code. The thread and output() share the text under a mutex. wait() and the
 * destructor join the thread only once the child has ended or been stopped, because its read can
 * block until the pipe closes.
 */
#include "app_process.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::testing {

namespace fs = std::filesystem;

AppHome::AppHome(const fs::path& r)
    : root(r), runtime(r / "runtime"), local_data(r / "local") {
    // The mode is set afterwards because the umask shapes what create_directories makes, and a
    // runtime folder must be closed to other users.
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    fs::create_directories(local_data);
}

std::vector<std::string> AppHome::environment() const {
    return {"HOME=" + root.string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_DATA_HOME=" + (root / "share").string(),
            "XDG_CACHE_HOME=" + (root / "cache").string(),
            "XDG_RUNTIME_DIR=" + runtime.string(),
            "APPDATA=" + (root / "roaming").string(),
            "LOCALAPPDATA=" + local_data.string(),
            "GSETTINGS_BACKEND=memory",
            "NO_AT_BRIDGE=1"};
}

fs::path app_path() { return fs::path(QUORVEL_BINARY_DIR) / "receiver" / "quorvel-app"; }

Result<std::unique_ptr<AppProcess>> AppProcess::start(const AppHome& home, std::vector<std::string> arguments) {
    // env adds these variables to the inherited environment and then replaces itself with the app,
    // so pid() is the app's.
    std::vector<std::string> argv = {"env"};
    for (auto& e : home.environment()) argv.push_back(e);
    argv.push_back(app_path().string());
    for (auto& a : arguments) argv.push_back(a);
    auto child = phone::ChildProcess::start(argv, /*merge_stderr=*/true);
    if (!child) return fail(child.error());
    return std::unique_ptr<AppProcess>(new AppProcess(std::move(*child)));
}

AppProcess::AppProcess(phone::ChildProcess child) : child_(std::move(child)) {
    reader_ = std::thread([this] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(child_.stdout_fd(), buffer, sizeof buffer)) > 0;) {
            // The lock covers just the append, so output() never waits for a blocked read.
            std::lock_guard lock(mutex_);
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    });
}

AppProcess::~AppProcess() {
    if (!exit_code_) child_.stop(std::chrono::seconds(5));
    if (reader_.joinable()) reader_.join();
}

std::string AppProcess::output() {
    std::lock_guard lock(mutex_);
    return output_;
}

std::optional<int> AppProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exit_code_) {
        if (auto status = child_.poll_exit()) {
            // A signal maps to 128 plus its number, as in a shell: SIGKILL (9) gives 137. Later
            // calls return the stored code without polling again.
            exit_code_ = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Joining before the return makes output() complete once a code is known.
    if (reader_.joinable()) reader_.join();
    return exit_code_;
}

}  // namespace quorvel::testing
