#pragma once
// Termination signals. SIGTERM and SIGINT are caught by a process-wide handler
// rather than taken with sigwait by one thread: a library may start threads
// before main can block anything (a maths library's workers start as it
// loads), and a signal the kernel hands to one of those would otherwise end
// the process on the spot. The handler only writes the signal's number into a
// pipe; `wait_for_termination` reads it on whatever thread the program chose,
// which then ends the program cleanly.

#include "core/error.hpp"

namespace quorvel {

// Installs the handlers for SIGTERM and SIGINT (once per process; later calls
// do nothing). A signal that arrives before anyone waits is kept.
Result<void> catch_termination_signals();

// Blocks until SIGTERM or SIGINT arrives and returns its number, or returns 0
// after `wake_termination_waiter`. Needs catch_termination_signals first.
int wait_for_termination();

// Lets one waiter of `wait_for_termination` return 0, for a program that ends
// on its own and wants its waiting thread back.
void wake_termination_waiter();

}  // namespace quorvel
