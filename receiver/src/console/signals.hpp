#pragma once
// Termination signals of the console program. SIGINT and SIGTERM are blocked
// in every thread, before any thread exists (threads inherit the mask), and
// taken by one thread of their own that waits for them. So no thread a
// library starts can be interrupted in the middle of its work, and the
// program ends the same way whichever thread the signal was aimed at:
// standard output and error flushed, then the signal's default action.

namespace quorvel::console {

// Called first in main, while the process has one thread.
void block_termination_signals();

// Starts the thread that waits for them.
void start_signal_thread();

}  // namespace quorvel::console
