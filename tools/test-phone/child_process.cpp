/*
 * Starts a program with pipes on its standard input and output, and owns its pid and this side's
 * two descriptors. start() makes the pipes, then either spawns a child that may outlive the
 * process or forks one tied to the starting thread, and closes the child's ends here. From then on
 * a positive pid_ means "not yet reaped": poll_exit() and stop() set it to -1 when they reap and
 * keep the result in status_, so a pid the kernel may have given to another process is not
 * signalled.
 */
#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvel::phone {

namespace {

// The file execve runs for argv[0]: as given when it has a slash, else the
// first executable of that name along PATH.
std::string program_file(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty entry means the current directory. "/usr/bin::/bin" is tried as /usr/bin, then
        // ".", then /bin.
        const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(file.c_str(), X_OK) == 0) return file;
        if (colon == std::string_view::npos) return name;  // execve then fails with ENOENT
        dirs.remove_prefix(colon + 1);
    }
}

// fd as `target` in the child, kept open across exec.
bool place(int fd, int target) {
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand. A real dup2 copy starts with it clear.
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// posix_spawn cannot ask for the parent-death signal, so this child is forked.
// Between fork and exec the child of a threaded process may only make
// async-signal-safe calls: everything it needs is made ready before.
// Returns the child's pid, or the errno of what failed.
std::expected<pid_t, int> fork_ending_with_parent(char* const* args, int in, int out, bool merge_stderr) {
    const std::string file = program_file(args[0]);
    int report[2];
    // This pipe tells the parent how exec went. Close-on-exec shuts the child's write end when
    // execve succeeds, so the parent reads 0 bytes; on failure it reads the errno as an int.
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Saved first, because the close calls may change errno.
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(error);
    }
    if (pid == 0) {
        int error = 0;
        // Asked for before the getppid check, so the parent's death is noticed either way: an
        // earlier one shows as a different parent pid, a later one brings the signal.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) error = errno;
        // The parent may have died before the signal was asked for.
        else if (::getppid() != parent) ::_exit(127);
        else if (!place(in, STDIN_FILENO) || !place(out, STDOUT_FILENO) || (merge_stderr && !place(out, STDERR_FILENO)))
            error = errno;
        if (error == 0) {
            // Default signal handling and an empty mask, as for any other child.
            struct sigaction plain {};
            plain.sa_handler = SIG_DFL;
            // Ignored signals would stay ignored across execve. The calls for SIGKILL and SIGSTOP
            // fail, which does no harm since their action cannot change.
            for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &plain, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(file.c_str(), args, environ);
            error = errno;
        }
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    // The read below can only reach its end because the parent has just closed its own write end.
    int error = 0;
    ssize_t got;
    do got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == 0) return pid;  // the report pipe closed on exec
    ::waitpid(pid, nullptr, 0);
    // The failed child was reaped above, so it leaves no zombie. A report that is not a whole int
    // becomes EIO.
    return std::unexpected(got == sizeof error ? error : EIO);
}

// Returns 0 or an error number, as posix_spawnp does; errno is not the channel here. The pipe ends
// passed in are close-on-exec, so the program keeps just the duplicates made by the file actions.
int spawn_own(pid_t& pid, char* const* args, int in, int out, bool merge_stderr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (merge_stderr) posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);

    // The child starts with default signal handling and an empty mask, whatever this process blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags the mask and the default set stored above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int error = ::posix_spawnp(&pid, args[0], &actions, &attributes, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, bool merge_stderr, Lifetime lifetime) {
    if (argv.empty()) return fail("no program to start");
    // Index 0 is the reading end, 1 the writing end: the child gets in[0] and out[1], this process
    // keeps in[1] and out[0]. Close-on-exec keeps these ends out of other children, where a stray
    // writer would hold back end of file.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return fail("making a pipe: {}", std::strerror(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return fail("making a pipe: {}", std::strerror(errno));
    }
    // The pointers borrow the strings in argv, which outlive the call; exec needs the null at the
    // end.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int error = 0;
    if (lifetime == Lifetime::EndsWithParent) {
        const auto forked = fork_ending_with_parent(args.data(), in[0], out[1], merge_stderr);
        if (forked) pid = *forked;
        else error = forked.error();
    } else {
        error = spawn_own(pid, args.data(), in[0], out[1], merge_stderr);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (error != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return fail("starting {}: {}", argv[0], std::strerror(error));
    }
    ChildProcess child;
    child.pid_ = pid;
    child.stdin_fd_ = in[1];
    child.stdout_fd_ = out[0];
    return child;
}

// The source is left with -1 everywhere, so its destructor neither stops the child nor closes the
// descriptors.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is stopped first, which can block for the whole default grace.
        release();
        pid_ = std::exchange(other.pid_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        status_ = other.status_;
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

// Safe to call on an emptied object: each member is tested, and the exchange leaves -1 behind.
void ChildProcess::release() {
    if (pid_ > 0) stop();
    if (stdin_fd_ >= 0) ::close(std::exchange(stdin_fd_, -1));
    if (stdout_fd_ >= 0) ::close(std::exchange(stdout_fd_, -1));
}

std::optional<int> ChildProcess::poll_exit() {
    if (pid_ <= 0) return status_;
    int status = 0;
    // WNOHANG gives 0 while the child runs, so status_ is still absent then. What is stored is the
    // raw wait status: on Linux, exit code 3 arrives as 768 and needs WEXITSTATUS.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        pid_ = -1;
        status_ = status;
    }
    return status_;
}

// A child already reaped gets no signal and its stored status is returned. The pipes stay open,
// which lets the Announcer's thread read the last output up to the end.
std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return status_;
    if (poll_exit()) return status_;
    ::kill(pid_, SIGTERM);
    // A steady clock, so setting the system time neither cuts nor stretches the grace. The loop
    // looks about every 10 ms and returns as soon as the child is reaped.
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll_exit()) return status_;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    // This wait may block, since SIGKILL cannot be caught or ignored.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = status;
    return status_;
}

}  // namespace quorvel::phone
