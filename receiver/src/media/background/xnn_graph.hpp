#pragma once
// The XNNPACK subgraph built from a read ONNX network for one fixed input
// shape. The builder walks the nodes in file order and keeps, for every ONNX
// tensor, its shape and the order in which its axes lie in the XNNPACK tensor
// that holds it. XNNPACK's spatial operators take channels last while ONNX
// networks are mostly channels first, so a Transpose only changes that record
// and moves no data, and an operator that needs another order gets a view of
// the tensor, which is free, or a plain copy when the orders differ only in
// axes of size 1. What would need elements moved between axes, and every
// operator outside Conv, ConvTranspose, Transpose, Reshape, Relu, HardSwish,
// Sigmoid, Mul, Add, GlobalAveragePool, ReduceMean and Resize (linear), is
// refused with the node it concerns. A Relu that alone reads the result of an
// operator with an output range becomes that range; a square ConvTranspose
// whose stride equals its kernel runs as a 1x1 convolution and a
// depth-to-space, made only where a reader other than Relu, HardSwish,
// Sigmoid or Transpose needs the pixels (at the output, XnnNetwork makes it);
// a linear Resize that enlarges and alone feeds a 1x1 convolution to no more
// channels runs after that convolution instead of before it; a sum that only
// a GlobalAveragePool reads becomes the sum of the two operands' means.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "media/background/onnx_graph.hpp"

struct xnn_subgraph;

namespace quorvel::background {

struct XnnSubgraphDeleter {
    void operator()(xnn_subgraph* subgraph) const;
};
using XnnSubgraph = std::unique_ptr<xnn_subgraph, XnnSubgraphDeleter>;

// Constant data the XNNPACK objects point at: it must outlive them.
using XnnWeights = std::vector<std::vector<float>>;

// The external value ids of the subgraph's one input and one output.
inline constexpr std::uint32_t xnn_input_id = 0;
inline constexpr std::uint32_t xnn_output_id = 1;

struct XnnGraph {
    XnnSubgraph subgraph;
    XnnWeights weights;
    std::vector<std::size_t> input_dims;   // row-major, as the ONNX input
    std::vector<std::size_t> output_dims;  // row-major, as the ONNX output 0
    // Above 1, the subgraph's output [N, H, W, block*block*C] holds each block
    // x block pixels of [N, H*block, W*block, C] as the channels of one pixel,
    // channel (dy*block + dx)*C + c at offset (dy, dx): a depth-to-space left to
    // the caller, whose one pass costs a fraction of XNNPACK's copies of a few
    // floats at a time.
    std::size_t output_block = 1;
    std::vector<std::size_t> output_tensor_dims;  // as the subgraph writes it
};

// Prepares XNNPACK for this process (once; later calls return the first result).
Result<void> initialise_xnnpack();

// A text for an XNNPACK status code.
const char* xnn_status_text(int status);

// Builds the subgraph that computes output 0 of `graph` from input 0 of the given shape.
Result<XnnGraph> build_xnn_graph(const OnnxGraph& graph, std::span<const std::size_t> input_dims);

}  // namespace quorvel::background
