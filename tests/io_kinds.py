"""The 29 savable kinds for the file tests: how to build a value, how each
element is laid out in a file (an independent struct.pack encoder), and how a
value is read back into plain numpy data for comparisons."""

import io
import math
import struct

import numpy as np

from quillmoth import _qm_cpu as qm

PH = qm.persistence


def text(s):
    return struct.pack("<Q", len(s)) + s.encode()


HEADER = b"\x01QTRFe" + struct.pack("<I", 2) + text("0.4.4") + text("30/06/2026") + text(
    "linux-x86_64")
assert len(HEADER) == 61


def row_major_strides(shape):
    strides, step = [], 1
    for extent in reversed(shape):
        strides.insert(0, step)
        step *= extent
    return strides


def record_head(kind, bits, shape):
    out = struct.pack("<IIQ", kind, bits, len(shape))
    for extent, stride in zip(shape, row_major_strides(shape)):
        out += struct.pack("<Qq", extent, stride)
    return out


def tensor_file(code, shape, body):
    return HEADER + struct.pack("<I", 1) + record_head(*code, shape) + body


def object_file(code, body):
    return HEADER + struct.pack("<III", 2, *code) + body


class Kind:
    """One element kind. `fmt` is the struct code of its numbers; `make(v)`
    builds an element from plain data v; `plain(e)` reads an element back."""

    def __init__(self, key, save, code, tensor_cls, fmt, make, plain, encode, samples, fill):
        self.key, self.save, self.code, self.tensor_cls = key, save, code, tensor_cls
        self.fmt, self.make, self.plain, self.encode = fmt, make, plain, encode
        self.samples, self.fill = samples, fill

    def __repr__(self):
        return self.key

    @property
    def has_object(self):
        return self.key.startswith(("Pcf", "Barcode", "Symmetric", "Distance"))

    @property
    def numeric(self):
        return self.make is None

    def object_save(self):
        return self.save.replace("_tensor", "_object")

    def tensor(self, data):
        """A new tensor whose element at index i is make(data[i]); numbers
        come as an array."""
        if self.numeric:
            a = np.asarray(data, dtype=self.fmt_dtype)
            if a.ndim == 0:
                return self.tensor_cls(qm.Shape([]), a.item())
            t = self.tensor_cls(qm.Shape(list(a.shape)))
            np.asarray(t)[...] = a
            return t
        shape, items = _shape_and_items(data)
        t = self.tensor_cls(qm.Shape(shape))
        for index, v in items:
            t._set_element(list(index), self.make(v))
        return t

    @property
    def fmt_dtype(self):
        return np.dtype(self.fmt.replace("?", "bool"))

    def values(self, t):
        """Every element of a tensor or view as plain data, row-major."""
        if self.numeric:
            return np.array(t.copy()).reshape(-1).tolist()
        shape = list(t.shape)
        return [self.plain(t._get_element(list(i))) for i in np.ndindex(*shape)]


class Items:
    """Elements of a compound tensor, with the tensor's shape."""

    def __init__(self, shape, elements):
        self.shape, self.elements = list(shape), list(elements)


def _shape_and_items(data):
    return data.shape, zip(np.ndindex(*data.shape), data.elements)


def _points(points):
    return [tuple(p) for p in np.asarray(points).reshape(-1, 2).tolist()]


def _pairs_encoder(fmt):
    def encode(points):
        points = list(points)
        out = struct.pack("<Q", len(points))
        for a, b in points:
            out += struct.pack("<" + fmt + fmt, a, b)
        return out

    return encode


def _pcf_kind(key, save, code, cls, fmt, samples):
    dtype = np.dtype(fmt)
    return Kind(key, save, code, getattr(qm, key + "Tensor"), fmt,
                lambda v: getattr(qm, cls)(np.asarray(v, dtype=dtype).reshape(-1, 2)),
                lambda e: _points(np.asarray(e)), _pairs_encoder(fmt), samples, [(0, 0)])


def _barcode_kind(bits, fmt, dtype):
    cls = getattr(PH, "Barcode" + bits)
    return Kind("Barcode" + bits, "save_barcode%s_tensor" % bits, (10000, int(bits)),
                getattr(PH, "Barcode%sTensor" % bits), fmt,
                lambda v: cls(np.asarray(v, dtype=dtype).reshape(-1, 2)),
                lambda e: _points(np.asarray(e)), _pairs_encoder(fmt),
                [[(0, 1.5), (0.25, math.inf)], [], [(-1, 2)]], [])


def _lower(dense, strict):
    n = len(dense)
    return [dense[i][j] for i in range(n) for j in range(i if strict else i + 1)]


def _matrix_kind(stem, bits, fmt, dtype):
    strict = stem == "Distance"
    cls = getattr(qm, "%sMatrix_f%s" % (stem, bits))

    def encode(dense):
        entries = _lower(dense, strict)
        return struct.pack("<Q", len(dense)) + b"".join(struct.pack("<" + fmt, x) for x in entries)

    dense = [[[0, 2, 4], [2, 0, 5], [4, 5, 0]], [], [[0]]] if strict else [
        [[1, 2], [2, 3.5]], [], [[7]]]
    return Kind("%sMatrix%s" % (stem, bits), "save_%s_matrix%s_tensor" % (stem.lower(), bits),
                (1120 if strict else 1100, int(bits)),
                getattr(qm, "%sMatrix%sTensor" % (stem, bits)), fmt,
                lambda v: cls.from_dense(np.asarray(v, dtype=dtype).reshape(len(v), len(v))),
                lambda e: e.to_dense().tolist(), encode, dense, [])


