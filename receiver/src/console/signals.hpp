#pragma once
// Termination signals of the console program: SIGINT and SIGTERM are caught
// by the process-wide handler (core/termination.hpp) and taken by one thread
// of their own, which ends the program the same way whichever thread the
// signal reached: standard output and error flushed, then the signal's
// default action, so the parent sees what ended it.

#include "core/error.hpp"

namespace quorvel::console {

Result<void> end_on_termination_signals();

}  // namespace quorvel::console
