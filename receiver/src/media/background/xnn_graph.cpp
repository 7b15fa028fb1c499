/*
 * Translates an ONNX graph into an XNNPACK subgraph and refuses what it cannot express. Builder
 * walks the nodes in graph order and records tensors and XNNPACK calls under numbers of its own;
 * only at the end does build() drop those the output does not need and make the real calls. A
 * computed result is kept as a Value, which knows the order of its axes in memory, so a Transpose
 * costs nothing and differing layouts are settled by reshapes or refused. Some nodes absorb a
 * later one, which is then marked in folded_ and skipped.
 */
#include "media/background/xnn_graph.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>

#include <xnnpack.h>

namespace quorvel::background {

void XnnSubgraphDeleter::operator()(xnn_subgraph* subgraph) const { xnn_delete_subgraph(subgraph); }

const char* xnn_status_text(int status) {
    switch (status) {
    case xnn_status_success: return "success";
    case xnn_status_uninitialized: return "XNNPACK is not initialised";
    case xnn_status_invalid_parameter: return "invalid parameter";
    case xnn_status_invalid_state: return "invalid state";
    case xnn_status_unsupported_parameter: return "unsupported parameter";
    case xnn_status_unsupported_hardware: return "unsupported hardware";
    case xnn_status_out_of_memory: return "out of memory";
    default: return "unknown status";
    }
}

// Threads share one attempt: call_once makes the others wait until status is set. A failed start
// is remembered and reported to later callers, not tried again.
Result<void> initialise_xnnpack() {
    static std::once_flag once;
    static xnn_status status = xnn_status_uninitialized;
    // Never undone: XNNPACK's tables serve every later network of the process.
    std::call_once(once, [] { status = xnn_initialize(nullptr); });
    if (status != xnn_status_success) return fail("XNNPACK could not start: {}", xnn_status_text(status));
    return {};
}

namespace {

using Dims = std::vector<std::size_t>;
// Axis j of the XNNPACK tensor holds ONNX axis order[j].
using Order = std::vector<std::size_t>;

// As a bound of an operator's output range it means no clamping on that side.
constexpr float no_limit = std::numeric_limits<float>::infinity();
// For an ONNX tensor [N, C, H, W] memory holds N, H, W, C, the layout XNNPACK's two-dimensional
// operators work in. A tensor of shape [1, 3, 256, 256] lies as [1, 256, 256, 3].
const Order channels_last = {0, 2, 3, 1};

// An ONNX tensor computed by the subgraph: the tensor that holds it, its ONNX
// shape and the order of its axes in that tensor. With a block above 1 the
// tensor holds each block x block pixels as the channels of one pixel (as a
// depth-to-space reads them), and the order is that of the tensor the
// depth-to-space would make: element-wise operators and Transposes work on it
// as it is, any other reader makes the depth-to-space first, and at the
// output it is left to XnnNetwork.
struct Value {
    // An index into Builder::tensors_, not an XNNPACK id. With block 2 the tensor may lie as [1,
    // 128, 128, 4] while dims says [1, 1, 256, 256], so for a value in blocks the shape in memory
    // has to come from tensors_.
    std::uint32_t tensor = 0;
    Dims dims;
    Order order;
    std::size_t block = 1;
};

Order identity(std::size_t rank) {
    Order o(rank);
    std::iota(o.begin(), o.end(), std::size_t{0});
    return o;
}

// The shape in memory: dims [1, 16, 64, 32] in channels_last order give [1, 64, 32, 16].
Dims laid_out(const Dims& dims, const Order& order) {
    Dims p(order.size());
    for (std::size_t j = 0; j < order.size(); ++j) p[j] = dims[order[j]];
    return p;
}

// The ONNX axes longer than 1 in the order their elements lie in memory: two
// orders with the same sequence put the elements at the same places.
std::vector<std::size_t> memory_sequence(const Dims& dims, const Order& order) {
    // Axes of size 1 have no say in where elements lie. Shape [1, 16, 1, 1] yields {1} in identity
    // order and in channels_last alike, so a pooled result can change its layout by a reshape,
    // without moving data.
    std::vector<std::size_t> axes;
    for (std::size_t j : order)
        if (dims[j] != 1) axes.push_back(j);
    return axes;
}

// True when the elements lie in the sequence ONNX gives them, so that a reshape to another ONNX
// shape keeps that sequence. reshape() and the output of build() depend on it.
bool row_major(const Value& v) {
    const auto seq = memory_sequence(v.dims, v.order);
    return std::is_sorted(seq.begin(), seq.end());
}

std::size_t element_count(const Dims& dims) {
    std::size_t n = 1;
    for (std::size_t d : dims) n *= d;
    return n;
}

std::string shape_text(const Dims& dims) {
    std::string s = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) s += (i ? ", " : "") + std::to_string(dims[i]);
    return s + "]";
}

// The elements of a row-major tensor of `dims`, rearranged so that axis j of
// the result is axis order[j] of the source.
std::vector<float> permuted(const std::vector<float>& source, const Dims& dims, const Order& order) {
    const std::size_t rank = dims.size();
    std::vector<std::size_t> stride(rank, 1);
    // Steps in the source for each axis, the last axis being the fastest. For dims {2, 3} the
    // strides are {3, 1}; with order {1, 0} the result is 3 by 2, and its element 1, at index {0,
    // 1}, comes from offset 0 * 1 + 1 * 3 = 3.
    for (std::size_t i = rank; i-- > 1;) stride[i - 1] = stride[i] * dims[i];
    const Dims out_dims = laid_out(dims, order);
    std::vector<float> out(source.size());
    std::vector<std::size_t> index(rank, 0);
    for (std::size_t n = 0; n < out.size(); ++n) {
        std::size_t offset = 0;
        for (std::size_t j = 0; j < rank; ++j) offset += index[j] * stride[order[j]];
        out[n] = source[offset];
        // Counts the index up like an odometer: the last axis advances first, and one that reaches
        // its length returns to 0 and carries to the axis before it.
        for (std::size_t j = rank; j-- > 0;) {
            if (++index[j] < out_dims[j]) break;
            index[j] = 0;
        }
    }
    return out;
}

using NodeDefinition = std::function<xnn_status(xnn_subgraph_t, const std::vector<std::uint32_t>& ids)>;

// An XNNPACK call put off until build() knows which nodes matter. XNNPACK's ids do not exist while
// a node is being translated, so define captures tensor numbers and looks them up in the ids it is
// given.
struct RecordedNode {
    std::string where;     // the ONNX node it comes from
    std::string function;  // the XNNPACK call, for errors
    // inputs and output repeat the numbers that define captures, so that build() can follow them
    // when it looks for live nodes. A tensor missing here could be dropped while define still
    // reads it.
    std::vector<std::uint32_t> inputs;
    std::uint32_t output;
    NodeDefinition define;
};

struct TensorDefinition {
    // The shape as it lies in memory, not the ONNX shape.
    Dims dims;
    const float* data = nullptr;  // constant data, or none for a computed tensor
};

// Window of one spatial axis of a convolution.
struct Window {
    std::size_t kernel = 1, stride = 1, dilation = 1, pad_begin = 0, pad_end = 0;
    // The pixels a dilated kernel spans: kernel 3 with dilation 2 covers (3 - 1) * 2 + 1 = 5.
    std::size_t extent() const { return (kernel - 1) * dilation + 1; }
};

// Serves for one build: build() moves the weights out and leaves the other tables filled. The
// graph is held by reference and must outlive the Builder, which keeps pointers to its nodes.
class Builder {
public:
    explicit Builder(const OnnxGraph& graph) : graph_(graph) {}

    Result<XnnGraph> build(std::span<const std::size_t> input_dims);

private:
    // Errors and attributes of the node being translated.
    std::string where() const;
    template <typename... Args>
    std::unexpected<Error> refuse(fmt::format_string<Args...> text, Args&&... args) const {
        // where() names the current node, so node_ must already point at the node at fault.
        return fail(Error(where() + ": " + fmt::format(text, std::forward<Args>(args)...)));
    }
    std::int64_t int_attribute(const char* key, std::int64_t fallback) const;
    std::vector<std::int64_t> ints_attribute(const char* key) const;
    std::string string_attribute(const char* key, const char* fallback) const;

