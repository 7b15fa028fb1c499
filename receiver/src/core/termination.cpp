#include "core/termination.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "core/invariant.hpp"

namespace quorvel {
namespace {

// The pipe lives as long as the process: a handler may run on any thread at
// any moment, so its end is never closed under it.
int read_end = -1;
volatile sig_atomic_t write_end = -1;

void write_byte(unsigned char byte) {
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = ::write(write_end, &byte, 1);
}

void on_termination_signal(int signal) {
    int saved_errno = errno;
    write_byte(static_cast<unsigned char>(signal));
    errno = saved_errno;
}

Result<void> install() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail("making the termination signal pipe: {}", std::strerror(errno));
    // Only the handler's end must never block.
    if (::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return fail("making the termination signal pipe: {}", std::strerror(error));
    }
    read_end = ends[0];
    write_end = ends[1];

    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT}) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return fail("catching signal {}: {}", signal, std::strerror(errno));
    }
    return {};
}

}  // namespace

Result<void> catch_termination_signals() {
    static std::once_flag once;
    static Result<void> installed;
    std::call_once(once, [] { installed = install(); });
    return installed;
}

int wait_for_termination() {
    if (read_end < 0) fail_invariant("wait_for_termination before catch_termination_signals");
    for (;;) {
        unsigned char byte = 0;
        ssize_t got = ::read(read_end, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && errno == EINTR) continue;
        fail_invariant("the termination signal pipe broke");
    }
}

void wake_termination_waiter() {
    if (write_end >= 0) write_byte(0);
}

}  // namespace quorvel
