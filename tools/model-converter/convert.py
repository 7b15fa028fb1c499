#!/usr/bin/python3
"""Converts the person-segmentation TFLite network into the ONNX model the receiver embeds.

    convert.py INPUT.tflite OUTPUT.onnx

The ONNX graph keeps every activation in NCHW: one Transpose after the NHWC
input and one before the NHWC output, so per-channel vectors [1,1,1,C] become
[1,C,1,1] and broadcast the same way. Half-precision weights are folded into
float32 initialisers. Only Conv, ConvTranspose, Transpose, Relu, HardSwish,
Sigmoid, Mul, Add, GlobalAveragePool and Resize are emitted. The output is the
same byte for byte on every run: node, tensor and initialiser names and orders
follow the TFLite operator order.
"""

import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import tflite_reader as tfl

IR_VERSION = 8
OPSET = 17
PRODUCER = "quorvel-model-converter"

# Fused activation functions of the TFLite options.
ACT_NONE, ACT_RELU = 0, 1
# The builtin options' padding enum, and the custom transposed convolution's own one.
PAD_SAME, PAD_VALID = 0, 1
CUSTOM_PAD_SAME, CUSTOM_PAD_VALID = 1, 2


class ConversionError(Exception):
    pass


def nchw(shape):
    """A TFLite NHWC activation shape in the ONNX graph's NCHW order."""
    if len(shape) != 4:
        raise ConversionError(f"activation of rank {len(shape)}: only 4-D activations are handled")
    return [shape[0], shape[3], shape[1], shape[2]]


