#pragma once
// Each benchmark times the product's own path next to its baseline in the
// same run and prints the ratio on one line, so that repeated runs
// (--benchmark_repetitions) give one line each for the spread.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include <sys/resource.h>

namespace quorvel::bench {

using Steady = std::chrono::steady_clock;

inline double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// CPU time of the whole process (every thread), in seconds.
inline double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The ratio line alone, for a second figure of the same run.
inline double print_ratio(std::string_view what, std::string_view baseline, double product_ms, double baseline_ms) {
    const double ratio = baseline_ms > 0 ? product_ms / baseline_ms : 0.0;
    std::printf("ratio %.*s: %.3f ms against %.*s %.3f ms = %.2fx\n", static_cast<int>(what.size()), what.data(),
                product_ms, static_cast<int>(baseline.size()), baseline.data(), baseline_ms, ratio);
    std::fflush(stdout);
    return ratio;
}

// Product and baseline in milliseconds per unit of work, printed and kept as the run's counters.
inline void report_ratio(benchmark::State& state, std::string_view what, std::string_view baseline, double product_ms,
                         double baseline_ms) {
    state.counters["product_ms"] = product_ms;
    state.counters["baseline_ms"] = baseline_ms;
    state.counters["ratio"] = print_ratio(what, baseline, product_ms, baseline_ms);
}

}  // namespace quorvel::bench