    // Inputs of the node being translated.
    bool has_input(std::size_t i) const;
    // Computed input i, its pixels out of their blocks.
    Result<Value> computed(std::size_t i);
    // The same as it is, in blocks or not.
    Result<Value> computed_as_is(std::size_t i) const;
    Result<const OnnxTensor*> constant(std::size_t i, bool required) const;
    Result<std::vector<std::int64_t>> ints_input(std::size_t i) const;

    std::uint32_t add_tensor(Dims dims, const float* data = nullptr);
    const float* keep(std::vector<float> data);
    std::uint32_t constant_tensor(Dims dims, std::vector<float> data);
    // One XNNPACK node: the tensors it reads and the one it writes.
    void add_node(std::string function, std::vector<std::uint32_t> inputs, std::uint32_t output, NodeDefinition define);
    Result<std::uint32_t> view(const Value& v, const Order& target);
    // The name the result is recorded under and its output range: a Relu that
    // alone reads the result is folded into an operator that has a range.
    struct Destination {
        std::string name;
        float min = -no_limit, max = no_limit;
    };
    Destination result_name(bool has_range);
    Result<void> record(const std::string& name, Value v);

    Result<void> translate(std::size_t index);
    Result<void> conv();
    // The node's convolution of x with the output range [lo, hi].
    Result<Value> convolve(const Value& x, float lo, float hi);
    // The node that alone reads the result, when no other node and no graph output does.
    std::optional<std::size_t> sole_reader() const;
    std::optional<std::size_t> pointwise_reader() const;
    Result<void> conv_transpose();
    Result<void> transpose();
    Result<void> reshape();
    Result<void> unary(const std::string& op);
    Result<void> binary(bool add);
    Result<void> global_average_pool();
    Result<void> reduce_mean();
    Result<void> resize();
    Result<std::vector<Window>> windows(const Value& x, const Dims& kernel, bool transposed, const Dims& out_pad);

