// A benchmark that stops with an error: its program must exit non-zero
// (its test expects the failure).
#include <benchmark/benchmark.h>

namespace {

void BM_StopsWithAnError(benchmark::State& state) {
    for (auto _ : state) state.SkipWithError("the baseline could not be timed");
}
BENCHMARK(BM_StopsWithAnError);

}  // namespace
