#include "media/background/xnn_network.hpp"

#include <xnnpack.h>

namespace quorvel::background {
namespace {

std::size_t element_count(const std::vector<std::size_t>& dims) {
    std::size_t n = 1;
    for (std::size_t d : dims) n *= d;
    return n;
}

}  // namespace

void XnnNetwork::RuntimeDeleter::operator()(xnn_runtime* runtime) const { xnn_delete_runtime(runtime); }

Result<XnnNetwork> XnnNetwork::create(XnnGraph graph) {
    XnnNetwork network;
    // No thread pool: every operator runs on the caller's thread.
    xnn_runtime_t raw = nullptr;
    if (const auto s = xnn_create_runtime_v2(graph.subgraph.get(), nullptr, 0, &raw); s != xnn_status_success)
        return fail("XNNPACK could not plan the network: {}", xnn_status_text(s));
    network.runtime_.reset(raw);
    network.weights_ = std::move(graph.weights);
    network.input_count_ = element_count(graph.input_dims);
    network.output_count_ = element_count(graph.output_dims);
    network.output_dims_ = std::move(graph.output_dims);
    // XNNPACK may read up to XNN_EXTRA_BYTES past the end of its input.
    network.input_.assign(network.input_count_ + XNN_EXTRA_BYTES / sizeof(float), 0.0f);
    network.output_.assign(network.output_count_, 0.0f);
    float* written = network.output_.data();
    if (graph.output_block > 1) {
        network.block_ = graph.output_block;
        network.block_dims_ = std::move(graph.output_tensor_dims);
        network.blocks_.assign(element_count(network.block_dims_), 0.0f);
        written = network.blocks_.data();
    }
    const xnn_external_value bound[] = {{xnn_input_id, network.input_.data()}, {xnn_output_id, written}};
    if (const auto s = xnn_setup_runtime(raw, 2, bound); s != xnn_status_success)
        return fail("XNNPACK could not bind the network's input and output: {}", xnn_status_text(s));
    return network;
}

Result<void> XnnNetwork::run() {
    if (const auto s = xnn_invoke_runtime(runtime_.get()); s != xnn_status_success)
        return fail("XNNPACK could not run the network: {}", xnn_status_text(s));
    if (block_ > 1) unblock();
    return {};
}

void XnnNetwork::unblock() {
    // [N, H, W, (dy, dx, C)] to [N, H*k, W*k, C], one output row at a time.
    const std::size_t k = block_, n = block_dims_[0], h = block_dims_[1], w = block_dims_[2];
    const std::size_t c = block_dims_[3] / (k * k), run = k * c;  // a block row: k pixels of c channels
    const float* from = blocks_.data();
    float* to = output_.data();
    // Runs are a few floats long: the loop over the row's blocks is the inner one.
    for (std::size_t image = 0; image < n; ++image)
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t dy = 0; dy < k; ++dy, to += w * run) {
                const float* row = from + ((image * h + y) * w * k + dy) * run;
                for (std::size_t i = 0; i < run; ++i)
                    for (std::size_t x = 0; x < w; ++x) to[x * run + i] = row[x * k * run + i];
            }
}

}  // namespace quorvel::background