    const OnnxGraph& graph_;
    // Null outside translation, when where() speaks of the whole network. binary() and resize()
    // move it on to a node they absorb, so that names, attributes and errors are from then on
    // those of that node.
    const OnnxNode* node_ = nullptr;
    std::size_t node_index_ = 0;
    std::map<std::string, Value> values_;
    // A node that reads one name twice is listed twice, so it does not count as a sole reader.
    std::map<std::string, std::vector<std::size_t>> readers_;  // node indices by tensor name
    std::set<std::string> graph_outputs_;
    std::set<std::size_t> folded_;  // Relu nodes folded into the operator before them
    // The index of an entry is the tensor number used in values_, nodes_ and views_.
    std::vector<TensorDefinition> tensors_;
    std::vector<RecordedNode> nodes_;
    // Reshapes made by view(), by source tensor and shape in memory, so that several readers share
    // one node.
    std::map<std::pair<std::uint32_t, Dims>, std::uint32_t> views_;
    XnnWeights weights_;
};

std::string Builder::where() const {
    if (!node_) return "the network";
    if (node_->name.empty()) return fmt::format("node {} ({})", node_index_, node_->op_type);
    return fmt::format("node '{}' ({})", node_->name, node_->op_type);
}

// An attribute of another kind counts as absent and yields the fallback. The two methods below do
// the same, with an empty list as the fallback for integers.
std::int64_t Builder::int_attribute(const char* key, std::int64_t fallback) const {
    const auto* a = node_->attribute(key);
    return a && a->kind == OnnxAttribute::Kind::Int ? a->i : fallback;
}

std::vector<std::int64_t> Builder::ints_attribute(const char* key) const {
    const auto* a = node_->attribute(key);
    return a && a->kind == OnnxAttribute::Kind::Ints ? a->ints : std::vector<std::int64_t>{};
}

std::string Builder::string_attribute(const char* key, const char* fallback) const {
    const auto* a = node_->attribute(key);
    return a && a->kind == OnnxAttribute::Kind::String ? a->s : std::string(fallback);
}

// ONNX marks an optional input that is left out by an empty name, so being within the list is not
// enough.
bool Builder::has_input(std::size_t i) const { return i < node_->inputs.size() && !node_->inputs[i].empty(); }

Result<Value> Builder::computed(std::size_t i) {
    auto v = computed_as_is(i);
    if (!v || v->block == 1) return v;
    // dims and order already describe the tensor after the depth-to-space, so they give its shape
    // directly: [1, 128, 128, 4] in blocks of 2 becomes [1, 256, 256, 1].
    const Dims dims = laid_out(v->dims, v->order);
    const std::uint32_t t = add_tensor(dims);
    add_node("xnn_define_depth_to_space", {v->tensor}, t, [in = v->tensor, t, block = v->block](xnn_subgraph_t s, const auto& ids) {
        return xnn_define_depth_to_space(s, ids[in], ids[t], static_cast<std::uint32_t>(block), 0);
    });
    Value out{t, v->dims, v->order};
    values_[node_->inputs[i]] = out;  // later readers use the same
    return out;
}

Result<Value> Builder::computed_as_is(std::size_t i) const {
    if (!has_input(i)) return refuse("input {} is missing", i);
    const std::string& name = node_->inputs[i];
    if (auto it = values_.find(name); it != values_.end()) return it->second;
    // Tells an input that the graph stores from one whose node comes later or not at all.
    if (graph_.constants.contains(name)) return refuse("input '{}' is a constant where a computed tensor is expected", name);
    return refuse("input '{}' is not computed before the node", name);
}

// A null pointer means an optional input that is left out, so callers that pass required as false
// test the pointer as well as the Result. An input that is given but not constant is refused even
// when it is optional.
Result<const OnnxTensor*> Builder::constant(std::size_t i, bool required) const {
    if (!has_input(i)) {
        if (required) return refuse("input {} is missing", i);
        return nullptr;
    }
    const std::string& name = node_->inputs[i];
    auto it = graph_.constants.find(name);
    if (it == graph_.constants.end()) return refuse("input '{}' must be a constant", name);
    return &it->second;
}

Result<std::vector<std::int64_t>> Builder::ints_input(std::size_t i) const {
    auto tensor = constant(i, true);
    if (!tensor) return fail(tensor.error());
    const int type = (*tensor)->type;
    if (type != int(OnnxType::Int64) && type != int(OnnxType::Int32))
        return refuse("input '{}' must hold integers", node_->inputs[i]);
    return (*tensor)->ints;
}

std::uint32_t Builder::add_tensor(Dims dims, const float* data) {
    tensors_.push_back({std::move(dims), data});
    return static_cast<std::uint32_t>(tensors_.size() - 1);
}

// The pointer goes into a TensorDefinition, and XNNPACK reads through it after the build. The
// buffer must therefore stay in place as long as the subgraph is used: weights_ keeps it, and
// build() hands weights_ over together with the subgraph.
const float* Builder::keep(std::vector<float> data) {
    // XNNPACK may read up to XNN_EXTRA_BYTES past the end of a tensor.
    data.resize(data.size() + XNN_EXTRA_BYTES / sizeof(float), 0.0f);
    weights_.push_back(std::move(data));
    return weights_.back().data();
}

std::uint32_t Builder::constant_tensor(Dims dims, std::vector<float> data) {
    return add_tensor(std::move(dims), keep(std::move(data)));
}

void Builder::add_node(std::string function, std::vector<std::uint32_t> inputs, std::uint32_t output,
                       NodeDefinition define) {
    // where() is taken now, because node_ has moved on by the time the XNNPACK call is made and
    // may fail.
    nodes_.push_back({where(), std::move(function), std::move(inputs), output, std::move(define)});
}

// Gives the tensor of v with its axes lying in the order target. This works only when no element
// has to move, and then takes at most a reshape: [1, 16, 1, 1] held in identity order and wanted
// in channels_last becomes [1, 1, 1, 16], its 16 floats in the same sequence. v must not be in
// blocks, since its dims would not match its tensor.
Result<std::uint32_t> Builder::view(const Value& v, const Order& target) {
    if (v.order == target) return v.tensor;
    if (memory_sequence(v.dims, v.order) != memory_sequence(v.dims, target))
        return refuse("its input would need its elements moved between axes, which is not supported");
    Dims want = laid_out(v.dims, target);
    // Orders that differ only in the places of size-1 axes can give the same shape, and then the
    // tensor serves as it is.
    if (want == laid_out(v.dims, v.order)) return v.tensor;
    auto key = std::make_pair(v.tensor, want);
    if (auto it = views_.find(key); it != views_.end()) return it->second;
    const std::uint32_t t = add_tensor(want);
    add_node("xnn_define_static_reshape", {v.tensor}, t, [want, in = v.tensor, t](xnn_subgraph_t s, const auto& ids) {
        return xnn_define_static_reshape(s, want.size(), want.data(), ids[in], ids[t], 0);
    });
    views_.emplace(std::move(key), t);
    return t;
}

// Decides whether the next node may be merged into this one. With a second reader, or when the
// result is a graph output, the result is still needed under its own name, and a merge would lose
// it.
std::optional<std::size_t> Builder::sole_reader() const {
    const std::string& y = node_->outputs.at(0);
    if (graph_outputs_.contains(y)) return std::nullopt;
    const auto it = readers_.find(y);
    if (it == readers_.end() || it->second.size() != 1) return std::nullopt;
    return it->second[0];
}

// The result must be recorded under the name returned here: a Relu marked in folded_ is never
// translated, so its output exists only if the caller records it. Operators whose XNNPACK call
// takes no output range pass has_range as false.
Builder::Destination Builder::result_name(bool has_range) {
    if (const auto r = has_range ? sole_reader() : std::nullopt) {
        const OnnxNode& reader = graph_.nodes[*r];
        if (reader.op_type == "Relu" && reader.domain.empty() && reader.outputs.size() == 1) {
            folded_.insert(*r);
            // For a Conv that writes y and a Relu that alone reads y and writes z, the Conv gets
            // the range from 0 up and is recorded as z; y is never recorded.
            return {reader.outputs[0], 0.0f, no_limit};
        }
    }
    return {node_->outputs.at(0)};
}

Result<void> Builder::record(const std::string& name, Value v) {
    if (v.dims.size() > XNN_MAX_TENSOR_DIMS) return refuse("its result has {} axes, more than {}", v.dims.size(), XNN_MAX_TENSOR_DIMS);
    // windows() and conv_transpose() take 1 off an unsigned length, which would wrap at 0, so an
    // empty result must not get into values_.
    if (std::find(v.dims.begin(), v.dims.end(), std::size_t{0}) != v.dims.end())
        return refuse("its result {} is empty", shape_text(v.dims));
    values_[name] = std::move(v);
    return {};
}

// Reads the attributes that Conv and ConvTranspose share; entry 0 is the vertical axis and entry 1
// the horizontal. Attributes left out mean stride 1, dilation 1 and no pads. x must have four
// axes, which both callers check first.
Result<std::vector<Window>> Builder::windows(const Value& x, const Dims& kernel, bool transposed, const Dims& out_pad) {
    const auto strides = ints_attribute("strides");
    const auto dilations = ints_attribute("dilations");
    const auto pads = ints_attribute("pads");
    const std::string auto_pad = string_attribute("auto_pad", "NOTSET");
    if ((!strides.empty() && strides.size() != 2) || (!dilations.empty() && dilations.size() != 2) ||
        (!pads.empty() && pads.size() != 4))
        return refuse("strides, dilations and pads must be given for two axes");
    std::vector<Window> w(2);
    for (std::size_t a = 0; a < 2; ++a) {
        const std::int64_t s = strides.empty() ? 1 : strides[a];
        const std::int64_t d = dilations.empty() ? 1 : dilations[a];
        if (s < 1 || d < 1) return refuse("strides and dilations must be positive");
        w[a].kernel = kernel[a];
        w[a].stride = static_cast<std::size_t>(s);
        w[a].dilation = static_cast<std::size_t>(d);
        const std::size_t in = x.dims[2 + a];
        if (auto_pad == "NOTSET") {
            // ONNX lists the pads at the start of both axes and then those at the end, {top, left,
            // bottom, right}, hence the index 2 + a.
            const std::int64_t begin = pads.empty() ? 0 : pads[a], end = pads.empty() ? 0 : pads[2 + a];
            if (begin < 0 || end < 0) return refuse("negative pads are not supported");
            w[a].pad_begin = static_cast<std::size_t>(begin);
            w[a].pad_end = static_cast<std::size_t>(end);
        } else if (auto_pad == "SAME_UPPER" || auto_pad == "SAME_LOWER") {
            // Conv: out = ceil(in / stride). ConvTranspose: out = in * stride.
            std::int64_t total = 0;
            if (transposed) {
                // What the operator makes beyond in * stride has to be cut off. An input of 4 with
                // stride 2 and kernel 3 makes 2 * 3 + 3 = 9 pixels where 8 are wanted, so the
                // total is 1.
                total = std::int64_t(w[a].stride * (in - 1) + out_pad[a] + w[a].extent()) - std::int64_t(in * w[a].stride);
            } else {
                // Adding stride - 1 rounds the division up. An input of 8 with stride 2 and kernel
                // 3 gives 4 outputs and a total of 3 * 2 + 3 - 8 = 1, which SAME_UPPER puts at the
                // end and SAME_LOWER at the start.
                const std::size_t out = (in + w[a].stride - 1) / w[a].stride;
                total = std::int64_t((out - 1) * w[a].stride + w[a].extent()) - std::int64_t(in);
            }
            // A stride above the kernel's extent can make the total negative: a Conv with input 8,
            // stride 2 and kernel 1 gets 3 * 2 + 1 - 8 = -1 and needs no pads.
            total = std::max<std::int64_t>(total, 0);
            const std::size_t small = static_cast<std::size_t>(total / 2), large = static_cast<std::size_t>(total) - small;
            const bool upper = auto_pad == "SAME_UPPER";
            w[a].pad_begin = upper ? small : large;
            w[a].pad_end = upper ? large : small;
        } else if (auto_pad != "VALID") {
            return refuse("auto_pad {} is not supported", auto_pad);
        }
    }
    return w;
}

Result<void> Builder::conv() {
    auto x = computed(0);
    if (!x) return fail(x.error());
    // Comes before convolve, because the range of a folded Relu becomes part of the convolution
    // node itself.
    const auto result = result_name(true);
    auto y = convolve(*x, result.min, result.max);
    if (!y) return fail(y.error());
    return record(result.name, std::move(*y));
}

// x is an argument so that resize() can convolve its own input with the weights of a Conv it
// absorbs. Weights, bias and attributes are read from node_, which must point at that Conv.
// Nothing is recorded here; naming the result is left to the caller.
Result<Value> Builder::convolve(const Value& x, float lo, float hi) {
    auto w = constant(1, true);
    if (!w) return fail(w.error());
    auto b = constant(2, false);
    if (!b) return fail(b.error());
    const OnnxTensor& weights = **w;
    if (x.dims.size() != 4 || weights.dims.size() != 4 || weights.type != int(OnnxType::Float))
        return refuse("only two-dimensional convolutions with float weights are supported");
    const std::size_t n = x.dims[0], c = x.dims[1], m = weights.dims[0], cg = weights.dims[1];
    const std::size_t kh = weights.dims[2], kw = weights.dims[3];
    const std::int64_t group = int_attribute("group", 1);
    // Each group reads cg input channels, so cg * group has to give c: with 32 channels and group
    // 32, weights of shape [32, 1, 3, 3] fit.
    if (group < 1 || c % group != 0 || m % group != 0 || cg * group != c)
        return refuse("weights {} and group {} do not fit an input of {} channels",
                      shape_text(Dims(weights.dims.begin(), weights.dims.end())), group, c);
    if (const auto k = ints_attribute("kernel_shape"); !k.empty() && (k.size() != 2 || k[0] != std::int64_t(kh) || k[1] != std::int64_t(kw)))
        return refuse("kernel_shape does not match the weights");
    // XNNPACK gets a bias in either case, zeros when the node has none.
    std::vector<float> bias(m, 0.0f);
    if (*b) {
        if ((*b)->type != int(OnnxType::Float) || (*b)->floats.size() != m) return refuse("the bias must hold {} floats", m);
        bias = (*b)->floats;
    }
    auto win = windows(x, {kh, kw}, false, {0, 0});
    if (!win) return fail(win.error());
    Dims out_dims{n, m, 0, 0};
    for (std::size_t a = 0; a < 2; ++a) {
        const Window& v = (*win)[a];
        const std::size_t padded = x.dims[2 + a] + v.pad_begin + v.pad_end;
        // Must precede the unsigned subtraction below. With input 256, pads 1 and 1, kernel 3 and
        // stride 2 the size is (258 - 3) / 2 + 1 = 128, the division rounding down.
        if (padded < v.extent()) return refuse("the kernel is larger than the padded input");
        out_dims[2 + a] = (padded - v.extent()) / v.stride + 1;
    }
    auto in = view(x, channels_last);
    if (!in) return fail(in.error());
    const std::uint32_t out = add_tensor(laid_out(out_dims, channels_last));
    const std::uint32_t bias_t = constant_tensor({m}, std::move(bias));
    const Window wy = (*win)[0], wx = (*win)[1];
    const std::size_t groups = static_cast<std::size_t>(group);
    // Every input channel has filters of its own. A single channel with group 1 is an ordinary
    // convolution and takes the other branch.
    if (cg == 1 && groups == c && groups > 1) {
        // Depthwise: [M, 1, kH, kW] becomes [1, kH, kW, M].
        const std::uint32_t filter = constant_tensor({1, kh, kw, m}, permuted(weights.floats, {m, 1, kh, kw}, {1, 2, 3, 0}));
        // Output channels per input channel: 16 outputs from 8 inputs give 2.
        const std::uint32_t multiplier = static_cast<std::uint32_t>(m / c);
        add_node("xnn_define_depthwise_convolution_2d", {*in, filter, bias_t}, out, [=, in = *in](xnn_subgraph_t s, const auto& ids) {
            // XNNPACK takes the pads clockwise, top, right, bottom, left, so the end of wx comes
            // before its begin. The other convolution calls keep the same order.
            return xnn_define_depthwise_convolution_2d(s, wy.pad_begin, wx.pad_end, wy.pad_end, wx.pad_begin, kh, kw,
                                                       wy.stride, wx.stride, wy.dilation, wx.dilation, multiplier, c,
                                                       lo, hi, ids[in], ids[filter], ids[bias_t], ids[out], 0);
        });
    } else {
        // [M, C/group, kH, kW] becomes [M, kH, kW, C/group].
        const std::uint32_t filter = constant_tensor({m, kh, kw, cg}, permuted(weights.floats, {m, cg, kh, kw}, channels_last));
        add_node("xnn_define_convolution_2d", {*in, filter, bias_t}, out, [=, in = *in](xnn_subgraph_t s, const auto& ids) {
            return xnn_define_convolution_2d(s, wy.pad_begin, wx.pad_end, wy.pad_end, wx.pad_begin, kh, kw, wy.stride,
                                             wx.stride, wy.dilation, wx.dilation, groups, cg, m / groups, lo, hi,
                                             ids[in], ids[filter], ids[bias_t], ids[out], 0);
        });
    }
    return Value{out, out_dims, channels_last};
}

Result<void> Builder::conv_transpose() {
    auto x = computed(0);
    if (!x) return fail(x.error());
    auto w = constant(1, true);
    if (!w) return fail(w.error());
    auto b = constant(2, false);
    if (!b) return fail(b.error());
    const OnnxTensor& weights = **w;
    if (x->dims.size() != 4 || weights.dims.size() != 4 || weights.type != int(OnnxType::Float))
        return refuse("only two-dimensional transposed convolutions with float weights are supported");
    // ONNX stores these weights as [C, M/group, kH, kW], with the input channels first, so dims[1]
    // counts the output channels of one group and m has to be multiplied out below.
    const std::size_t n = x->dims[0], c = x->dims[1], mg = weights.dims[1];
    const std::size_t kh = weights.dims[2], kw = weights.dims[3];
    const std::int64_t group = int_attribute("group", 1);
    if (group < 1 || weights.dims[0] != std::int64_t(c) || c % group != 0)
        return refuse("weights {} and group {} do not fit an input of {} channels",
                      shape_text(Dims(weights.dims.begin(), weights.dims.end())), group, c);
    if (const auto k = ints_attribute("kernel_shape"); !k.empty() && (k.size() != 2 || k[0] != std::int64_t(kh) || k[1] != std::int64_t(kw)))
        return refuse("kernel_shape does not match the weights");
    const std::size_t groups = static_cast<std::size_t>(group), gin = c / groups, m = mg * groups;
    std::vector<float> bias(m, 0.0f);
    if (*b) {
        if ((*b)->type != int(OnnxType::Float) || (*b)->floats.size() != m) return refuse("the bias must hold {} floats", m);
        bias = (*b)->floats;
    }
    Dims out_pad{0, 0};
    if (const auto op = ints_attribute("output_padding"); !op.empty()) {
        if (op.size() != 2 || op[0] < 0 || op[1] < 0) return refuse("output_padding must be given for two axes");
        out_pad = {static_cast<std::size_t>(op[0]), static_cast<std::size_t>(op[1])};
    }
    auto win = windows(*x, {kh, kw}, true, out_pad);
    if (!win) return fail(win.error());
    if (auto shape = ints_attribute("output_shape"); !shape.empty()) {
        // Pads follow from the asked size: the odd pixel goes at the start
        // unless auto_pad is SAME_UPPER.
        if (shape.size() != 2 && shape.size() != 4) return refuse("output_shape must be given for two axes");
        const bool upper = string_attribute("auto_pad", "NOTSET") == "SAME_UPPER";
        for (std::size_t a = 0; a < 2; ++a) {
            Window& v = (*win)[a];
            // These pads replace the ones windows() found. Input 4, stride 2 and kernel 4 make 2 *
            // 3 + 4 = 10 pixels; when 7 are asked for, 3 have to go, 2 at the start and 1 at the
            // end. The index counts from the back of shape, so that a batch and channel size in
            // front are passed over.
            const std::int64_t total = std::int64_t(v.stride * (x->dims[2 + a] - 1) + out_pad[a] + v.extent()) -
                                       shape[shape.size() - 2 + a];
            if (total < 0) return refuse("output_shape is larger than the operator makes");
            const std::size_t small = static_cast<std::size_t>(total / 2), large = static_cast<std::size_t>(total) - small;
            v.pad_begin = upper ? small : large;
            v.pad_end = upper ? large : small;
        }
    }
    Dims out_dims{n, m, 0, 0};
    for (std::size_t a = 0; a < 2; ++a) {
        const Window& v = (*win)[a];
        // The size before the pads are cut away. The comparison that follows keeps the unsigned
        // subtraction from wrapping and leaves at least one pixel.
        const std::size_t full = v.stride * (x->dims[2 + a] - 1) + out_pad[a] + v.extent();
        if (full <= v.pad_begin + v.pad_end) return refuse("the pads remove the whole output");
        out_dims[2 + a] = full - v.pad_begin - v.pad_end;
    }
    auto in = view(*x, channels_last);
    if (!in) return fail(in.error());
    const auto result = result_name(true);
    const float lo = result.min, hi = result.max;
    const Window wy = (*win)[0], wx = (*win)[1];
    // With the kernel as large as the stride and no dilation or pads, the blocks that neighbouring
    // input pixels make touch but never overlap, so nothing has to be summed across pixels. A 1x1
    // kernel with stride 1 passes too and gives block 1, which is a plain result.
    const bool blocks = groups == 1 && kh == kw && wy.stride == kh && wx.stride == kw && wy.dilation == 1 &&
                        wx.dilation == 1 && wy.pad_begin + wy.pad_end + wx.pad_begin + wx.pad_end == 0 &&
                        out_pad[0] + out_pad[1] == 0;
    if (blocks) {
        // Every input pixel makes its own k x k block of output pixels: a 1x1
        // convolution to k*k*M channels, whose channel (dy*k + dx)*M + o
        // belongs at offset (dy, dx) of the block; the result stays in blocks.
        const std::size_t k = kh, wide = k * k * m;
        std::vector<float> filter(wide * c), wide_bias(wide);
        for (std::size_t dy = 0; dy < k; ++dy)
            for (std::size_t dx = 0; dx < k; ++dx)
                for (std::size_t o = 0; o < m; ++o) {
                    // With k = 2 and m = 1, rows 0 to 3 are the offsets (0, 0), (0, 1), (1, 0) and
                    // (1, 1) of the block. The bias of output channel o is repeated for every
                    // place in the block.
                    const std::size_t row = (dy * k + dx) * m + o;
                    wide_bias[row] = bias[o];
                    for (std::size_t i = 0; i < c; ++i) filter[row * c + i] = weights.floats[((i * m + o) * k + dy) * k + dx];
                }
        const std::uint32_t filter_t = constant_tensor({wide, 1, 1, c}, std::move(filter));
        const std::uint32_t bias_t = constant_tensor({wide}, std::move(wide_bias));
        // Height and width stay those of the input: 128 x 128 pixels of 4 channels stand for 256 x
        // 256 pixels of one. The range acts on single elements, so it can be applied before they
        // are spread out.
        const std::uint32_t mid = add_tensor({n, x->dims[2], x->dims[3], wide});
        add_node("xnn_define_convolution_2d", {*in, filter_t, bias_t}, mid, [=, in = *in](xnn_subgraph_t s, const auto& ids) {
            return xnn_define_convolution_2d(s, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, c, wide, lo, hi, ids[in],
                                             ids[filter_t], ids[bias_t], ids[mid], 0);
        });
        // out_dims is the shape after the depth-to-space, while mid is the tensor before it; the
        // block k links the two. computed() makes the depth-to-space once a reader asks for it.
        return record(result.name, {mid, out_dims, channels_last, k});
    }
    // [C, M/group, kH, kW] becomes [M, kH, kW, C/group], group by group.
    std::vector<float> filter(m * kh * kw * gin);
    // With 2 groups, gin = 3 and mg = 4, output channel 5 is g = 1, o = 1, and it reads the
    // weights of input channels 3 to 5 at column 1.
    for (std::size_t g = 0; g < groups; ++g)
        for (std::size_t o = 0; o < mg; ++o)
            for (std::size_t y = 0; y < kh; ++y)
                for (std::size_t xx = 0; xx < kw; ++xx)
                    for (std::size_t i = 0; i < gin; ++i)
                        filter[(((g * mg + o) * kh + y) * kw + xx) * gin + i] =
                            weights.floats[(((g * gin + i) * mg + o) * kh + y) * kw + xx];
    const std::uint32_t filter_t = constant_tensor({m, kh, kw, gin}, std::move(filter));
    const std::uint32_t bias_t = constant_tensor({m}, std::move(bias));
    const auto adj_h = static_cast<std::uint32_t>(out_pad[0]), adj_w = static_cast<std::uint32_t>(out_pad[1]);
    const std::uint32_t out = add_tensor(laid_out(out_dims, channels_last));
    add_node("xnn_define_deconvolution_2d", {*in, filter_t, bias_t}, out, [=, in = *in](xnn_subgraph_t s, const auto& ids) {
        return xnn_define_deconvolution_2d(s, wy.pad_begin, wx.pad_end, wy.pad_end, wx.pad_begin, adj_h, adj_w, kh,
                                           kw, wy.stride, wx.stride, wy.dilation, wx.dilation, groups, gin, mg, lo,
                                           hi, ids[in], ids[filter_t], ids[bias_t], ids[out], 0);
    });
    return record(result.name, {out, out_dims, channels_last});
}

Result<void> Builder::transpose() {
    auto x = computed_as_is(0);
    if (!x) return fail(x.error());
    const std::size_t rank = x->dims.size();
    std::vector<std::int64_t> perm = ints_attribute("perm");
    // Without perm, ONNX reverses the axes.
    if (perm.empty())
        for (std::size_t i = rank; i-- > 0;) perm.push_back(static_cast<std::int64_t>(i));
    // The value rank marks a place not yet filled, which is how a repeated axis is caught.
    // Together with the range check this leaves only true permutations.
    std::vector<std::size_t> inverse(rank, rank);
    if (perm.size() != rank) return refuse("perm has {} axes for a tensor of {}", perm.size(), rank);
    for (std::size_t i = 0; i < rank; ++i) {
        if (perm[i] < 0 || perm[i] >= std::int64_t(rank) || inverse[perm[i]] != rank) return refuse("perm is not a permutation");
        inverse[perm[i]] = i;
    }
    // Output axis i is input axis perm[i]: only the record of the order changes.
    Value y{x->tensor, Dims(rank), Order(rank), x->block};
    for (std::size_t i = 0; i < rank; ++i) y.dims[i] = x->dims[perm[i]];
    // x->order[j] is an input axis, and inverse tells which output axis it became. An input [1,
    // 256, 256, 3] in identity order with perm {0, 3, 1, 2} has the inverse {0, 2, 3, 1}: the
    // result [1, 3, 256, 256] is in channels_last order, and a Conv can read the tensor untouched.
    for (std::size_t j = 0; j < rank; ++j) y.order[j] = inverse[x->order[j]];
    return record(node_->outputs.at(0), std::move(y));
}

Result<void> Builder::reshape() {
    auto x = computed(0);
    if (!x) return fail(x.error());
    auto shape = ints_input(1);
    if (!shape) return fail(shape.error());
    const bool allow_zero = int_attribute("allowzero", 0) != 0;
    Dims dims;
    // The product of the sizes that are settled, from which the -1 follows. Input [1, 16, 1, 1]
    // with shape {0, -1} copies the 1, so known is 1, and the 16 elements make the free axis 16.
    std::size_t known = 1;
    std::optional<std::size_t> free_axis;
    for (std::size_t i = 0; i < shape->size(); ++i) {
        const std::int64_t d = (*shape)[i];
        if (d == -1) {
            if (free_axis) return refuse("the shape has more than one -1");
            free_axis = i;
            dims.push_back(1);
        } else if (d == 0 && !allow_zero) {
            if (i >= x->dims.size()) return refuse("the shape copies an axis the input does not have");
            dims.push_back(x->dims[i]);
            known *= x->dims[i];
        } else if (d > 0) {
            dims.push_back(static_cast<std::size_t>(d));
            known *= dims.back();
        } else {
            return refuse("the shape {} is not supported", d);
        }
    }
    const std::size_t count = element_count(x->dims);
    if (free_axis) {
        if (known == 0 || count % known != 0) return refuse("the input of {} elements does not fit the shape", count);
        dims[*free_axis] = count / known;
    }
    if (element_count(dims) != count)
        return refuse("the input {} does not fit the shape {}", shape_text(x->dims), shape_text(dims));
    // A channels_last tensor with several pixels and several channels cannot simply be relabelled,
    // since ONNX takes the elements in the sequence of the ONNX shape.
    if (!row_major(*x)) return refuse("its input would need its elements moved between axes, which is not supported");
    Value y{x->tensor, dims, identity(dims.size())};
    // The shape in memory may already be the one asked for; then only the record changes and no
    // node is made.
    if (laid_out(x->dims, x->order) != dims) {
        y.tensor = add_tensor(dims);
        add_node("xnn_define_static_reshape", {x->tensor}, y.tensor, [dims, in = x->tensor, out = y.tensor](xnn_subgraph_t s, const auto& ids) {
            return xnn_define_static_reshape(s, dims.size(), dims.data(), ids[in], ids[out], 0);
        });
    }
    return record(node_->outputs.at(0), std::move(y));
}

Result<void> Builder::unary(const std::string& op) {
    auto x = computed_as_is(0);
    if (!x) return fail(x.error());
    // A Relu can absorb a Relu that follows it. The calls for HardSwish and Sigmoid take no range,
    // so a Relu after them stays a node of its own.
    const auto result = result_name(op == "Relu");
    // Elements are treated one by one, so the output copies the tensor's own shape in memory.
    // laid_out(x->dims, x->order) would be the wrong shape for a value in blocks.
    const std::uint32_t out = add_tensor(tensors_[x->tensor].dims);
    const std::uint32_t in = x->tensor;
    if (op == "Relu") {
        const float hi = result.max;
        add_node("xnn_define_clamp", {in}, out, [=](xnn_subgraph_t s, const auto& ids) {
            return xnn_define_clamp(s, 0.0f, hi, ids[in], ids[out], 0);
        });
    } else if (op == "HardSwish") {
        add_node("xnn_define_hardswish", {in}, out,
                 [=](xnn_subgraph_t s, const auto& ids) { return xnn_define_hardswish(s, ids[in], ids[out], 0); });
    } else {
        add_node("xnn_define_sigmoid", {in}, out,
                 [=](xnn_subgraph_t s, const auto& ids) { return xnn_define_sigmoid(s, ids[in], ids[out], 0); });
    }
    return record(result.name, {out, x->dims, x->order, x->block});
}

Result<void> Builder::binary(bool add) {
    // Operands are lined up at their last axes, as ONNX broadcasting does.
    struct Operand {
        std::optional<Value> value;
        const OnnxTensor* constant = nullptr;
        Dims dims;  // extended to the common rank
    };
    Operand ops[2];
    std::size_t rank = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        if (!has_input(i)) return refuse("input {} is missing", i);
        if (values_.contains(node_->inputs[i])) {
            // The name is in values_, so this cannot fail. It takes the operand out of its blocks,
            // because the two operands have to match place by place.
            auto v = computed(i);
            ops[i].value = *v;
            ops[i].dims = v->dims;
        } else {
            auto t = constant(i, true);
            if (!t) return refuse("input '{}' is not computed before the node", node_->inputs[i]);
            if ((*t)->type != int(OnnxType::Float)) return refuse("input '{}' must hold floats", node_->inputs[i]);
            ops[i].constant = *t;
            for (std::int64_t d : (*t)->dims) ops[i].dims.push_back(static_cast<std::size_t>(d));
        }
        rank = std::max(rank, ops[i].dims.size());
    }
    if (!ops[0].value && !ops[1].value) return refuse("both operands are constants");
    Dims out_dims(rank, 1);
    for (auto& o : ops) {
        // Missing axes are put in front: [16, 1, 1] beside a rank of 4 becomes [1, 16, 1, 1].
        o.dims.insert(o.dims.begin(), rank - o.dims.size(), 1);
        if (o.value) {
            // New leading axes of size 1 go first in memory too.
            const std::size_t extra = rank - o.value->dims.size();
            Order order = identity(extra);
            // The old axes move up by the number of new ones: order {1, 0} extended to rank 4
            // becomes {0, 1, 3, 2}.
            for (std::size_t j : o.value->order) order.push_back(j + extra);
            o.value = Value{o.value->tensor, o.dims, std::move(order)};
        }
    }
    for (std::size_t a = 0; a < rank; ++a) {
        const std::size_t d0 = ops[0].dims[a], d1 = ops[1].dims[a];
        if (d0 != d1 && d0 != 1 && d1 != 1)
            return refuse("operands {} and {} do not broadcast", shape_text(ops[0].dims), shape_text(ops[1].dims));
        out_dims[a] = std::max(d0, d1);
    }
    // Neither operand may be a constant or broadcast here, so that each can be pooled by itself
    // over the same picture.
    if (add && rank == 4 && ops[0].value && ops[1].value && ops[0].dims == out_dims && ops[1].dims == out_dims) {
        const auto pool = sole_reader();
        const OnnxNode* reader = pool ? &graph_.nodes[*pool] : nullptr;
        if (reader && reader->op_type == "GlobalAveragePool" && reader->domain.empty() && reader->outputs.size() == 1) {
            // The mean of a sum is the sum of the means: two pools, which only
            // read, and a sum of one value a channel replace a sum of whole
            // pictures that nothing but the pool reads.
            node_ = reader;
            node_index_ = *pool;
            // From here on the pool is the current node: result_name looks for a Relu after the
            // pool, the result takes the pool's name, and build() skips the pool when it gets
            // there.
            folded_.insert(*pool);
            const Dims pooled_dims{out_dims[0], out_dims[1], 1, 1};
            std::uint32_t pooled[2];
            for (std::size_t i = 0; i < 2; ++i) {
                auto in = view(*ops[i].value, channels_last);
                if (!in) return fail(in.error());
                pooled[i] = add_tensor(laid_out(pooled_dims, channels_last));
                // The two pools have no range, because a folded Relu applies to the sum. With
                // means of -2 and 5 the result has to be 3, while clamping each mean first would
                // give 5.
                add_node("xnn_define_global_average_pooling_2d", {*in}, pooled[i], [in = *in, p = pooled[i]](xnn_subgraph_t s, const auto& ids) {
                    return xnn_define_global_average_pooling_2d(s, -no_limit, no_limit, ids[in], ids[p], 0);
                });
            }
            const auto result = result_name(true);
            const std::uint32_t out = add_tensor(laid_out(pooled_dims, channels_last));
            const float lo = result.min, hi = result.max;
            add_node("xnn_define_add2", {pooled[0], pooled[1]}, out, [=, a = pooled[0], b = pooled[1]](xnn_subgraph_t s, const auto& ids) {
                return xnn_define_add2(s, lo, hi, ids[a], ids[b], ids[out], 0);
            });
            return record(result.name, {out, pooled_dims, channels_last});
        }
    }
    // The operand with the result's shape sets the order of both.
    const std::size_t lead = ops[0].value && (ops[0].dims == out_dims || !ops[1].value || ops[1].dims != out_dims) ? 0 : 1;
    const Order order = ops[lead].value->order;
    std::uint32_t in[2];
    for (std::size_t i = 0; i < 2; ++i) {
        if (ops[i].value) {
            auto t = view(*ops[i].value, order);
            if (!t) return fail(t.error());
            in[i] = *t;
        } else {
            // A constant fits any order, since its elements are rearranged here, once, while the
            // graph is built.
            in[i] = constant_tensor(laid_out(ops[i].dims, order), permuted(ops[i].constant->floats, ops[i].dims, order));
        }
    }
    const auto result = result_name(true);
    const std::uint32_t out = add_tensor(laid_out(out_dims, order));
    const float lo = result.min, hi = result.max;
    const std::uint32_t a = in[0], b = in[1];
    if (add)
        add_node("xnn_define_add2", {a, b}, out, [=](xnn_subgraph_t s, const auto& ids) {
            return xnn_define_add2(s, lo, hi, ids[a], ids[b], ids[out], 0);
        });
    else
        add_node("xnn_define_multiply2", {a, b}, out, [=](xnn_subgraph_t s, const auto& ids) {
            return xnn_define_multiply2(s, lo, hi, ids[a], ids[b], ids[out], 0);
        });
    return record(result.name, {out, out_dims, order});
}

