"""Reads the parts of a TFLite flatbuffer that a converter needs.

The field slots below are those of the TFLite schema (version 3): a table
field's vtable entry sits at 4 + 2 * slot. Only the fields this converter uses
are read; anything else in the file is ignored.
"""

from dataclasses import dataclass, field

import flatbuffers
from flatbuffers import number_types as N
from flatbuffers.table import Table

# Tensor element types.
FLOAT32, FLOAT16, INT32 = 0, 1, 2

# Builtin operator codes used by person-segmentation networks of this kind.
ADD = 0
CONV_2D = 3
DEPTHWISE_CONV_2D = 4
DEQUANTIZE = 6
LOGISTIC = 14
MUL = 18
RELU = 19
RESIZE_BILINEAR = 23
CUSTOM = 32
MEAN = 40
HARD_SWISH = 117


@dataclass
class Tensor:
    shape: list
    type: int
    buffer: int
    name: str


@dataclass
class Operator:
    opcode: int          # builtin code (CUSTOM for custom operators)
    custom_code: str     # name of a custom operator, else ""
    inputs: list
    outputs: list
    options: dict = field(default_factory=dict)
    custom_options: bytes = b""


@dataclass
class Model:
    version: int
    description: str
    tensors: list
    inputs: list
    outputs: list
    operators: list
    buffers: list        # raw bytes of every buffer (b"" when empty)


def _slot(table, slot):
    """Offset of a field inside its table, or 0 when the field is absent."""
    return table.Offset(4 + 2 * slot)


def _scalar(table, slot, flags, default):
    off = _slot(table, slot)
    return table.Get(flags, table.Pos + off) if off else default


def _string(table, slot):
    off = _slot(table, slot)
    return table.String(table.Pos + off).decode("utf-8") if off else ""


def _table(table, slot):
    off = _slot(table, slot)
    return Table(table.Bytes, table.Indirect(table.Pos + off)) if off else None


def _tables(table, slot):
    off = _slot(table, slot)
    if not off:
        return []
    start = table.Vector(off)
    return [Table(table.Bytes, table.Indirect(start + 4 * i)) for i in range(table.VectorLen(off))]


def _ints(table, slot):
    off = _slot(table, slot)
    if not off:
        return []
    return [int(v) for v in table.GetVectorAsNumpy(N.Int32Flags, off)]


def _bytes(table, slot):
    off = _slot(table, slot)
    if not off:
        return b""
    start = table.Vector(off)
    return bytes(table.Bytes[start:start + table.VectorLen(off)])


# Option tables, by the builtin operator that owns them: (name, slot, flags, default).
_OPTION_FIELDS = {
    CONV_2D: [("padding", 0, N.Int8Flags, 0), ("stride_w", 1, N.Int32Flags, 0),
              ("stride_h", 2, N.Int32Flags, 0), ("activation", 3, N.Int8Flags, 0),
              ("dilation_w", 4, N.Int32Flags, 1), ("dilation_h", 5, N.Int32Flags, 1)],
    DEPTHWISE_CONV_2D: [("padding", 0, N.Int8Flags, 0), ("stride_w", 1, N.Int32Flags, 0),
                        ("stride_h", 2, N.Int32Flags, 0), ("depth_multiplier", 3, N.Int32Flags, 0),
                        ("activation", 4, N.Int8Flags, 0), ("dilation_w", 5, N.Int32Flags, 1),
                        ("dilation_h", 6, N.Int32Flags, 1)],
    ADD: [("activation", 0, N.Int8Flags, 0)],
    MUL: [("activation", 0, N.Int8Flags, 0)],
    MEAN: [("keep_dims", 0, N.BoolFlags, False)],
    RESIZE_BILINEAR: [("align_corners", 2, N.BoolFlags, False),
                      ("half_pixel_centers", 3, N.BoolFlags, False)],
}


def read_model(data: bytes) -> Model:
    if data[4:8] != b"TFL3":
        raise ValueError("not a TFLite model (file identifier is not TFL3)")
    buf = bytearray(data)
    root = Table(buf, flatbuffers.encode.Get(N.UOffsetTFlags.packer_type, buf, 0))

    # OperatorCode: deprecated_builtin_code (0, int8), custom_code (1), builtin_code (3, int32).
    # The wide field is left out when it is 0, the narrow one tops out at 127: take the larger.
    codes = []
    for code in _tables(root, 1):
        builtin = max(_scalar(code, 0, N.Int8Flags, 0), _scalar(code, 3, N.Int32Flags, 0))
        codes.append((builtin, _string(code, 1)))

    buffers = [_bytes(b, 0) for b in _tables(root, 4)]

    subgraphs = _tables(root, 2)
    if len(subgraphs) != 1:
        raise ValueError(f"expected one subgraph, found {len(subgraphs)}")
    graph = subgraphs[0]

    tensors = [Tensor(shape=_ints(t, 0), type=_scalar(t, 1, N.Int8Flags, 0),
                      buffer=_scalar(t, 2, N.Uint32Flags, 0), name=_string(t, 3))
               for t in _tables(graph, 0)]

    operators = []
    for op in _tables(graph, 3):
        builtin, custom = codes[_scalar(op, 0, N.Uint32Flags, 0)]
        options = {}
        # builtin_options is a union: slot 3 holds its type, slot 4 the table.
        table = _table(op, 4)
        for name, slot, flags, default in _OPTION_FIELDS.get(builtin, []):
            options[name] = _scalar(table, slot, flags, default) if table else default
        operators.append(Operator(opcode=builtin, custom_code=custom, inputs=_ints(op, 1),
                                  outputs=_ints(op, 2), options=options,
                                  custom_options=_bytes(op, 5)))

    return Model(version=_scalar(root, 0, N.Uint32Flags, 0), description=_string(root, 3),
                 tensors=tensors, inputs=_ints(graph, 1), outputs=_ints(graph, 2),
                 operators=operators, buffers=buffers)
