/*
 * Turns ONNX bytes into a runnable network and 256 x 144 RGB pictures into person probabilities.
 * Loading passes the bytes through read_onnx, the input check, build_xnn_graph and
 * XnnNetwork::create in that order, and the first failure ends it with an error.
 * Segmenter::segment writes into the network's input, runs it and reads its output, so calls on
 * one Segmenter must not overlap.
 */
#include "media/background/model.hpp"

#include <algorithm>

#include "media/background/onnx_graph.hpp"
#include "media/background/xnn_network.hpp"

namespace quorvel::background {
namespace {

// Batch, height, width, channels: the height comes before the width, and the product is
// segmenter_input_bytes.
constexpr std::size_t input_dims[] = {1, 144, 256, 3};

// An axis without a fixed size is stored as -1 and printed as "?", so {-1, 144, 256, 3} gives "[?,
// 144, 256, 3]".
std::string dims_text(const std::vector<std::int64_t>& dims) {
    std::string s = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) s += (i ? ", " : "") + (dims[i] < 0 ? "?" : std::to_string(dims[i]));
    return s + "]";
}

// Input 0 must take f32 [1, 144, 256, 3]; axes without a fixed size are fixed to it.
Result<void> check_input(const OnnxGraph& graph) {
    if (graph.inputs.size() != 1) return fail("the network has {} inputs, expected 1", graph.inputs.size());
    const OnnxValueInfo& input = graph.inputs[0];
    if (input.type != 0 && input.type != int(OnnxType::Float)) return fail("the network's input 0 is not 32-bit float");
    // A missing shape is accepted because build_xnn_graph is given input_dims in any case.
    if (!input.has_shape) return {};
    // The rank is compared first, so the loop cannot index past input_dims.
    bool fits = input.dims.size() == std::size(input_dims);
    for (std::size_t i = 0; fits && i < input.dims.size(); ++i)
        fits = input.dims[i] < 0 || std::size_t(input.dims[i]) == input_dims[i];
    if (!fits) return fail("the network's input 0 has the shape {}, which does not take [1, 144, 256, 3]", dims_text(input.dims));
    return {};
}

// Fixed counts and unaliased pointers let the compiler vectorise both loops.
void to_unit_floats(const std::uint8_t* __restrict bytes, float* __restrict out) {
    for (std::size_t i = 0; i < segmenter_input_bytes; ++i) out[i] = static_cast<float>(bytes[i]) / 255.0f;
}

// NaN becomes 0: it fails the comparison inside max.
void to_probabilities(const float* __restrict values, float* __restrict out) {
    // The argument order matters: std::max returns its first argument when the comparison is
    // false, so 0.0f must come first. 1.7 becomes 1 and -0.2 becomes 0.
    for (std::size_t i = 0; i < segmenter_output_values; ++i) out[i] = std::min(1.0f, std::max(0.0f, values[i]));
}

}  // namespace

struct Segmenter::Plan {
    XnnNetwork network;
};

Segmenter::Segmenter(std::unique_ptr<Plan> plan) : plan_(std::move(plan)) {}
// Defaulted here and not in the header, because deleting a Plan through unique_ptr needs its
// complete type.
Segmenter::Segmenter(Segmenter&&) noexcept = default;
Segmenter& Segmenter::operator=(Segmenter&&) noexcept = default;
Segmenter::~Segmenter() = default;

Result<Segmenter> Segmenter::load() { return load_from(stored_network()); }

Result<Segmenter> Segmenter::load_from(std::span<const unsigned char> onnx) {
    auto graph = read_onnx(onnx);
    if (!graph) return fail(graph.error().wrap("reading the segmentation model"));
    if (auto fixed = check_input(*graph); !fixed) return fail(fixed.error());
    auto built = build_xnn_graph(*graph, input_dims);
    if (!built) return fail(built.error().wrap("optimising the segmentation model"));
    // One thread: the model runs beside the decoder and the compositing, and a
    // mask every few frames is enough.
    auto network = XnnNetwork::create(std::move(*built));
    if (!network) return fail(network.error());
    return Segmenter(std::make_unique<Plan>(Plan{std::move(*network)}));
}

Result<std::vector<float>> Segmenter::segment(std::span<const std::uint8_t> rgb) {
    // to_unit_floats reads a fixed count without looking at the span, so a shorter input must be
    // stopped here.
    if (rgb.size() != segmenter_input_bytes)
        return fail("segmenter input is {} bytes, expected {}", rgb.size(), segmenter_input_bytes);
    XnnNetwork& network = plan_->network;
    to_unit_floats(rgb.data(), network.input().data());
    if (auto ran = network.run(); !ran) return fail(ran.error());
    const std::span<const float> out = network.output();
    if (out.size() != segmenter_output_values)
        return fail("segmenter output has {} values, expected {}", out.size(), segmenter_output_values);
    std::vector<float> probabilities(segmenter_output_values);
    to_probabilities(out.data(), probabilities.data());
    return probabilities;
}

}  // namespace quorvel::background
