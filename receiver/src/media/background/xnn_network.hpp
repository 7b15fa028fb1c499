#pragma once
// A built XNNPACK subgraph made runnable: the runtime with its planned memory,
// the weights it points at, and one input and one output buffer bound to it
// once, so that a run is only "fill the input, invoke, read the output" (with
// one pass that takes the output's pixels out of their blocks where the
// subgraph leaves them so). It runs on the calling thread (no thread pool) and
// belongs to one thread.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "media/background/xnn_graph.hpp"

struct xnn_runtime;

namespace quorvel::background {

class XnnNetwork {
public:
    static Result<XnnNetwork> create(XnnGraph graph);

    // Row-major input of the shape the graph was built for; fill it, then run.
    std::span<float> input() { return {input_.data(), input_count_}; }
    Result<void> run();
    std::span<const float> output() const { return {output_.data(), output_count_}; }
    const std::vector<std::size_t>& output_dims() const { return output_dims_; }

private:
    struct RuntimeDeleter {
        void operator()(xnn_runtime* runtime) const;
    };
    XnnNetwork() = default;
    void unblock();

    // Declared before runtime_ so that they outlive the runtime that points at them.
    XnnWeights weights_;
    std::vector<float> input_, output_;
    // The output as the subgraph writes it, when it leaves its pixels in blocks.
    std::vector<float> blocks_;
    std::unique_ptr<xnn_runtime, RuntimeDeleter> runtime_;
    std::size_t input_count_ = 0, output_count_ = 0;
    std::vector<std::size_t> output_dims_;
    std::size_t block_ = 1;
    std::vector<std::size_t> block_dims_;
};

}  // namespace quorvel::background