Result<void> Builder::global_average_pool() {
    auto x = computed(0);
    if (!x) return fail(x.error());
    if (x->dims.size() != 4) return refuse("only two-dimensional pooling is supported");
    // Fails when the input lies in another order and has more than one axis that matters, for
    // XNNPACK averages the middle two axes in memory, whatever they mean in ONNX.
    auto in = view(*x, channels_last);
    if (!in) return fail(in.error());
    const auto result = result_name(true);
    const Dims out_dims{x->dims[0], x->dims[1], 1, 1};
    const std::uint32_t out = add_tensor(laid_out(out_dims, channels_last));
    const float lo = result.min, hi = result.max;
    add_node("xnn_define_global_average_pooling_2d", {*in}, out, [=, in = *in](xnn_subgraph_t s, const auto& ids) {
        return xnn_define_global_average_pooling_2d(s, lo, hi, ids[in], ids[out], 0);
    });
    return record(result.name, {out, out_dims, channels_last});
}

Result<void> Builder::reduce_mean() {
    auto x = computed(0);
    if (!x) return fail(x.error());
    const std::size_t rank = x->dims.size();
    std::vector<std::int64_t> axes = ints_attribute("axes");
    // Axes come as an attribute or, in newer operator sets, as input 1, which wins when both are
    // there.
    if (has_input(1)) {
        auto given = ints_input(1);
        if (!given) return fail(given.error());
        axes = *given;
    }
    if (axes.empty()) {
        if (int_attribute("noop_with_empty_axes", 0) != 0) return refuse("a mean over no axes is not supported");
        for (std::size_t i = 0; i < rank; ++i) axes.push_back(static_cast<std::int64_t>(i));
    }
    std::vector<bool> reduced(rank, false);
    for (std::int64_t a : axes) {
        // Negative axes count from the end: -1 of four axes is 3.
        if (a < 0) a += static_cast<std::int64_t>(rank);
        if (a < 0 || a >= std::int64_t(rank)) return refuse("axis {} is outside the input", a);
        reduced[a] = true;
    }
    // XNNPACK averages the middle two axes of a four-axis tensor: the axes
    // averaged must lie there, and whatever else lies there must be of size 1.
    bool fits = rank == 4;
    for (std::size_t j = 0; fits && j < rank; ++j) {
        const std::size_t axis = x->order[j];
        const bool middle = j == 1 || j == 2;
        // An axis of size 1 may count as averaged or not without changing a value. For axes {2, 3}
        // of a channels_last tensor, places 1 and 2 hold exactly those axes, and the check passes.
        if (x->dims[axis] != 1 && reduced[axis] != middle) fits = false;
    }
    if (!fits) return refuse("a mean over axes other than the two spatial ones is not supported");
    const auto result = result_name(true);
    Dims kept = x->dims;
    for (std::size_t i = 0; i < rank; ++i)
        if (reduced[i]) kept[i] = 1;
    const std::uint32_t pooled = add_tensor(laid_out(kept, x->order));
    const float lo = result.min, hi = result.max;
    // Reads the tensor without a view, because the check above has shown that the averaged axes
    // already lie in the middle.
    add_node("xnn_define_global_average_pooling_2d", {x->tensor}, pooled, [=, in = x->tensor](xnn_subgraph_t s, const auto& ids) {
        return xnn_define_global_average_pooling_2d(s, lo, hi, ids[in], ids[pooled], 0);
    });
    if (int_attribute("keepdims", 1) != 0) return record(result.name, {pooled, kept, x->order});
    // Without the averaged axes; they were all of size 1 in memory.
    Dims dims;
    // The new number of each axis that stays. [1, 16, 64, 64] averaged over axes 2 and 3 leaves
    // dims [1, 16], and the order {0, 2, 3, 1} shrinks to {0, 1}.
    std::vector<std::size_t> renumber(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        renumber[i] = dims.size();
        if (!reduced[i]) dims.push_back(x->dims[i]);
    }
    Order order;
    for (std::size_t axis : x->order)
        if (!reduced[axis]) order.push_back(renumber[axis]);
    // With every axis averaged one value is left, kept as shape [1] rather than as a tensor
    // without axes.
    if (dims.empty()) {
        dims = {1};
        order = {0};
    }
    const Dims physical = laid_out(dims, order);
    const std::uint32_t out = add_tensor(physical);
    add_node("xnn_define_static_reshape", {pooled}, out, [=](xnn_subgraph_t s, const auto& ids) {
        return xnn_define_static_reshape(s, physical.size(), physical.data(), ids[pooled], ids[out], 0);
    });
    return record(result.name, {out, dims, order});
}

