"""The seven number tensor classes and conversions to and from numpy for the tests."""

import numpy as np

from quillmoth import _qm_cpu as qm

DTYPES = {
    "BoolTensor": np.bool_, "Float64Tensor": np.float64, "Float32Tensor": np.float32,
    "Int32Tensor": np.int32, "Int64Tensor": np.int64, "Uint32Tensor": np.uint32,
    "Uint64Tensor": np.uint64,
}
NAMES = list(DTYPES)
FLOAT_NAMES = ["Float64Tensor", "Float32Tensor"]


def values(name, shape, start=1):
    """Distinct values (alternating truth values for Bool) of the class's dtype."""
    n = int(np.prod(shape, dtype=np.int64))
    a = np.arange(start, start + n)
    if name == "BoolTensor":
        a = a % 2 == 1
    return a.astype(DTYPES[name]).reshape(shape)


def tensor(name, array):
    """A new contiguous tensor of the class holding the array's values."""
    array = np.asarray(array, dtype=DTYPES[name])
    t = getattr(qm, name)(qm.Shape(list(array.shape)))
    np.asarray(t)[...] = array
    return t


def array(t):
    """The values a tensor shows, as a new numpy array (any view)."""
    return np.array(t.copy(), copy=True)


def mask(bits):
    return tensor("BoolTensor", np.asarray(bits, dtype=bool))


def indices(ix):
    return tensor("Int64Tensor", np.asarray(ix, dtype=np.int64).reshape(-1))


def items(*entries):
    """A slice list from ints (SliceIndex) and Python slices (SliceRange)."""
    out = []
    for e in entries:
        if isinstance(e, slice):
            out.append(qm.slice_range(e.start, e.stop, e.step))
        else:
            out.append(qm.slice_index(e))
    return out


def layout(t):
    return list(t.shape), list(t.strides), t.offset