def _cloud_kind(bits, fmt, dtype):
    inner = getattr(qm, "Float%sTensor" % bits)

    def make(v):
        a = np.asarray(v, dtype=dtype)
        t = inner(qm.Shape(list(a.shape)))
        if a.size:
            np.asarray(t)[...] = a
        return t

    def encode(v):
        a = np.asarray(v, dtype=dtype)
        return record_head(1, int(bits), list(a.shape)) + b"".join(
            struct.pack("<" + fmt, x) for x in a.reshape(-1).tolist())

    return Kind("PointCloud" + bits, "save_point_cloud%s_tensor" % bits, (1000, int(bits)),
                getattr(qm, "PointCloud%sTensor" % bits), fmt, make,
                lambda e: (list(e.shape), np.array(e.copy()).reshape(-1).tolist()), encode,
                [np.arange(6).reshape(3, 2) + 0.5, np.zeros((0, 2)), np.array([[9, 8]])],
                ([], [0.0]))


def _numeric_kind(key, code, fmt):
    return Kind(key, "save_%s_tensor" % key.lower(), code, getattr(qm, key + "Tensor"), fmt,
                None, None, lambda v: struct.pack("<" + fmt, v), None, 0)


PCF_SAMPLES_FLOAT = [[(0, 1.5), (2, -3.25)], [(0, 4)], [(0, 0), (1, 1), (2, 0)]]
PCF_SAMPLES_INT = [[(0, 1), (2, -3)], [(0, 4)], [(0, -2147483648), (5, 2147483647)]]

# In code-table order: the order of the save methods.
TENSOR_KINDS = [
    _numeric_kind("Float32", (1, 32), "f"),
    _numeric_kind("Float64", (1, 64), "d"),
    _numeric_kind("Int32", (2, 32), "i"),
    _numeric_kind("Int64", (2, 64), "q"),
    _numeric_kind("Uint32", (3, 32), "I"),
    _numeric_kind("Uint64", (3, 64), "Q"),
    _numeric_kind("Bool", (4, 8), "?"),
    _pcf_kind("Pcf32", "save_pcf32_tensor", (100, 32), "Pcf_f32_f32", "f", PCF_SAMPLES_FLOAT),
    _pcf_kind("Pcf64", "save_pcf64_tensor", (100, 64), "Pcf_f64_f64", "d", PCF_SAMPLES_FLOAT),
    _pcf_kind("Pcf32i", "save_pcf32i_tensor", (101, 32), "Pcf_i32_i32", "i", PCF_SAMPLES_INT),
    _pcf_kind("Pcf64i", "save_pcf64i_tensor", (101, 64), "Pcf_i64_i64", "q",
              PCF_SAMPLES_INT + [[(0, -2**63), (2**62, 2**63 - 1)]]),
    _cloud_kind("32", "f", np.float32),
    _cloud_kind("64", "d", np.float64),
    _barcode_kind("32", "f", np.float32),
    _barcode_kind("64", "d", np.float64),
    _matrix_kind("Symmetric", "32", "f", np.float32),
    _matrix_kind("Symmetric", "64", "d", np.float64),
    _matrix_kind("Distance", "32", "f", np.float32),
    _matrix_kind("Distance", "64", "d", np.float64),
]
OBJECT_KINDS = [k for k in TENSOR_KINDS if k.has_object]
NUMERIC_KINDS = [k for k in TENSOR_KINDS if k.numeric]
COMPOUND_KINDS = [k for k in TENSOR_KINDS if not k.numeric]
assert len(TENSOR_KINDS) == 19 and len(OBJECT_KINDS) == 10


def numeric_values(kind, shape):
    """Distinct values of the kind's type (alternating for Bool), with
    negatives where the type has them."""
    n = int(np.prod(shape, dtype=np.int64))
    a = np.arange(1, n + 1)
    if kind.key == "Bool":
        a = a % 2 == 1
    elif kind.fmt in "fd":
        a = a * 1.25 - 3
    elif kind.fmt in "iq":
        a = a * 7 - 10
    return a.astype(kind.fmt_dtype).reshape(shape)


def compound_items(kind, shape):
    n = int(np.prod(shape, dtype=np.int64))
    return Items(shape, [kind.samples[k % len(kind.samples)] for k in range(n)])


def sample_tensor(kind, shape):
    if kind.numeric:
        return kind.tensor(numeric_values(kind, shape))
    return kind.tensor(compound_items(kind, shape))


def saved(method, value):
    f = io.BytesIO()
    getattr(qm.IoOps, method)(value, f)
    return f.getvalue()


def loaded(data, what="tensor"):
    return getattr(qm.IoOps, "load_%s_from_file" % what)(io.BytesIO(data))
