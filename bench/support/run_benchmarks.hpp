#pragma once
// Runs the registered benchmarks and says whether every one of them ran.
// The library's own main exits 0 even when a benchmark stops with an error,
// so a broken benchmark would pass its test; this one does not.

namespace quorvel::bench {

// Initialize, run, Shutdown; returns the program's exit status: 1 when a
// benchmark reported an error or an argument was not understood, else 0.
int run_benchmarks(int argc, char** argv);

}  // namespace quorvel::bench
