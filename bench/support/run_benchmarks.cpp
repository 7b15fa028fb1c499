#include "run_benchmarks.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

namespace quorvel::bench {
namespace {

// Passes every report on to the reporter the command line asked for and
// remembers whether any run ended in an error.
template <class Reporter>
class ErrorWatch final : public Reporter {
public:
    using Reporter::Reporter;
    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) {
                std::fprintf(stderr, "benchmark %s failed: %s\n", run.benchmark_name().c_str(),
                             run.error_message.c_str());
                failed = true;
            }
        }
        Reporter::ReportRuns(runs);
    }
    bool failed = false;
};

// The format named by --benchmark_format, read before Initialize takes the
// flag out of argv.
std::string_view requested_format(int argc, char** argv) {
    constexpr std::string_view flag = "--benchmark_format=";
    std::string_view format = "console";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(flag)) format = argument.substr(flag.size());
    }
    return format;
}

template <class Reporter, class... Options>
int run_with(Options... options) {
    ErrorWatch<Reporter> reporter(options...);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed ? 1 : 0;
}

}  // namespace

int run_benchmarks(int argc, char** argv) {
    const std::string_view format = requested_format(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (format == "json") return run_with<benchmark::JSONReporter>();
    const auto colour = isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                              : benchmark::ConsoleReporter::OO_None;
    return run_with<benchmark::ConsoleReporter>(colour);
}

}  // namespace quorvel::bench
