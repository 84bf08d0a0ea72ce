"""Failures of the Pcf and point-cloud tensor family: which check speaks
first, with which message, and that a failing call writes nothing (save the
value-count errors of masked_assign, which are found while writing)."""

import re

import numpy as np
import pytest

from compound_tensors import NAMES, build, element, ids_of, indices, items, mask
from quillmoth import _qm_cpu as qm

IDS = np.arange(6).reshape(2, 3)
BIG = 2**32


def values(name, shape):
    return build(name, 100 + np.arange(int(np.prod(shape))).reshape(shape))


# (label, call on t of shape (2, 3) given the class name, exception, exact message or None)
FAILURES = [
    # views and shape
    ("getitem step 0", lambda t, n: t[items(slice(None, None, 0))], ValueError, "slice step cannot be zero"),
    ("getitem index", lambda t, n: t[items(0, -4)], IndexError, "index -4 is out of bounds for axis 1 with size 3"),
    ("getitem first bad item", lambda t, n: t[items(2, slice(0, 1, 0))], IndexError,
     "index 2 is out of bounds for axis 0 with size 2"),
    ("getitem long list", lambda t, n: t[items(0, 0, 0)], IndexError, None),
    ("transpose length", lambda t, n: t.transpose([0]), ValueError, "transpose: axes must have length 2, got 1"),
    ("transpose range", lambda t, n: t.transpose([0, 2]), ValueError, "transpose: axis 2 out of range"),
    ("transpose repeat", lambda t, n: t.transpose([0, 0]), ValueError, "transpose: repeated axis 0"),
    ("swapaxes", lambda t, n: t.swapaxes(0, 2), ValueError, "swapaxes: axis out of range for tensor with 2 dimensions"),
    ("squeeze range", lambda t, n: t.squeeze(2), ValueError, "squeeze: axis 2 out of range for tensor with 2 dimensions"),
    ("squeeze size", lambda t, n: t.squeeze(axis=0), ValueError, "squeeze: cannot squeeze axis 0 with size 2"),
    ("expand_dims", lambda t, n: t.expand_dims(-5), ValueError, "expand_dims: axis -2 out of range for tensor with 2 dimensions"),
    ("broadcast fewer", lambda t, n: t.broadcast_to([3]), ValueError,
     "Cannot broadcast shape (2, 3) to (3): target has fewer dimensions"),
    ("broadcast extent", lambda t, n: t.broadcast_to([4, 3]), ValueError, "Cannot broadcast shape (2, 3) to (4, 3)"),
    ("reshape two -1", lambda t, n: t.reshape([-1, -5, -1]), ValueError, "Invalid dimension size: -5"),
    ("reshape second -1", lambda t, n: t.reshape([-1, -1]), ValueError, "Only one dimension can be inferred (-1)"),
    ("reshape infer", lambda t, n: t.reshape([4, -1]), ValueError, "Cannot infer dimension: total size 6 is not divisible by 4"),
    ("reshape size", lambda t, n: t.reshape([4, 2]), ValueError, "Cannot reshape tensor of size 6 into shape (4, 2)"),
    ("reshape overflow", lambda t, n: t.reshape([BIG, BIG, 0, -1]), ValueError,
     "Cannot infer dimension: total size 6 is not divisible by 0"),
    ("reshape zero after overflow", lambda t, n: t.reshape([BIG, BIG, 0]), ValueError,
     "Cannot reshape tensor of size 6 into shape (4294967296, 4294967296, 0)"),
    ("reshape product overflow", lambda t, n: t.reshape([BIG, BIG, 2]), MemoryError, None),
    ("copy of a huge broadcast", lambda t, n: t.broadcast_to([BIG, BIG, 2, 3]).copy(), MemoryError, None),
    # joins and splits
    ("concatenate empty", lambda t, n: t.concatenate([], 0), ValueError, "concatenate: need at least one tensor"),
    ("concatenate axis", lambda t, n: t.concatenate([t, t[items(0)]], 2), ValueError,
     "concatenate: axis 2 out of range for 2-D tensor"),
    ("concatenate rank", lambda t, n: t.concatenate([t, t[items(0)]], 0), ValueError,
     "concatenate: all tensors must have the same number of dimensions"),
    ("concatenate extent", lambda t, n: t.concatenate([t, t.transpose()], 0), ValueError,
     "concatenate: shape mismatch on dimension 1"),
    ("concatenate negative axis", lambda t, n: t.concatenate([t], -1), TypeError, None),
    ("stack empty", lambda t, n: t.stack([], 9), ValueError, "stack: need at least one tensor"),
    ("stack axis", lambda t, n: t.stack([t, t], -4), ValueError, "stack: axis out of range"),
    ("stack shapes", lambda t, n: t.stack([t, t.transpose()]), ValueError, "stack: all tensors must have the same shape"),
    ("split axis", lambda t, n: t.split_sections(t, 2, 2), ValueError, "split: axis 2 out of range for 2-D tensor"),
    ("split zero", lambda t, n: t.split_sections(t, 0, 1), ValueError, "split: number of sections must be > 0"),
    ("split uneven", lambda t, n: t.split_sections(t, 2, 1), ValueError,
     "split: tensor of size 3 along axis 1 cannot be evenly split into 2 sections"),
    ("split_indices axis", lambda t, n: t.split_indices(t, [1], 5), ValueError, "split: axis 5 out of range for 2-D tensor"),
    ("array_split axis", lambda t, n: t.array_split(t, 2, 2), ValueError, "array_split: axis 2 out of range for 2-D tensor"),
    ("array_split zero", lambda t, n: t.array_split(t, 0), ValueError, "array_split: number of sections must be > 0"),
    # slice assignment
    ("setitem rhs larger", lambda t, n: t.__setitem__(items(slice(0, 1)), values(n, (2, 3))), ValueError,
     "Cannot broadcast RHS of shape (2, 3) into target of shape (1, 3) (broadcast result would have shape (2, 3))"),
    ("setitem rhs rank", lambda t, n: t.__setitem__([], values(n, (1, 2, 3))), ValueError,
     "Cannot broadcast RHS of shape (1, 2, 3) into target of shape (2, 3) (broadcast result would have shape (1, 2, 3))"),
    ("setitem incompatible", lambda t, n: t.__setitem__([], values(n, (2,))), ValueError,
     "Shapes are not broadcast-compatible: (2, 3) and (2)"),
    ("setitem element value", lambda t, n: t.__setitem__([], element(n, 1)), TypeError, None),
    # masks
    ("masked_select shape", lambda t, n: t.masked_select(mask(np.ones((3, 2), bool))), ValueError,
     "masked_select: mask shape does not match tensor shape"),
    ("masked_assign shape", lambda t, n: t.masked_assign(mask(np.ones(6, bool)), values(n, (6,))), ValueError,
     "masked_assign: mask shape does not match tensor shape"),
    ("masked_assign rank 2 values", lambda t, n: t.masked_assign(mask(IDS > 2), values(n, (1, 3))), ValueError,
     "masked_assign: values must be one-dimensional (values have shape (1, 3))"),
    ("masked_assign 0-d values", lambda t, n: t.masked_assign(mask(IDS == 1), values(n, ())), ValueError,
     "masked_assign: more true values in mask than elements in values"),
    ("masked_fill shape", lambda t, n: t.masked_fill(mask(np.ones((1, 3), bool)), element(n, 9)), ValueError,
     "masked_fill: mask shape does not match tensor shape"),
    ("axis_select axis", lambda t, n: t.axis_select(2, mask([True])), ValueError,
     "axis 2 out of range for tensor with 2 dimensions"),
    ("axis_assign mask", lambda t, n: t.axis_assign(1, mask([True, True]), values(n, (2, 2))), ValueError,
     "mask must be 1D with length matching dimension 1"),
    ("axis_assign values", lambda t, n: t.axis_assign(1, mask([True, True, False]), values(n, (2, 1))), ValueError,
     "axis_assign: values shape does not match expected shape"),
    ("axis_fill axis", lambda t, n: t.axis_fill(2, mask([True]), element(n, 9)), ValueError,
     "axis 2 out of range for tensor with 2 dimensions"),
    ("axis_fill mask", lambda t, n: t.axis_fill(0, mask([[True, False]]), element(n, 9)), ValueError,
     "mask must be 1D with length matching dimension 0"),
    ("multi_axis_select second pair", lambda t, n: t.multi_axis_select([(0, mask([True, True])), (3, mask([True]))]),
     ValueError, "axis 3 out of range for tensor with 2 dimensions"),
    ("multi_axis_assign values", lambda t, n: t.multi_axis_assign([(1, mask([True, False, True]))], values(n, (2, 3))),
     ValueError, "multi_axis_assign: values shape (2, 3) does not match expected shape (2, 2)"),
    ("multi_axis_fill second pair", lambda t, n: t.multi_axis_fill(
        [(0, mask([True, True])), (1, mask([True, True]))], element(n, 9)), ValueError,
     "mask must be 1D with length matching dimension 1"),
    # positions
    ("index_select rank", lambda t, n: t.index_select(0, qm.Int64Tensor(qm.Shape([1, 1]))), ValueError,
     "indices must be 1D"),
    ("index_select axis first", lambda t, n: t.index_select(2, qm.Int64Tensor(qm.Shape([1, 1]))), ValueError,
     "axis 2 out of range for tensor with 2 dimensions"),
    ("index_assign negative", lambda t, n: t.index_assign(0, indices([1, -1]), values(n, (2, 3))), IndexError,
     "index -1 is out of bounds for axis with size 2"),
    ("index_assign values", lambda t, n: t.index_assign(0, indices([1, 1]), values(n, (2, 2))), ValueError,
     "index_assign: values shape does not match expected shape"),
    ("index_fill late bad entry", lambda t, n: t.index_fill(1, indices([0, 1, 3]), element(n, 9)), IndexError,
     "index 3 is out of bounds for axis with size 3"),
    ("outer axis", lambda t, n: t.outer_select([(2, indices([0]))]), ValueError,
     "outer indexing: axis 2 out of range for tensor with 2 dimensions"),
    ("outer rank", lambda t, n: t.outer_assign([(0, mask(np.ones((2, 2), bool)))], values(n, (2, 3))), ValueError,
     "outer indexing: selector must be 1D"),
    ("outer 0-d indices", lambda t, n: t.outer_select([(0, qm.Int64Tensor(qm.Shape([])))]), ValueError,
     "outer indexing: selector must be 1D"),
    ("outer mask length", lambda t, n: t.outer_fill([(1, mask([True, False]))], element(n, 9)), ValueError,
     "outer indexing: bool mask length must match axis size"),
    ("outer index", lambda t, n: t.outer_fill([(1, indices([0])), (0, indices([1, -3]))], element(n, 9)), IndexError,
     "index -3 is out of bounds for axis with size 2"),
    ("outer_assign values", lambda t, n: t.outer_assign([(1, indices([2, 2]))], values(n, (2, 3))), ValueError,
     "outer_assign: values shape (2, 3) does not match expected shape (2, 2)"),
    ("outer negative axis", lambda t, n: t.outer_fill([(-1, indices([0]))], element(n, 9)), TypeError, None),
    ("fill with a number", lambda t, n: t.masked_fill(mask(IDS > 0), 1.0), TypeError, None),
]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("label,call,error,message", FAILURES, ids=[f[0] for f in FAILURES])
def test_failures_write_nothing(name, label, call, error, message):
    t = build(name, IDS)
    with pytest.raises(error, match=None if message is None else "^" + re.escape(message) + "$"):
        call(t, name)
    np.testing.assert_array_equal(ids_of(name, t), IDS)