Result<void> Builder::resize() {
    auto x = computed(0);
    if (!x) return fail(x.error());
    const std::size_t rank = x->dims.size();
    if (string_attribute("mode", "nearest") != "linear") return refuse("only mode linear is supported");
    if (int_attribute("antialias", 0) != 0 || node_->attribute("axes") ||
        string_attribute("keep_aspect_ratio_policy", "stretch") != "stretch")
        return refuse("antialias, axes and keep_aspect_ratio_policy are not supported");
    const bool opset10 = graph_.opset < 11;
    const std::string mode = opset10 ? "asymmetric" : string_attribute("coordinate_transformation_mode", "half_pixel");
    // Operator set 10 has the scales at input 1; later ones have them at input 2 and sizes at
    // input 3. The older form has no attribute for the coordinate mapping, which is why its mode
    // is fixed above.
    const std::size_t scales_at = opset10 ? 1 : 2, sizes_at = 3;
    Dims out_dims(rank);
    auto scales = constant(scales_at, false);
    if (!scales) return fail(scales.error());
    // When sizes is given it settles the output shape, and the values of the scales are left
    // unread.
    if (!opset10 && has_input(sizes_at)) {
        auto sizes = ints_input(sizes_at);
        if (!sizes) return fail(sizes.error());
        if (sizes->size() != rank) return refuse("sizes has {} values for {} axes", sizes->size(), rank);
        for (std::size_t i = 0; i < rank; ++i) {
            if ((*sizes)[i] < 1) return refuse("sizes must be positive");
            out_dims[i] = static_cast<std::size_t>((*sizes)[i]);
        }
    } else {
        if (!*scales || (*scales)->type != int(OnnxType::Float) || (*scales)->floats.size() != rank)
            return refuse("scales must hold one float per axis");
        for (std::size_t i = 0; i < rank; ++i) {
            // XNNPACK maps coordinates by the ratio of the sizes; ONNX by the
            // scale. They agree when the scale gives a whole number of pixels.
            const double exact = double(x->dims[i]) * double((*scales)->floats[i]);
            // A scale of 0.3 on 10 pixels is refused: the float nearest to 0.3 is slightly larger,
            // and the exact product in double is just above 3. Scale 2 on 64 gives 128 and passes.
            if (exact < 1 || exact != std::floor(exact))
                return refuse("scale {} does not give a whole number of pixels", (*scales)->floats[i]);
            out_dims[i] = static_cast<std::size_t>(exact);
        }
    }
    bool fits = rank == 4;
    // XNNPACK resizes places 1 and 2 in memory, so the axes lying at places 0 and 3 must keep
    // their size.
    for (std::size_t j = 0; fits && j < rank; ++j)
        if (j != 1 && j != 2 && out_dims[x->order[j]] != x->dims[x->order[j]]) fits = false;
    if (!fits) return refuse("only the two spatial axes of a four-axis tensor can be resized");
    std::uint32_t flags = 0;
    const Dims physical = laid_out(out_dims, x->order);
    if (mode == "align_corners") {
        // This mapping divides by the output length less 1, which is 0 for a single pixel.
        if (physical[1] < 2 || physical[2] < 2) return refuse("align_corners needs at least two output pixels");
        flags = XNN_FLAG_ALIGN_CORNERS;
    } else if (mode == "asymmetric") {
        flags = XNN_FLAG_TENSORFLOW_LEGACY_MODE;
    } else if (mode == "pytorch_half_pixel") {
        // Differs from half_pixel only for an output length of 1, so beyond that the flags can
        // stay 0, XNNPACK's half-pixel mapping.
        if (physical[1] < 2 || physical[2] < 2) return refuse("pytorch_half_pixel needs at least two output pixels");
    } else if (mode != "half_pixel") {
        return refuse("coordinate_transformation_mode {} is not supported", mode);
    }
    // The swap pays only when the resize adds pixels: from 32 x 32 to 64 x 64 the convolution then
    // runs on 1024 pixels instead of 4096.
    if (const auto reader = pointwise_reader(); reader && out_dims[2] * out_dims[3] > x->dims[2] * x->dims[3]) {
        // A 1x1 convolution and a linear resize commute (the resize's weights
        // at an output pixel sum to 1, so the bias passes unchanged): the
        // convolution runs first, on fewer pixels, and the resize then moves
        // no more channels than it would have. An activation after the
        // convolution stays a node of its own, after the resize.
        node_ = &graph_.nodes[*reader];
        node_index_ = *reader;
        folded_.insert(*reader);
        // No range is passed, because clamping before an interpolation gives other values than
        // clamping after it. Halfway between -2 and 4 lies 1, but with the -2 clamped to 0 first
        // it would be 2.
        x = convolve(*x, -no_limit, no_limit);
        if (!x) return fail(x.error());
        out_dims[1] = x->dims[1];
    }
    // Laid out afresh, since x may now be the convolution's result, with its own order and number
    // of channels. The flags chosen above still hold, because the output height and width have not
    // changed.
    const Dims resized = laid_out(out_dims, x->order);
    const std::uint32_t out = add_tensor(resized);
    add_node("xnn_define_static_resize_bilinear_2d", {x->tensor}, out, [=, in = x->tensor](xnn_subgraph_t s, const auto& ids) {
        return xnn_define_static_resize_bilinear_2d(s, resized[1], resized[2], ids[in], ids[out], flags);
    });
    // node_ is the absorbed Conv if there was one, so the result takes the Conv's name, and
    // otherwise that of the Resize.
    return record(node_->outputs.at(0), {out, out_dims, x->order});
}

