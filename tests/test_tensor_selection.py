"""Selections, assignments and fills of the number tensors.

Selections are checked against numpy. Assignments that repeat positions or
read values sharing the target's storage are checked against a row-major
Python loop: numpy buffers overlapping writes, so it cannot serve there.
"""

import re

import numpy as np
import pytest

from numeric_tensors import NAMES, array, indices, items, mask, tensor, values
from quillmoth import _qm_cpu as qm

RNG = np.random.default_rng(7)


def other_value(name):
    return True if name == "BoolTensor" else 99


def source_views(name, base):
    """base as a contiguous tensor and as a transposed view of equal values."""
    t = tensor(name, base)
    u = tensor(name, np.ascontiguousarray(base.T)).transpose() if base.ndim == 2 else t
    return [t, u]


@pytest.mark.parametrize("name", NAMES)
def test_selections_match_numpy(name):
    base = values(name, (4, 5))
    m = RNG.random((4, 5)) < 0.5
    rows = np.array([True, False, True, True])
    cols = np.array([False, True, True, False, True])
    ix = np.array([3, 0, 3, 1])
    for t in source_views(name, base):
        np.testing.assert_array_equal(np.asarray(t.masked_select(mask(m))), base[m])
        np.testing.assert_array_equal(np.asarray(t.axis_select(1, mask(cols))), np.compress(cols, base, 1))
        np.testing.assert_array_equal(np.asarray(t.axis_select(0, mask(rows))), np.compress(rows, base, 0))
        np.testing.assert_array_equal(np.asarray(t.index_select(0, indices(ix))), np.take(base, ix, 0))
        np.testing.assert_array_equal(np.asarray(t.index_select(1, indices(ix))), np.take(base, ix, 1))
        np.testing.assert_array_equal(np.asarray(t.multi_axis_select([(0, mask(rows)), (1, mask(cols))])),
                                      base[np.ix_(rows, cols)])
        np.testing.assert_array_equal(np.asarray(t.multi_axis_select([(1, mask(cols)), (0, mask(rows))])),
                                      base[np.ix_(rows, cols)])
        neg = np.array([-1, 2, -5, 2])
        np.testing.assert_array_equal(np.asarray(t.outer_select([(0, mask(rows)), (1, indices(neg))])),
                                      base[np.ix_(rows, neg)])
        np.testing.assert_array_equal(np.asarray(t.outer_select([(1, indices([0, 1, 2])), (1, indices([4]))])),
                                      base[:, [4]])
        whole = t.multi_axis_select([])
        np.testing.assert_array_equal(np.asarray(whole), base)
        np.asarray(whole)[0, 0] = other_value(name)
        np.testing.assert_array_equal(array(t), base)  # selections own their storage
        np.testing.assert_array_equal(np.asarray(t.outer_select([])), base)


@pytest.mark.parametrize("name", NAMES)
def test_selections_of_empty_and_zero_dimensional_tensors(name):
    empty = tensor(name, values(name, (0, 3)))
    assert list(empty.masked_select(mask(np.zeros((0, 3), bool))).shape) == [0]
    assert list(empty.axis_select(1, mask([True, False, True])).shape) == [0, 2]
    assert list(empty.index_select(1, indices([1])).shape) == [0, 1]
    t = tensor(name, values(name, (3, 2)))
    assert list(t.index_select(0, indices(np.zeros(0, np.int64))).shape) == [0, 2]
    assert list(t.axis_select(0, mask([False] * 3)).shape) == [0, 2]
    z = tensor(name, values(name, ()))
    one = z.masked_select(mask(True))
    assert list(one.shape) == [1] and one._get_element(0) == z._get_element([])
    assert list(z.masked_select(mask(False)).shape) == [0]
    assert len(z.multi_axis_select([]).shape) == 0 and len(z.outer_select([]).shape) == 0


def row_major_scatter(base, targets, vals):
    """Writes vals[k] at targets[k] in order, reading vals lazily (callables)."""
    out = base.copy()
    for where, value in zip(targets, vals):
        out[where] = value(out) if callable(value) else value
    return out


