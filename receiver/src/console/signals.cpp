#include "console/signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "core/thread.hpp"

namespace quorvel::console {
namespace {

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void block_termination_signals() {
    const sigset_t set = termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_signal_thread() {
    spawn_named("signals", [] {
        const sigset_t set = termination_set();
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        std::fflush(stdout);
        std::fflush(stderr);
        // Die of the signal itself, so the parent sees what ended the program.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, nullptr);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(signal);
    }).detach();
}

}  // namespace quorvel::console