std::optional<std::size_t> Builder::pointwise_reader() const {
    const auto r = sole_reader();
    if (!r) return std::nullopt;
    const OnnxNode& conv = graph_.nodes[*r];
    // The resized tensor has to be the Conv's data input. If the Conv read it as weights or bias,
    // the two operators could not change places.
    if (conv.op_type != "Conv" || !conv.domain.empty() || conv.inputs.size() < 2 ||
        conv.inputs[0] != node_->outputs.at(0) || conv.outputs.size() != 1)
        return std::nullopt;
    const auto w = graph_.constants.find(conv.inputs[1]);
    // A convolution with more output than input channels is left where it is, since the resize
    // would then carry more: 64 channels to 16 qualifies, 16 to 64 does not.
    if (w == graph_.constants.end() || w->second.type != int(OnnxType::Float) || w->second.dims.size() != 4 ||
        w->second.dims[2] != 1 || w->second.dims[3] != 1 || w->second.dims[0] > w->second.dims[1])
        return std::nullopt;
    // An attribute left out has its ONNX default, which is the value asked for in each call below.
    // Dilations need no check, as a kernel of 1 spans one pixel at any dilation.
    auto all = [&](const char* key, std::int64_t value) {
        const OnnxAttribute* a = conv.attribute(key);
        if (!a) return true;
        if (a->kind == OnnxAttribute::Kind::Int) return a->i == value;
        return a->kind == OnnxAttribute::Kind::Ints &&
               std::all_of(a->ints.begin(), a->ints.end(), [&](std::int64_t v) { return v == value; });
    };
    // With stride 1 a 1x1 kernel needs no padding whatever auto_pad says.
    if (!all("group", 1) || !all("strides", 1) || !all("pads", 0)) return std::nullopt;
    return *r;
}

