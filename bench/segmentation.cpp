// One person mask on one thread: the product's path (Segmenter::segment on
// XNNPACK, bytes in, probabilities out) next to the earlier engine (OpenCV
// dnn) on the same request in the same run, and the XNNPACK network run alone
// (float input ready), the figure bench/onnxruntime/compare compares with
// ONNX Runtime.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "media/background/model.hpp"
#include "media/background/onnx_graph.hpp"
#include "media/background/xnn_network.hpp"
#include "opencv_engine.hpp"

namespace quorvel::background {
namespace {

using Steady = std::chrono::steady_clock;

std::vector<std::uint8_t> request_bytes() {
    std::mt19937 rng(6);
    std::vector<std::uint8_t> out(segmenter_input_bytes);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

double median_ms(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0.0 : ms[ms.size() / 2];
}

template <typename F>
double time_ms(F&& f) {
    const auto start = Steady::now();
    f();
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Calls alternate between the two engines, so that both see the same machine load.
void BM_SegmentMask(benchmark::State& state) {
    auto segmenter = Segmenter::load();
    auto earlier = testing::OpenCvSegmenter::load(stored_network());
    if (!segmenter || !earlier) {
        state.SkipWithError("an engine could not load the network");
        return;
    }
    const auto request = request_bytes();
    for (int i = 0; i < 5; ++i) {
        benchmark::DoNotOptimize(segmenter->segment(request));
        benchmark::DoNotOptimize(earlier->segment(request));
    }
    std::vector<double> product, baseline;
    for (auto _ : state) {
        product.push_back(time_ms([&] { benchmark::DoNotOptimize(segmenter->segment(request)); }));
        baseline.push_back(time_ms([&] { benchmark::DoNotOptimize(earlier->segment(request)); }));
    }
    const double p = median_ms(product), b = median_ms(baseline);
    state.counters["xnnpack_ms"] = p;
    state.counters["opencv_ms"] = b;
    std::printf("ratio one mask on one thread: XNNPACK %.3f ms against OpenCV dnn %.3f ms = %.2fx\n", p, b, p / b);
    std::fflush(stdout);
}
BENCHMARK(BM_SegmentMask)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_NetworkRun(benchmark::State& state) {
    auto graph = read_onnx(stored_network());
    const std::size_t dims[] = {1, 144, 256, 3};
    auto built = graph ? build_xnn_graph(*graph, dims) : Result<XnnGraph>(fail("no graph"));
    auto network = built ? XnnNetwork::create(std::move(*built)) : Result<XnnNetwork>(fail("no subgraph"));
    if (!network) {
        state.SkipWithError(network.error().full().c_str());
        return;
    }
    const auto request = request_bytes();
    for (std::size_t i = 0; i < request.size(); ++i) network->input()[i] = request[i] / 255.0f;
    for (int i = 0; i < 5; ++i) benchmark::DoNotOptimize(network->run());
    std::vector<double> runs;
    for (auto _ : state) runs.push_back(time_ms([&] { benchmark::DoNotOptimize(network->run()); }));
    state.counters["median_ms"] = median_ms(runs);
    std::printf("network run alone: XNNPACK %.3f ms\n", median_ms(runs));
    std::fflush(stdout);
}
BENCHMARK(BM_NetworkRun)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::background
