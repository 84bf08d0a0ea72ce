"""Slicing and item assignment of the number tensors against numpy."""

import itertools

import numpy as np
import pytest

from numeric_tensors import DTYPES, NAMES, array, items, tensor, values
from quillmoth import _qm_cpu as qm

BOUNDS = [None] + list(range(-8, 9))
STEPS = [None, 1, -1, 2, -2, 3, -3, 7, -7]


def numpy_layout(base, view):
    item = base.itemsize
    offset = (view.__array_interface__["data"][0] - base.__array_interface__["data"][0]) // item
    return list(view.shape), [s // item for s in view.strides], offset


@pytest.mark.parametrize("name", NAMES)
def test_slicing_grid_matches_numpy(name):
    for n in range(7):
        base = values(name, (n,))
        t = tensor(name, base)
        for k, (a, b, c) in enumerate(itertools.product(BOUNDS, BOUNDS, STEPS)):
            view = base[a:b:c]
            v = t[[qm.slice_range(a, b, c)]]
            shape, strides, offset = numpy_layout(base, view)
            assert list(v.shape) == shape, (n, a, b, c)
            if view.size:  # numpy normalises the layout of an empty view
                assert v.strides == strides, (n, a, b, c)
                assert v.offset == offset, (n, a, b, c)
                if k % 4 == 0:  # the layout decides the values; read a sample
                    np.testing.assert_array_equal(array(v), view)
            assert not v.is_contiguous()


@pytest.mark.parametrize("step", [2**63 - 1, -(2**63), -(2**63) + 1, 2**62])
@pytest.mark.parametrize("start", [None, 0, 4, -1, 2**63 - 1, -(2**63)])
def test_extreme_steps_select_pythons_positions(step, start):
    base = values("Int64Tensor", (5,))
    t = tensor("Int64Tensor", base)
    for stop in [None, 0, 5, -6, 2**63 - 1, -(2**63)]:
        expected = list(range(5))[slice(start, stop, step)]
        v = t[[qm.slice_range(start, stop, step)]]
        assert list(v.shape) == [len(expected)]
        assert [v._get_element(i) for i in range(len(expected))] == [base[i] for i in expected]


@pytest.mark.parametrize("name", NAMES)
def test_two_dimensional_mixed_lists(name):
    base = values(name, (3, 4))
    t = tensor(name, base)
    cases = [
        (1,), (-1,), (slice(None), 2), (slice(None, None, -1), -4), (1, 2),
        (slice(1, None), slice(None, None, -2)), (), (slice(None),), (-3, slice(3, 0, -1)),
    ]
    for entries in cases:
        v = t[items(*entries)]
        view = base[entries + (Ellipsis,)]
        assert (list(v.shape), v.strides, v.offset) == numpy_layout(base, view), entries
        np.testing.assert_array_equal(array(v), view)
    # every axis indexed: a 0-dimensional tensor, not a number
    v = t[items(2, 3)]
    assert isinstance(v, type(t)) and len(v.shape) == 0 and v._get_element([]) == base[2, 3]
    # the subscript syntax passes its tuple as the list
    assert v.offset == t[qm.slice_index(2), qm.slice_index(3)].offset


@pytest.mark.parametrize(
    "shape, entries, error, text",
    [
        ((5,), (5,), IndexError, "index 5 is out of bounds for axis 0 with size 5"),
        ((5,), (-6,), IndexError, "index -6 is out of bounds for axis 0 with size 5"),
        ((0,), (0,), IndexError, "index 0 is out of bounds for axis 0 with size 0"),
        ((2, 3), (slice(None), -4), IndexError, "index -4 is out of bounds for axis 1 with size 3"),
        ((5,), (slice(1, 3, 0),), ValueError, "slice step cannot be zero"),
        # the first failing item decides
        ((2, 3), (slice(None, None, 0), 7), ValueError, "slice step cannot be zero"),
        ((2, 3), (1, 2, 0), IndexError,
         "too many indices for tensor: tensor is 2-dimensional, but 3 were indexed"),
        # an over-long list is refused before its items are looked at
        ((), (slice(None, None, 0),), IndexError,
         "too many indices for tensor: tensor is 0-dimensional, but 1 were indexed"),
    ],
)
def test_slicing_errors(shape, entries, error, text):
    t = tensor("Int32Tensor", values("Int32Tensor", shape))
    with pytest.raises(error, match="^" + __import__("re").escape(text) + "$"):
        t[items(*entries)]
    with pytest.raises(error, match="^" + __import__("re").escape(text) + "$"):
        t[items(*entries)] = tensor("Int32Tensor", 0)


@pytest.mark.parametrize("bad", [0, qm.slice_index(0), [0], [None], [qm.slice_all]])
def test_items_must_be_a_list_of_slice_objects(bad):
    t = tensor("Float64Tensor", values("Float64Tensor", (2, 3)))
    with pytest.raises(TypeError):
        t[bad]


def test_slice_objects_are_not_changed():
    t = tensor("Float64Tensor", values("Float64Tensor", (5,)))
    r = qm.slice_range(None, None, None)
    t[[r]]
    v = t[[r, ]]
    assert list(v.shape) == [5]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize(
    "target, rhs_shape",
    [((slice(None),), (3,)), ((slice(None),), ()), ((0,), (1,)), ((slice(None, None, -1), 1), (2,)),
     ((), (2, 1)), ((slice(0, 0),), (3,)), ((1, 2), ())],
)
def test_setitem_broadcasts_like_numpy(name, target, rhs_shape):
    base = values(name, (2, 3))
    rhs = values(name, rhs_shape, start=7)
    t = tensor(name, base)
    t[items(*target)] = tensor(name, rhs)
    expected = base.copy()
    expected[target] = rhs
    np.testing.assert_array_equal(array(t), expected)


@pytest.mark.parametrize(
    "target_shape, rhs_shape, text",
    [
        ((3,), (1, 3), "Cannot broadcast RHS of shape (1, 3) into target of shape (3) "
                       "(broadcast result would have shape (1, 3))"),
        ((), (1,), "Cannot broadcast RHS of shape (1) into target of shape () "
                   "(broadcast result would have shape (1))"),
        ((3,), (2,), "Shapes are not broadcast-compatible: (3) and (2)"),
        ((2, 1), (2, 3), "Cannot broadcast RHS of shape (2, 3) into target of shape (2, 1) "
                         "(broadcast result would have shape (2, 3))"),
    ],
)
def test_setitem_refuses_without_writing(target_shape, rhs_shape, text):
    base = values("Float64Tensor", target_shape)
    t = tensor("Float64Tensor", base)
    with pytest.raises(ValueError) as info:
        t[[]] = tensor("Float64Tensor", values("Float64Tensor", rhs_shape, start=9))
    assert str(info.value) == text
    np.testing.assert_array_equal(array(t), base)


def test_setitem_reads_an_overlapping_value_first():
    t = tensor("Int64Tensor", np.arange(5))
    t[items(slice(1, None))] = t[items(slice(None, -1))]
    assert list(array(t)) == [0, 0, 1, 2, 3]
    t = tensor("Int64Tensor", np.arange(5))
    t[[]] = t[items(slice(None, None, -1))]
    assert list(array(t)) == [4, 3, 2, 1, 0]


def test_writes_through_views_reach_the_base_and_outlive_it():
    t = tensor("Float32Tensor", values("Float32Tensor", (2, 3)))
    row = t[items(0)]
    row._set_element([1], 50.0)
    assert t._get_element([0, 1]) == 50.0
    col = t.transpose()[items(2)]
    col[[]] = tensor("Float32Tensor", [7.0, 8.0])
    assert array(t)[:, 2].tolist() == [7.0, 8.0]
    del t
    assert array(row).tolist() == [1.0, 50.0, 7.0]


@pytest.mark.parametrize("name", NAMES)
def test_setitem_value_of_another_class_is_a_type_error(name):
    t = tensor(name, values(name, (2,)))
    other = "Float64Tensor" if name != "Float64Tensor" else "Float32Tensor"
    for bad in [tensor(other, values(other, (2,))), None, 1]:
        with pytest.raises(TypeError):
            t[[]] = bad