@pytest.mark.parametrize("name", NAMES)
def test_fill_values_of_the_other_class_are_refused(name):
    other = {"Pcf32Tensor": "Pcf64Tensor", "Pcf64Tensor": "Pcf32Tensor", "Pcf32iTensor": "Pcf64iTensor",
             "Pcf64iTensor": "Pcf32iTensor", "PointCloud32Tensor": "PointCloud64Tensor",
             "PointCloud64Tensor": "PointCloud32Tensor"}[name]
    t = build(name, IDS)
    wrong = element(other, 9)
    for call in (lambda: t.masked_fill(mask(IDS > 0), wrong), lambda: t.index_fill(0, indices([0]), wrong),
                 lambda: t.outer_fill([], wrong), lambda: t._set_element([0, 0], wrong),
                 lambda: t.axis_assign(0, mask([True, True]), build(other, IDS))):
        with pytest.raises(TypeError):
            call()
    np.testing.assert_array_equal(ids_of(name, t), IDS)


@pytest.mark.parametrize("name", NAMES)
def test_masked_assign_count_errors_are_found_while_writing(name):
    # fewer values than true positions: the first ones are written
    t = build(name, IDS)
    with pytest.raises(ValueError, match=r"^masked_assign: more true values in mask than elements in values$"):
        t.masked_assign(mask(IDS % 2 == 1), values(name, (2,)))
    np.testing.assert_array_equal(ids_of(name, t), [[0, 100, 2], [101, 4, 5]])
    # more values than true positions: every true position is written
    t = build(name, IDS)
    with pytest.raises(ValueError, match=re.escape("masked_assign: values length (4) does not match number of "
                                                   "true values in mask (1)")):
        t.masked_assign(mask(IDS == 4), values(name, (4,)))
    np.testing.assert_array_equal(ids_of(name, t), [[0, 1, 2], [3, 100, 5]])
    # a 0-d values tensor counts as no values
    t = build(name, IDS)
    t.masked_assign(mask(np.zeros((2, 3), bool)), values(name, ()))
    np.testing.assert_array_equal(ids_of(name, t), IDS)
    e = build(name, np.zeros((0, 2), int))
    with pytest.raises(ValueError, match=re.escape("values length (1) does not match number of true values in mask (0)")):
        e.masked_assign(mask(np.zeros((0, 2), bool)), values(name, (1,)))


@pytest.mark.parametrize("name", NAMES)
def test_fill_walks_of_zero_dimensional_and_empty_tensors(name):
    z = build(name, np.array(1))
    with pytest.raises(ValueError, match="^axis 0 out of range for tensor with 0 dimensions$"):
        z.axis_fill(0, mask([True]), element(name, 9))
    z.multi_axis_fill([], element(name, 9))
    assert ids_of(name, z) == 9
    e = build(name, np.zeros((2, 0), int))
    e.axis_fill(0, mask([True, True]), element(name, 9))
    e.index_fill(0, indices([1]), element(name, 9))
    with pytest.raises(IndexError, match="^index 0 is out of bounds for axis with size 0$"):
        e.outer_fill([(1, indices([0]))], element(name, 9))
