#pragma once
// A network read from ONNX bytes, as plain values: the nodes in file order with
// their attributes, the constant tensors (initialisers) with their numbers, and
// the graph's inputs and outputs with their declared types and shapes. Reading
// runs the ONNX checker first, so what the builder sees is a well-formed model;
// nothing here knows which operators can run. Keeping the protobuf classes
// behind this file lets the builder and its tests work on simple structs.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quorvel::background {

// ONNX element types the builder looks at (the TensorProto numbering).
enum class OnnxType : int { Float = 1, Int32 = 6, Int64 = 7 };

struct OnnxTensor {
    int type = 0;                    // TensorProto element type
    std::vector<std::int64_t> dims;  // empty for a scalar
    std::vector<float> floats;       // the values of a float tensor
    std::vector<std::int64_t> ints;  // the values of an int32 or int64 tensor

    std::size_t count() const;  // number of elements by the dims
};

struct OnnxAttribute {
    enum class Kind { Int, Float, String, Ints, Floats, Other };
    Kind kind = Kind::Other;
    std::int64_t i = 0;
    float f = 0;
    std::string s;
    std::vector<std::int64_t> ints;
    std::vector<float> floats;
};

struct OnnxNode {
    std::string op_type;
    std::string domain;  // empty for the default operator set
    std::string name;
    std::vector<std::string> inputs;  // "" marks an omitted optional input
    std::vector<std::string> outputs;
    std::map<std::string, OnnxAttribute> attributes;

    const OnnxAttribute* attribute(const std::string& key) const;
};

struct OnnxValueInfo {
    std::string name;
    int type = 0;                    // 0 when not declared
    std::vector<std::int64_t> dims;  // -1 for a dimension without a fixed size
    bool has_shape = false;
};

struct OnnxGraph {
    std::int64_t opset = 0;  // version of the default operator set
    std::vector<OnnxNode> nodes;
    std::map<std::string, OnnxTensor> constants;  // initialisers by name
    std::vector<OnnxValueInfo> inputs;            // graph inputs that are not initialisers
    std::vector<OnnxValueInfo> outputs;
};

// Parses and checks a serialised ModelProto.
Result<OnnxGraph> read_onnx(std::span<const unsigned char> bytes);

}  // namespace quorvel::background