@pytest.mark.parametrize("name", NAMES)
def test_assignments_write_in_row_major_order(name):
    base = values(name, (3, 4))
    vals = values(name, (2, 4), start=20)
    # repeated positions: the last write stays
    t = tensor(name, base)
    t.index_assign(0, indices([1, 1]), tensor(name, vals))
    expected = row_major_scatter(base, [(1, j) for j in range(4)] + [(1, j) for j in range(4)], vals.ravel())
    np.testing.assert_array_equal(array(t), expected)
    t = tensor(name, base)
    t.outer_assign([(0, indices([0, -3]))], tensor(name, vals))
    np.testing.assert_array_equal(array(t), row_major_scatter(base, [(0, j) for j in range(4)] * 2, vals.ravel()))
    # through a view: the base changes
    t = tensor(name, base)
    tt = t.transpose()
    tt.axis_assign(1, mask([True, False, True]), tensor(name, vals.T))
    expected = base.copy()
    expected[[0, 2], :] = vals
    np.testing.assert_array_equal(array(t), expected)
    t = tensor(name, base)
    t[items(slice(None), slice(1, 3))].multi_axis_assign([(0, mask([False, True, True]))],
                                                          tensor(name, vals[:, :2]))
    expected = base.copy()
    expected[1:, 1:3] = vals[:, :2]
    np.testing.assert_array_equal(array(t), expected)
    t = tensor(name, base)
    m = np.zeros((3, 4), bool)
    m[0, 1] = m[2, 3] = m[1, 0] = True
    t.masked_assign(mask(m), tensor(name, vals.ravel()[::3][:3]))
    expected = base.copy()
    expected[m] = vals.ravel()[::3][:3]
    np.testing.assert_array_equal(array(t), expected)


def test_assignments_read_aliasing_values_as_they_go():
    # index_assign with the tensor itself as values: B[2] = B[0], B[1] = B[1], B[0] = B[2]
    b = tensor("Int32Tensor", [1, 2, 3])
    b.index_assign(0, indices([2, 1, 0]), b)
    assert array(b).tolist() == [1, 2, 1]
    # outer_assign: t[1] = t[0], then t[2] = the new t[1]
    t = tensor("Int32Tensor", [0, 1, 2])
    t.outer_assign([(0, indices([1, 2]))], t[items(slice(0, 2))])
    assert array(t).tolist() == [0, 0, 0]
    # axis_assign of a matrix with its own reversed rows, against the loop
    base = values("Float64Tensor", (3, 2))
    t = tensor("Float64Tensor", base)
    t.axis_assign(0, mask([True, True, True]), t[items(slice(None, None, -1))])
    flat = [(i, j) for i in range(3) for j in range(2)]
    expected = row_major_scatter(base, flat, [lambda o, i=i, j=j: o[2 - i, j] for i, j in flat])
    np.testing.assert_array_equal(array(t), expected)
    # masked_assign reads values after the earlier writes
    t = tensor("Int64Tensor", [1, 2, 3, 4])
    t.masked_assign(mask([False, True, True, True]), t[items(slice(0, 3))])
    assert array(t).tolist() == [1, 1, 1, 1]
    # a broadcast target: the value written last stays
    s = tensor("Int64Tensor", [0])
    s.broadcast_to([3]).masked_assign(mask([True, True, True]), tensor("Int64Tensor", [5, 6, 7]))
    assert array(s).tolist() == [7]


def test_index_positions_sharing_the_target_are_read_before_the_first_write():
    t = tensor("Int64Tensor", [2, 0, 1])
    t.index_assign(0, t, tensor("Int64Tensor", [9, 8, 7]))
    assert array(t).tolist() == [8, 7, 9]
    u = tensor("Int64Tensor", [1, 0, 2])
    u.index_fill(0, u, 2)
    assert array(u).tolist() == [2, 2, 2]


@pytest.mark.parametrize("name", NAMES)
def test_fills_match_numpy(name):
    base = values(name, (3, 4))
    v = other_value(name)
    m = RNG.random((3, 4)) < 0.5
    rows = np.array([True, False, True])
    cols = np.array([False, True, True, True])
    cases = [
        (lambda t: t.masked_fill(mask(m), v), lambda a: a.__setitem__(m, v)),
        (lambda t: t.axis_fill(1, mask(cols), v), lambda a: a.__setitem__((slice(None), cols), v)),
        (lambda t: t.index_fill(0, indices([2, 0, 2]), v), lambda a: a.__setitem__([2, 0], v)),
        (lambda t: t.multi_axis_fill([(0, mask(rows)), (1, mask(cols))], v),
         lambda a: a.__setitem__(np.ix_(rows, cols), v)),
        (lambda t: t.multi_axis_fill([], v), lambda a: a.__setitem__(Ellipsis, v)),
        (lambda t: t.outer_fill([(0, indices([0, 0, -1])), (1, mask([False, True, False, True]))], v),
         lambda a: a.__setitem__(np.ix_([0, 2], [1, 3]), v)),
        (lambda t: t.outer_fill([], v), lambda a: a.__setitem__(Ellipsis, v)),
        (lambda t: t.index_fill(1, indices(np.zeros(0, np.int64)), v), lambda a: None),
    ]
    for fill, reference in cases:
        for t in source_views(name, base):
            fill(t)
            expected = base.copy()
            reference(expected)
            np.testing.assert_array_equal(array(t), expected)


