#!/usr/bin/python3
"""Checks the committed segmentation model's interface and operators.

    check_structure.py MODEL.onnx
"""

import sys

import onnx

ALLOWED = {"Conv", "ConvTranspose", "Transpose", "Reshape", "Relu", "HardSwish", "Sigmoid", "Mul", "Add",
           "GlobalAveragePool", "ReduceMean", "Resize"}


def shape(value):
    return [d.dim_value for d in value.type.tensor_type.shape.dim]


def problems(model):
    found = []
    if model.ir_version != 8:
        found.append(f"IR version {model.ir_version}, expected 8")
    opsets = {o.domain: o.version for o in model.opset_import}
    if opsets != {"": 17}:
        found.append(f"operator sets {opsets}, expected only the default domain at 17")
    g = model.graph
    inputs = [i for i in g.input if i.name not in {t.name for t in g.initializer}]
    expected = [("input", inputs, "input_1", [1, 144, 256, 3]), ("output", g.output, "segment_back", [1, 144, 256, 1])]
    for kind, values, name, dims in expected:
        if len(values) != 1 or values[0].name != name or shape(values[0]) != dims:
            found.append(f"{kind}s are {[(v.name, shape(v)) for v in values]}, expected {name} {dims}")
        elif values[0].type.tensor_type.elem_type != onnx.TensorProto.FLOAT:
            found.append(f"{kind} {name} is not 32-bit float")
    extra = sorted({n.op_type for n in g.node} - ALLOWED)
    if extra:
        found.append(f"operators outside the allowed set: {extra}")
    # Probabilities: the output is a sigmoid, perhaps moved into the output layout.
    producer = {out: n for n in g.node for out in n.output}
    last = producer.get(g.output[0].name) if g.output else None
    if last is not None and last.op_type in {"Transpose", "Reshape"}:
        last = producer.get(last.input[0])
    if last is None or last.op_type != "Sigmoid":
        found.append("the network does not end in a sigmoid")
    return found


def main(argv):
    model = onnx.load(argv[1])
    onnx.checker.check_model(model, full_check=True)
    found = problems(model)
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