Result<void> Builder::translate(std::size_t index) {
    // Set before the first check, so that a refusal names this node and the attribute readers look
    // at it.
    node_ = &graph_.nodes[index];
    node_index_ = index;
    const std::string& op = node_->op_type;
    if (!node_->domain.empty()) return refuse("operators of the domain '{}' are not supported", node_->domain);
    if (node_->outputs.size() != 1 || node_->outputs[0].empty()) return refuse("only operators with one output are supported");
    if (op == "Conv") return conv();
    if (op == "ConvTranspose") return conv_transpose();
    if (op == "Transpose") return transpose();
    if (op == "Reshape") return reshape();
    if (op == "Relu" || op == "HardSwish" || op == "Sigmoid") return unary(op);
    if (op == "Add" || op == "Mul") return binary(op == "Add");
    if (op == "GlobalAveragePool") return global_average_pool();
    if (op == "ReduceMean") return reduce_mean();
    if (op == "Resize") return resize();
    return refuse("the operator is not supported");
}

Result<XnnGraph> Builder::build(std::span<const std::size_t> input_dims) {
    if (graph_.inputs.empty() || graph_.outputs.empty()) return fail("the network has no input or no output");
    // Filled before any node is translated, because sole_reader() looks ahead to nodes not yet
    // reached.
    for (std::size_t i = 0; i < graph_.nodes.size(); ++i)
        for (const std::string& name : graph_.nodes[i].inputs)
            if (!name.empty()) readers_[name].push_back(i);
    for (const auto& out : graph_.outputs) graph_outputs_.insert(out.name);

    const Dims in_dims(input_dims.begin(), input_dims.end());
    const std::uint32_t input = add_tensor(in_dims);
    // input_dims is the ONNX shape of the graph's first input, and the data lies in memory in that
    // same order. A Transpose in the graph can turn it into channels_last without work.
    values_[graph_.inputs[0].name] = Value{input, in_dims, identity(in_dims.size())};
    for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
        // The node that absorbed it has already recorded its result. Translating it as well would
        // fail, since the result it reads was never recorded.
        if (folded_.contains(i)) continue;
        auto done = translate(i);
        if (!done) return fail(done.error());
    }
    node_ = nullptr;

    const OnnxValueInfo& info = graph_.outputs[0];
    // Type 0 is ONNX's undefined type, so an output that declares none is accepted.
    if (info.type != 0 && info.type != int(OnnxType::Float)) return fail("the network's output 0 is not 32-bit float");
    auto it = values_.find(info.name);
    if (it == values_.end()) return fail("the network's output 0 '{}' is not computed by its nodes", info.name);
    const Value& result = it->second;
    if (!row_major(result))
        return fail("the network's output 0 would need its elements moved between axes, which is not supported");
    std::uint32_t output = result.tensor;
    // Happens when the nodes only relabel the input, as a Transpose that moves nothing but axes of
    // size 1 does. The reshape then serves as a copy with a number of its own.
    if (output == input || tensors_[output].data) {
        // The output must be a tensor of its own.
        const Dims dims = tensors_[output].dims;
        output = add_tensor(dims);
        add_node("xnn_define_static_reshape", {result.tensor}, output, [dims, in = result.tensor, output](xnn_subgraph_t s, const auto& ids) {
            return xnn_define_static_reshape(s, dims.size(), dims.data(), ids[in], ids[output], 0);
        });
    }

    // Only what the output depends on: XNNPACK plans no memory for a result
    // that nothing reads, so a dead branch must not reach it.
    std::vector<bool> live_tensor(tensors_.size(), false), live_node(nodes_.size(), false);
    // The input is marked as well, so that it is defined even when nothing the output needs reads
    // it.
    live_tensor[output] = live_tensor[input] = true;
    // One pass backwards is enough: a node is recorded after those that write its inputs, so all
    // readers of a tensor have been seen when its writer is reached.
    for (std::size_t k = nodes_.size(); k-- > 0;) {
        if (!live_tensor[nodes_[k].output]) continue;
        live_node[k] = true;
        for (std::uint32_t t : nodes_[k].inputs) live_tensor[t] = true;
    }

    auto ready = initialise_xnnpack();
    if (!ready) return fail(ready.error());
    xnn_subgraph_t raw = nullptr;
    // The 2 reserves the external ids, one for the input and one for the output.
    if (const auto s = xnn_create_subgraph(2, 0, &raw); s != xnn_status_success)
        return fail("XNNPACK could not create a subgraph: {}", xnn_status_text(s));
    XnnGraph built;
    // Owned from here on, so that every failure below frees the subgraph.
    built.subgraph.reset(raw);
    // Maps tensor numbers to XNNPACK ids. Dropped tensors keep the invalid id, which no live node
    // looks up, since marking a node live marks its inputs too.
    std::vector<std::uint32_t> ids(tensors_.size(), XNN_INVALID_VALUE_ID);
    for (std::size_t t = 0; t < tensors_.size(); ++t) {
        if (!live_tensor[t]) continue;
        std::uint32_t external = XNN_INVALID_VALUE_ID, flags = 0;
        if (t == input) {
            external = xnn_input_id;
            flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
        } else if (t == output) {
            external = xnn_output_id;
            flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
        }
        const Dims& dims = tensors_[t].dims;
        if (const auto s = xnn_define_tensor_value(raw, xnn_datatype_fp32, dims.size(), dims.data(), tensors_[t].data,
                                                   external, flags, &ids[t]);
            s != xnn_status_success)
            return fail("XNNPACK refused a tensor {}: {}", shape_text(dims), xnn_status_text(s));
    }
    // Runs after all live tensors are defined, because each call names its tensors by the ids
    // filled in above. The nodes keep the order in which they were recorded, writers before
    // readers.
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
        if (!live_node[k]) continue;
        const RecordedNode& n = nodes_[k];
        if (const auto s = n.define(raw, ids); s != xnn_status_success)
            return fail("{}: {} failed: {}", n.where, n.function, xnn_status_text(s));
    }
    // The subgraph points into these buffers, so they have to travel with it.
    built.weights = std::move(weights_);
    built.input_dims = in_dims;
    built.output_dims = result.dims;
    // Above 1, the output tensor still holds its pixels in blocks, and whoever reads it has to
    // spread them: output_dims is the ONNX shape after that step, output_tensor_dims the shape in
    // memory before it.
    built.output_block = result.block;
    built.output_tensor_dims = tensors_[output].dims;
    return built;
}

}  // namespace

Result<XnnGraph> build_xnn_graph(const OnnxGraph& graph, std::span<const std::size_t> input_dims) {
    return Builder(graph).build(input_dims);
}

}  // namespace quorvel::background