def test_repeated_axes_intersect_in_multi_axis_fill_and_replace_in_outer_fill():
    m1, m2 = mask([True, True, False]), mask([False, True, True])
    t = tensor("Int32Tensor", [0, 0, 0])
    t.multi_axis_fill([(0, m1), (0, m2)], 5)
    assert array(t).tolist() == [0, 5, 0]
    t = tensor("Int32Tensor", [0, 0, 0])
    t.outer_fill([(0, m1), (0, m2)], 5)
    assert array(t).tolist() == [0, 5, 5]
    a = tensor("Int32Tensor", np.arange(12).reshape(3, 4))
    assert array(a.multi_axis_select([(0, mask([True, True, False])), (0, mask([False, False, True]))])).tolist() == [
        [8, 9, 10, 11]]


def test_bool_fills_read_a_mask_sharing_storage_as_they_go():
    t = tensor("BoolTensor", [[True, True], [False, True]])
    t.masked_fill(t, False)
    assert not array(t).any()
    t = tensor("BoolTensor", [[True, True], [True, True]])
    t.axis_fill(1, t[items(0)], False)
    assert array(t).tolist() == [[False, False], [True, True]]
    t = tensor("BoolTensor", [[True, True], [True, True]])
    t.multi_axis_fill([(1, t[items(0)])], False)
    assert array(t).tolist() == [[False, False], [True, True]]


def test_a_mask_byte_other_than_one_is_true():
    m = mask([True, False, True])
    np.asarray(m).view(np.uint8)[0] = 2
    t = tensor("Float64Tensor", [1.0, 2.0, 3.0])
    assert array(t.masked_select(m)).tolist() == [1.0, 3.0]
    assert array(t.axis_select(0, m)).tolist() == [1.0, 3.0]
    assert array(t.outer_select([(0, m)])).tolist() == [1.0, 3.0]
    t.masked_fill(m, 0.0)
    assert array(t).tolist() == [0.0, 2.0, 0.0]


A = values("Int32Tensor", (3, 2))
CHECKS = [
    (lambda t: t.masked_assign(mask([True] * 3), tensor("Int32Tensor", [1, 2, 3])), ValueError,
     "masked_assign: mask shape does not match tensor shape"),
    (lambda t: t.masked_assign(mask(np.ones((3, 2), bool)), tensor("Int32Tensor", np.ones((3, 2)))), ValueError,
     "masked_assign: values must be one-dimensional (values have shape (3, 2))"),
    (lambda t: t.masked_fill(mask([True] * 6), 1), ValueError, "masked_fill: mask shape does not match tensor shape"),
    (lambda t: t.axis_assign(2, mask([True]), tensor("Int32Tensor", [1])), ValueError,
     "axis 2 out of range for tensor with 2 dimensions"),
    (lambda t: t.axis_assign(1, mask([True] * 3), tensor("Int32Tensor", [1])), ValueError,
     "mask must be 1D with length matching dimension 1"),
    (lambda t: t.axis_assign(0, mask([True, False, True]), tensor("Int32Tensor", [1, 2, 3, 4])), ValueError,
     "axis_assign: values shape does not match expected shape"),
    (lambda t: t.axis_fill(0, mask([[True, False, True]]), 1), ValueError,
     "mask must be 1D with length matching dimension 0"),
    (lambda t: t.index_assign(0, indices([0, 5, -1]), tensor("Int32Tensor", np.ones((3, 2)))), IndexError,
     "index 5 is out of bounds for axis with size 3"),
    (lambda t: t.index_assign(0, indices([0, 2]), tensor("Int32Tensor", [1, 2])), ValueError,
     "index_assign: values shape does not match expected shape"),
    (lambda t: t.index_fill(0, indices([-1]), 1), IndexError, "index -1 is out of bounds for axis with size 3"),
    (lambda t: t.index_fill(0, tensor("Int64Tensor", [[1]]), 1), ValueError, "indices must be 1D"),
    (lambda t: t.index_fill(3, indices([0]), 1), ValueError, "axis 3 out of range for tensor with 2 dimensions"),
    (lambda t: t.multi_axis_assign([(0, mask([True, False, True]))], tensor("Int32Tensor", np.ones((2, 3)))),
     ValueError, "multi_axis_assign: values shape (2, 3) does not match expected shape (2, 2)"),
    (lambda t: t.multi_axis_fill([(0, mask([True] * 3)), (2, mask([True])), (5, mask([True]))], 1), ValueError,
     "axis 2 out of range for tensor with 2 dimensions"),
    (lambda t: t.outer_assign([(0, indices([1]))], tensor("Int32Tensor", [1, 2])), ValueError,
     "outer_assign: values shape (2) does not match expected shape (1, 2)"),
    (lambda t: t.outer_fill([(0, indices([3]))], 1), IndexError, "index 3 is out of bounds for axis with size 3"),
    (lambda t: t.outer_fill([(0, indices([-4]))], 1), IndexError, "index -4 is out of bounds for axis with size 3"),
    (lambda t: t.outer_fill([(1, mask([True] * 3))], 1), ValueError,
     "outer indexing: bool mask length must match axis size"),
    (lambda t: t.outer_fill([(0, mask([[True, True, True]]))], 1), ValueError, "outer indexing: selector must be 1D"),
    (lambda t: t.outer_fill([(2, indices([0]))], 1), ValueError,
     "outer indexing: axis 2 out of range for tensor with 2 dimensions"),
]


