/*
 * Reads a serialised ONNX model into plain structs that own their data, so the protobuf message
 * can be dropped when read_onnx returns. The bytes are parsed, passed through the ONNX checker and
 * then copied: the constants first, then the inputs, outputs and nodes. Parse errors, checker
 * exceptions and unusable constants come back as a failed Result.
 */
#include "media/background/onnx_graph.hpp"

#include <cstring>
#include <limits>

#include <onnx/checker.h>
#include <onnx/onnx_pb.h>

namespace quorvel::background {
namespace {

// Copies with memcpy because the string's bytes need not be aligned for T. The division rounds
// down, so 10 bytes read as float give 2 values.
template <typename T>
std::vector<T> from_raw(const std::string& raw) {
    std::vector<T> values(raw.size() / sizeof(T));
    if (!values.empty()) std::memcpy(values.data(), raw.data(), values.size() * sizeof(T));
    return values;
}

Result<OnnxTensor> read_tensor(const onnx::TensorProto& proto) {
    OnnxTensor tensor;
    tensor.type = proto.data_type();
    tensor.dims.assign(proto.dims().begin(), proto.dims().end());
    // Only the model's bytes are at hand here, so data kept outside them cannot be read.
    if (proto.data_location() == onnx::TensorProto_DataLocation_EXTERNAL)
        return fail("the constant '{}' keeps its data in another file", proto.name());
    const bool raw = proto.has_raw_data();
    // ONNX stores a tensor's numbers either as raw bytes or in a typed field. Element types
    // without a case keep their type and dims but leave both value vectors empty, which is not an
    // error here.
    switch (static_cast<OnnxType>(tensor.type)) {
    case OnnxType::Float:
        tensor.floats = raw ? from_raw<float>(proto.raw_data())
                            : std::vector<float>(proto.float_data().begin(), proto.float_data().end());
        if (tensor.floats.size() != tensor.count())
            return fail("the constant '{}' holds {} values for {} elements", proto.name(), tensor.floats.size(),
                        tensor.count());
        break;
    case OnnxType::Int64:
        tensor.ints = raw ? from_raw<std::int64_t>(proto.raw_data())
                          : std::vector<std::int64_t>(proto.int64_data().begin(), proto.int64_data().end());
        break;
    case OnnxType::Int32:
        if (raw) {
            // Widened to 64 bits, so that int32 and int64 constants share one vector.
            for (std::int32_t v : from_raw<std::int32_t>(proto.raw_data())) tensor.ints.push_back(v);
        } else {
            tensor.ints.assign(proto.int32_data().begin(), proto.int32_data().end());
        }
        break;
    }
    // The test for emptiness lets tensors of the types not read above pass.
    if (!tensor.ints.empty() && tensor.ints.size() != tensor.count())
        return fail("the constant '{}' holds {} values for {} elements", proto.name(), tensor.ints.size(),
                    tensor.count());
    return tensor;
}

OnnxAttribute read_attribute(const onnx::AttributeProto& proto) {
    OnnxAttribute a;
    switch (proto.type()) {
    case onnx::AttributeProto_AttributeType_INT:
        a.kind = OnnxAttribute::Kind::Int;
        a.i = proto.i();
        break;
    case onnx::AttributeProto_AttributeType_FLOAT:
        a.kind = OnnxAttribute::Kind::Float;
        a.f = proto.f();
        break;
    case onnx::AttributeProto_AttributeType_STRING:
        a.kind = OnnxAttribute::Kind::String;
        a.s = proto.s();
        break;
    case onnx::AttributeProto_AttributeType_INTS:
        a.kind = OnnxAttribute::Kind::Ints;
        a.ints.assign(proto.ints().begin(), proto.ints().end());
        break;
    case onnx::AttributeProto_AttributeType_FLOATS:
        a.kind = OnnxAttribute::Kind::Floats;
        a.floats.assign(proto.floats().begin(), proto.floats().end());
        break;
    // Other attribute types, such as tensors and subgraphs, stay Kind::Other without a value, so a
    // reader must look at the kind first.
    default:
        break;
    }
    return a;
}

OnnxValueInfo read_value_info(const onnx::ValueInfoProto& proto) {
    OnnxValueInfo info;
    info.name = proto.name();
    // A value that is not a tensor keeps only its name, with type 0 and no shape.
    if (!proto.type().has_tensor_type()) return info;
    const auto& tensor = proto.type().tensor_type();
    info.type = tensor.elem_type();
    info.has_shape = tensor.has_shape();
    // A symbolic or unset dimension becomes -1. An empty dims list means a scalar only when
    // has_shape is true.
    for (const auto& dim : tensor.shape().dim()) info.dims.push_back(dim.has_dim_value() ? dim.dim_value() : -1);
    return info;
}

}  // namespace

// The empty product is 1, which is right for a scalar; {2, 3, 4} gives 24, and a zero or negative
// dimension makes the count 0.
std::size_t OnnxTensor::count() const {
    std::size_t n = 1;
    for (std::int64_t d : dims) n *= d > 0 ? static_cast<std::size_t>(d) : 0;
    return n;
}

// The pointer leads into the node's own map, so it must not outlive the node; an absent attribute
// gives nullptr.
const OnnxAttribute* OnnxNode::attribute(const std::string& key) const {
    auto it = attributes.find(key);
    return it == attributes.end() ? nullptr : &it->second;
}

Result<OnnxGraph> read_onnx(std::span<const unsigned char> bytes) {
    // ParseFromArray takes its length as an int, so a larger size would not survive the cast
    // below.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return fail("the model is {} bytes, more than the reader takes", bytes.size());
    onnx::ModelProto model;
    if (!model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return fail(Error("the bytes are not an ONNX model", ErrorKind::InvalidData));
    // The checker reports a bad model by throwing; the exception is turned into an error here so
    // that callers deal with a Result alone.
    try {
        onnx::checker::check_model(model);
    } catch (const std::exception& e) {
        return fail(Error(e.what(), ErrorKind::InvalidData));
    }

    OnnxGraph graph;
    // The default operator set may be written as an empty domain or as "ai.onnx". Without either,
    // opset stays 0.
    for (const auto& opset : model.opset_import())
        if (opset.domain().empty() || opset.domain() == "ai.onnx") graph.opset = opset.version();
    const auto& proto = model.graph();
    for (const auto& init : proto.initializer()) {
        auto tensor = read_tensor(init);
        if (!tensor) return fail(tensor.error());
        graph.constants[init.name()] = std::move(*tensor);
    }
    // Models may list their initialisers among the inputs too. Those are left out, which is why
    // the constants must be read first.
    for (const auto& input : proto.input())
        if (!graph.constants.contains(input.name())) graph.inputs.push_back(read_value_info(input));
    for (const auto& output : proto.output()) graph.outputs.push_back(read_value_info(output));
    for (const auto& n : proto.node()) {
        OnnxNode node;
        node.op_type = n.op_type();
        // Both spellings of the default domain become the empty string, so later code has one to
        // compare with.
        node.domain = n.domain() == "ai.onnx" ? std::string() : n.domain();
        node.name = n.name();
        // Empty names are kept, because an operator tells its inputs apart by position.
        node.inputs.assign(n.input().begin(), n.input().end());
        node.outputs.assign(n.output().begin(), n.output().end());
        for (const auto& a : n.attribute()) node.attributes[a.name()] = read_attribute(a);
        graph.nodes.push_back(std::move(node));
    }
    return graph;
}

}  // namespace quorvel::background
