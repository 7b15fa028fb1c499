#pragma once
// A child program started from an argument vector (never a shell string),
// with pipes to its standard input and from its standard output, and stopped
// by its own pid: SIGTERM first, SIGKILL when it does not end in time.
//
// A helper that only serves this process (the mDNS publisher) can be made to
// end with it, however it ends, a SIGKILL included: the kernel sends the
// child SIGTERM when the thread that started it ends, so such a child is
// started from a thread that lives as long as the process (the main thread).

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/error.hpp"

namespace quorvel::phone {

// Whether the child may outlive this process.
enum class Lifetime { Own, EndsWithParent };

class ChildProcess {
public:
    // Starts argv[0] (searched in PATH when it has no slash). With
    // `merge_stderr` the child's standard error goes into the same pipe as its
    // standard output; otherwise it stays this process's standard error.
    static Result<ChildProcess> start(const std::vector<std::string>& argv, bool merge_stderr = false,
                                      Lifetime lifetime = Lifetime::Own);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return stdin_fd_; }
    int stdout_fd() const { return stdout_fd_; }

    // Ends the child (SIGTERM, then SIGKILL after `grace`) and reaps it.
    // Returns its wait status; absent when it had already been reaped.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Reaps the child when it has ended; its wait status, or absent while it runs.
    std::optional<int> poll_exit();

private:
    ChildProcess() = default;
    void release();
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::optional<int> status_;
};

}  // namespace quorvel::phone