@pytest.mark.parametrize("call, error, text", CHECKS)
def test_failing_assignments_and_fills_change_nothing(call, error, text):
    t = tensor("Int32Tensor", A)
    with pytest.raises(error, match="^" + re.escape(text) + "$"):
        call(t)
    np.testing.assert_array_equal(array(t), A)


def test_masked_assign_count_errors_come_after_the_writes():
    t = tensor("Int32Tensor", [0, 0, 0, 0])
    with pytest.raises(ValueError, match="^masked_assign: more true values in mask than elements in values$"):
        t.masked_assign(mask([True, False, True, True]), tensor("Int32Tensor", [7, 8]))
    assert array(t).tolist() == [7, 0, 8, 0]
    t = tensor("Int32Tensor", [0, 0, 0, 0])
    with pytest.raises(ValueError) as info:
        t.masked_assign(mask([True, False, True, True]), tensor("Int32Tensor", [1, 2, 3, 4, 5]))
    assert str(info.value) == "masked_assign: values length (5) does not match number of true values in mask (3)"
    assert array(t).tolist() == [1, 0, 2, 3]
    # 0-d values count as none
    t.masked_assign(mask([False] * 4), tensor("Int32Tensor", 9))
    with pytest.raises(ValueError, match="more true values"):
        t.masked_assign(mask([True, False, False, False]), tensor("Int32Tensor", 9))
    assert array(t).tolist() == [1, 0, 2, 3]


@pytest.mark.parametrize("name", NAMES)
def test_axis_methods_on_a_zero_dimensional_tensor(name):
    z = tensor(name, values(name, ()))
    with pytest.raises(ValueError, match="^axis 0 out of range for tensor with 0 dimensions$"):
        z.index_select(0, indices([0]))
    with pytest.raises(ValueError, match="^axis 0 out of range for tensor with 0 dimensions$"):
        z.axis_select(0, mask([True]))
    z.multi_axis_fill([], other_value(name))
    assert z._get_element([]) == other_value(name)


@pytest.mark.parametrize(
    "call",
    [
        lambda t: t.index_select(-1, indices([0])), lambda t: t.index_select(0, tensor("Int32Tensor", [0])),
        lambda t: t.masked_select(tensor("Int32Tensor", np.ones((3, 2)))), lambda t: t.axis_fill(0, None, 1),
        lambda t: t.index_fill(0, indices([0]), 1.5), lambda t: t.index_fill(0, indices([0]), 2**31),
        lambda t: t.outer_fill([(0, tensor("Int32Tensor", [0]))], 1), lambda t: t.multi_axis_fill([(-1, mask([True]))], 1),
        lambda t: t.index_fill(axis=0, indices=indices([0]), value=1),
    ],
)
def test_selection_arguments_are_checked_by_type(call):
    with pytest.raises(TypeError):
        call(tensor("Int32Tensor", A))
