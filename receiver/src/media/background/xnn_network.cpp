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
    const xnn_external_value bound[] = {{xnn_input_id, network.input_.data()}, {xnn_output_id, network.output_.data()}};
    if (const auto s = xnn_setup_runtime(raw, 2, bound); s != xnn_status_success)
        return fail("XNNPACK could not bind the network's input and output: {}", xnn_status_text(s));
    return network;
}

Result<void> XnnNetwork::run() {
    if (const auto s = xnn_invoke_runtime(runtime_.get()); s != xnn_status_success)
        return fail("XNNPACK could not run the network: {}", xnn_status_text(s));
    return {};
}

}  // namespace quorvel::background
