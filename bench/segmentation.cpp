// One person mask on one thread: the product's path (Segmenter::segment on
// XNNPACK, bytes in, probabilities out) next to the XNNPACK network run alone
// (float input ready) in the same run. bench/onnxruntime/compare sets the
// product's path against ONNX Runtime on the same network.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "media/background/model.hpp"
#include "media/background/onnx_graph.hpp"
#include "media/background/xnn_network.hpp"
#include "ratio.hpp"

namespace quorvel::background {
namespace {

using bench::Steady;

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

Result<XnnNetwork> stored_network_on_xnnpack() {
    auto graph = read_onnx(stored_network());
    if (!graph) return fail(graph.error());
    const std::size_t dims[] = {1, 144, 256, 3};
    auto built = build_xnn_graph(*graph, dims);
    if (!built) return fail(built.error());
    return XnnNetwork::create(std::move(*built));
}

// Calls alternate between the two, so that both see the same machine load.
void BM_SegmentMask(benchmark::State& state) {
    auto segmenter = Segmenter::load();
    auto network = stored_network_on_xnnpack();
    if (!segmenter || !network) {
        state.SkipWithError("the network could not be loaded");
        return;
    }
    const auto request = request_bytes();
    for (std::size_t i = 0; i < request.size(); ++i) network->input()[i] = request[i] / 255.0f;
    for (int i = 0; i < 5; ++i) {
        benchmark::DoNotOptimize(segmenter->segment(request));
        benchmark::DoNotOptimize(network->run());
    }
    std::vector<double> product, alone;
    for (auto _ : state) {
        product.push_back(time_ms([&] { benchmark::DoNotOptimize(segmenter->segment(request)); }));
        alone.push_back(time_ms([&] { benchmark::DoNotOptimize(network->run()); }));
    }
    const double p = median_ms(product), a = median_ms(alone);
    bench::report_ratio(state, "one mask on one thread", "the network run alone", p, a);
}
BENCHMARK(BM_SegmentMask)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::background
