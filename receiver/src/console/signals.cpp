/*
 * Makes a caught signal end the process from a detached thread, started only once the handler is
 * in place.
 */
#include "console/signals.hpp"

#include <csignal>
#include <cstdio>

#include "core/termination.hpp"
#include "core/thread.hpp"

namespace quorvel::console {

Result<void> end_on_termination_signals() {
    if (auto caught = catch_termination_signals(); !caught) return caught;
    spawn_named("signals", [] {
        const int signal = wait_for_termination();
        if (signal == 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        // With the handler still installed, raise would merely be caught again.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }).detach();
    return {};
}

}  // namespace quorvel::console
