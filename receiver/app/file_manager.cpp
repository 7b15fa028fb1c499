/*
 * Hands a folder or a web address to xdg-open as a single argument of a child process, with no
 * shell between, so spaces and quotes need no escaping. A folder is made absolute first; a failure
 * there or at the spawn ends silently.
 */
#include "file_manager.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "core/thread.hpp"

extern char** environ;

namespace quorvel::app {

namespace {

void start_opener(const std::string& what) {
    const char* argv[] = {"xdg-open", what.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return;
    // Reaped on a short thread of its own, so that no caller waits.
    spawn_named("reap-xdg-open", [pid] {
        int status = 0;
        // A signal can interrupt the wait, so it is repeated on EINTR until the child is reaped.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

void open_in_file_manager(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(folder, ec).string();
    if (ec) return;
    start_opener(path);
}

void open_web_page(const char* address) { start_opener(address); }

}  // namespace quorvel::app