def same_pads(size, kernel, stride, dilation):
    """Before/after padding of TFLite SAME: the odd pixel goes after."""
    out = -(-size // stride)
    total = max((out - 1) * stride + (kernel - 1) * dilation + 1 - size, 0)
    return total // 2, total - total // 2


class Converter:
    def __init__(self, model: tfl.Model):
        self.model = model
        self.nodes = []
        self.initialisers = []
        self.constants = {}    # tensor index -> numpy array (after folding DEQUANTIZE)
        self.names = {}        # tensor index -> ONNX name of the NCHW activation
        self.expected = {}     # ONNX name -> NCHW shape the TFLite graph gives it

    # Tensors -----------------------------------------------------------------

    def tensor(self, index):
        return self.model.tensors[index]

    def constant(self, index):
        if index in self.constants:
            return self.constants[index]
        t = self.tensor(index)
        data = self.model.buffers[t.buffer] if t.buffer < len(self.model.buffers) else b""
        if not data:
            return None
        dtype = {tfl.FLOAT32: "<f4", tfl.FLOAT16: "<f2", tfl.INT32: "<i4"}.get(t.type)
        if dtype is None:
            raise ConversionError(f"tensor {t.name!r} has unsupported element type {t.type}")
        array = np.frombuffer(data, dtype=dtype).reshape(t.shape)
        self.constants[index] = array
        return array

    def activation(self, index):
        if index not in self.names:
            raise ConversionError(f"tensor {self.tensor(index).name!r} is used before it is computed")
        return self.names[index]

    def initialiser(self, name, array):
        self.initialisers.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def weight(self, index, perm, suffix):
        """A float32 initialiser for a constant tensor, permuted for ONNX."""
        array = self.constant(index)
        if array is None:
            raise ConversionError(f"tensor {self.tensor(index).name!r} should be a constant")
        return self.initialiser(f"c{index}_{suffix}", array.astype(np.float32).transpose(perm))

    def output_name(self, index):
        name = f"t{index}"
        self.names[index] = name
        return name

    def node(self, op, inputs, outputs, **attrs):
        self.nodes.append(helper.make_node(op, inputs, outputs, name=f"n{len(self.nodes)}_{op}", **attrs))

    def emit(self, op_type, inputs, out_index, activation, **attrs):
        """Emits `op_type` and its fused activation, if any, writing tensor `out_index`."""
        final = self.output_name(out_index)
        if activation == ACT_NONE:
            self.node(op_type, inputs, [final], **attrs)
        elif activation == ACT_RELU:
            self.node(op_type, inputs, [final + "_pre"], **attrs)
            self.node("Relu", [final + "_pre"], [final])
        else:
            raise ConversionError(f"fused activation {activation} is not supported")

    # Operators ---------------------------------------------------------------

    def conv(self, op, depthwise):
        x, w, b = op.inputs
        o = op.options
        in_shape, out_shape, w_shape = self.tensor(x).shape, self.tensor(op.outputs[0]).shape, self.tensor(w).shape
        kh, kw = w_shape[1], w_shape[2]
        if o["padding"] == PAD_SAME:
            top, bottom = same_pads(in_shape[1], kh, o["stride_h"], o["dilation_h"])
            left, right = same_pads(in_shape[2], kw, o["stride_w"], o["dilation_w"])
        elif o["padding"] == PAD_VALID:
            top = bottom = left = right = 0
        else:
            raise ConversionError(f"unknown padding {o['padding']}")
        attrs = dict(kernel_shape=[kh, kw], strides=[o["stride_h"], o["stride_w"]],
                     dilations=[o["dilation_h"], o["dilation_w"]], pads=[top, left, bottom, right])
        if depthwise:
            # [1, H, W, C*M] -> [C*M, 1, H, W], one group per input channel.
            weight = self.weight(w, (3, 0, 1, 2), "w")
            attrs["group"] = in_shape[3]
        else:
            # OHWI -> OIHW.
            weight = self.weight(w, (0, 3, 1, 2), "w")
        bias = self.weight(b, (0,), "b")
        self.emit("Conv", [self.activation(x), weight, bias], op.outputs[0], o["activation"], **attrs)
        self.check_shape(op.outputs[0], out_shape)

    def transpose_conv_bias(self, op):
        x, w, b = op.inputs
        if len(op.custom_options) != 12:
            raise ConversionError("transposed convolution options are not 12 bytes")
        padding, stride_w, stride_h = struct.unpack("<3i", op.custom_options)
        in_shape, out_shape, w_shape = self.tensor(x).shape, self.tensor(op.outputs[0]).shape, self.tensor(w).shape
        kh, kw = w_shape[1], w_shape[2]

        def pads(size, kernel, stride):
            if padding == CUSTOM_PAD_VALID:
                return 0, 0
            if padding != CUSTOM_PAD_SAME:
                raise ConversionError(f"unknown transposed convolution padding {padding}")
            total = max(0, kernel - (size - 1) % stride - 1)
            return total // 2, total - total // 2

        top, bottom = pads(in_shape[1], kh, stride_h)
        left, right = pads(in_shape[2], kw, stride_w)
        # OHWI -> IOHW: ConvTranspose wants input channels first.
        weight = self.weight(w, (3, 0, 1, 2), "w")
        bias = self.weight(b, (0,), "b")
        self.node("ConvTranspose", [self.activation(x), weight, bias], [self.output_name(op.outputs[0])],
                  kernel_shape=[kh, kw], strides=[stride_h, stride_w], pads=[top, left, bottom, right])
        self.check_shape(op.outputs[0], out_shape)

    def elementwise(self, op, onnx_op):
        for i in op.inputs:
            if self.constant(i) is not None:
                raise ConversionError(f"{onnx_op} with a constant operand is not supported")
        self.emit(onnx_op, [self.activation(i) for i in op.inputs], op.outputs[0], op.options["activation"])

    def unary(self, op, onnx_op):
        self.node(onnx_op, [self.activation(op.inputs[0])], [self.output_name(op.outputs[0])])

    def mean(self, op):
        x, axes = op.inputs
        axes = self.constant(axes)
        if axes is None or sorted(int(a) for a in axes.reshape(-1)) != [1, 2] or not op.options["keep_dims"]:
            raise ConversionError("only a mean over height and width that keeps the dimensions is supported")
        self.node("GlobalAveragePool", [self.activation(x)], [self.output_name(op.outputs[0])])

    def resize(self, op):
        x = op.inputs[0]
        o = op.options
        in_shape, out_shape = self.tensor(x).shape, self.tensor(op.outputs[0]).shape
        if o["half_pixel_centers"]:
            mode = "half_pixel"
        elif o["align_corners"]:
            mode = "align_corners"
        else:
            mode = "asymmetric"
        scales = np.array([1.0, 1.0, out_shape[1] / in_shape[1], out_shape[2] / in_shape[2]], dtype=np.float32)
        name = self.initialiser(f"c{op.outputs[0]}_scales", scales)
        self.node("Resize", [self.activation(x), "", name], [self.output_name(op.outputs[0])],
                  mode="linear", coordinate_transformation_mode=mode)

    def convert(self):
        m = self.model
        if len(m.inputs) != 1 or len(m.outputs) != 1:
            raise ConversionError("expected one input and one output")
        inp, outp = m.inputs[0], m.outputs[0]
        in_t, out_t = self.tensor(inp), self.tensor(outp)
        self.names[inp] = "input_nchw"
        self.node("Transpose", [in_t.name], ["input_nchw"], perm=[0, 3, 1, 2])

        for op in m.operators:
            code = op.opcode
            if code == tfl.DEQUANTIZE:
                source = self.constant(op.inputs[0])
                if source is None:
                    raise ConversionError("DEQUANTIZE of a non-constant tensor")
                self.constants[op.outputs[0]] = source.astype(np.float32)
            elif code == tfl.CONV_2D:
                self.conv(op, depthwise=False)
            elif code == tfl.DEPTHWISE_CONV_2D:
                if op.options["depth_multiplier"] not in (0, 1):
                    raise ConversionError("depthwise convolution with a depth multiplier is not supported")
                self.conv(op, depthwise=True)
            elif code == tfl.ADD:
                self.elementwise(op, "Add")
            elif code == tfl.MUL:
                self.elementwise(op, "Mul")
            elif code == tfl.RELU:
                self.unary(op, "Relu")
            elif code == tfl.LOGISTIC:
                self.unary(op, "Sigmoid")
            elif code == tfl.HARD_SWISH:
                self.unary(op, "HardSwish")
            elif code == tfl.MEAN:
                self.mean(op)
            elif code == tfl.RESIZE_BILINEAR:
                self.resize(op)
            elif code == tfl.CUSTOM and op.custom_code == "Convolution2DTransposeBias":
                self.transpose_conv_bias(op)
            else:
                raise ConversionError(f"operator {code} {op.custom_code!r} is not supported")

        self.node("Transpose", [self.activation(outp)], [out_t.name], perm=[0, 2, 3, 1])
        graph = helper.make_graph(
            self.nodes, "segmentation",
            [helper.make_tensor_value_info(in_t.name, TensorProto.FLOAT, in_t.shape)],
            [helper.make_tensor_value_info(out_t.name, TensorProto.FLOAT, out_t.shape)],
            initializer=self.initialisers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                                  producer_name=PRODUCER)
        model.ir_version = IR_VERSION
        self.verify(model)
        return model

    # Checks ------------------------------------------------------------------

    def check_shape(self, index, nhwc_shape):
        self.expected[self.names[index]] = nchw(nhwc_shape)

    def verify(self, model):
        onnx.checker.check_model(model, full_check=True)
        inferred = onnx.shape_inference.infer_shapes(model, strict_mode=True)
        shapes = {v.name: [d.dim_value for d in v.type.tensor_type.shape.dim]
                  for v in list(inferred.graph.value_info) + list(inferred.graph.output)}
        # Every activation must have the shape its TFLite tensor has, in NCHW.
        for index, name in self.names.items():
            t = self.tensor(index)
            if name in shapes and len(t.shape) == 4 and shapes[name] != nchw(t.shape):
                raise ConversionError(f"{t.name!r} comes out as {shapes[name]}, expected {nchw(t.shape)}")
        for name, shape in self.expected.items():
            if shapes.get(name) != shape:
                raise ConversionError(f"{name} comes out as {shapes.get(name)}, expected {shape}")


def convert_bytes(data: bytes) -> bytes:
    return Converter(tfl.read_model(data)).convert().SerializeToString()


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    try:
        out = convert_bytes(data)
    except (ConversionError, ValueError) as e:
        print(f"convert.py: {e}", file=sys.stderr)
        return 1
    with open(argv[2], "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
