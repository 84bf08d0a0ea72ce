"""Concatenate, stack and the splits of the number tensors against numpy."""

import numpy as np
import pytest

from numeric_tensors import NAMES, array, items, layout, tensor, values
from quillmoth import _qm_cpu as qm


def views(name, base):
    """The tensor of base and some views of equal values in other layouts."""
    t = tensor(name, base)
    flipped = tensor(name, base[::-1])[items(slice(None, None, -1))]
    transposed = tensor(name, np.ascontiguousarray(np.swapaxes(base, 0, -1))).transpose(
        list(range(base.ndim))[::-1]) if base.ndim >= 2 else flipped
    return [t, flipped, transposed]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize(
    "shapes, axis",
    [([(2, 3), (2, 5)], 1), ([(2, 3), (4, 3), (1, 3)], 0), ([(0, 3), (2, 3)], 0),
     ([(3, 0), (3, 0)], 1), ([(2, 0), (2, 0)], 0), ([(4,)], 0), ([(2, 2, 3), (2, 1, 3)], 1)],
)
def test_concatenate_matches_numpy(name, shapes, axis):
    arrays = [values(name, s, start=10 * k) for k, s in enumerate(shapes)]
    for pick in range(3):
        inputs = [views(name, a)[pick] for a in arrays]
        r = getattr(qm, name).concatenate(inputs, axis)
        np.testing.assert_array_equal(np.asarray(r), np.concatenate(arrays, axis))
        assert r.is_contiguous() and r.offset == 0


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("axis", [0, 1, 2, -1, -2, -3])
def test_stack_matches_numpy(name, axis):
    arrays = [values(name, (2, 3), start=k) for k in range(3)]
    r = getattr(qm, name).stack(tensors=[tensor(name, a) for a in arrays], axis=axis)
    np.testing.assert_array_equal(np.asarray(r), np.stack(arrays, axis))


def test_joins_copy_and_repeat():
    a = tensor("Float64Tensor", [1.0, -0.0, np.nan])
    r = qm.Float64Tensor.concatenate([a, a])
    np.testing.assert_array_equal(np.asarray(r), [1.0, -0.0, np.nan, 1.0, -0.0, np.nan])
    assert np.signbit(np.asarray(r)[1])
    np.asarray(a)[0] = 7.0
    assert np.asarray(r)[0] == 1.0
    zs = [tensor("Int32Tensor", k) for k in (4, 5, 6)]
    assert np.asarray(qm.Int32Tensor.stack(zs)).tolist() == [4, 5, 6]
    assert np.asarray(qm.Int32Tensor.stack(zs, -1)).tolist() == [4, 5, 6]
    b = tensor("Int32Tensor", [1, 2, 3]).broadcast_to([2, 3])
    assert np.asarray(qm.Int32Tensor.concatenate([b])).tolist() == [[1, 2, 3], [1, 2, 3]]


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda c: c.concatenate([]), "concatenate: need at least one tensor"),
        (lambda c: c.concatenate([tensor("Int32Tensor", 1)]), "concatenate: axis 0 out of range for 0-D tensor"),
        (lambda c: c.concatenate([tensor("Int32Tensor", [1]), tensor("Int32Tensor", [[1]])], 1),
         "concatenate: axis 1 out of range for 1-D tensor"),
        (lambda c: c.concatenate([tensor("Int32Tensor", np.zeros((2, 3))), tensor("Int32Tensor", np.zeros((3, 3)))], 1),
         "concatenate: shape mismatch on dimension 0"),
        (lambda c: c.concatenate([tensor("Int32Tensor", np.zeros((2, 3))), tensor("Int32Tensor", [1, 2])]),
         "concatenate: all tensors must have the same number of dimensions"),
        # tensor by tensor: the second's mismatch before the third's rank
        (lambda c: c.concatenate([tensor("Int32Tensor", np.zeros((2, 3))), tensor("Int32Tensor", np.zeros((2, 4))),
                                  tensor("Int32Tensor", [1])]),
         "concatenate: shape mismatch on dimension 1"),
        (lambda c: c.stack([]), "stack: need at least one tensor"),
        (lambda c: c.stack([tensor("Int32Tensor", np.zeros((2, 3)))], 3), "stack: axis out of range"),
        (lambda c: c.stack([tensor("Int32Tensor", np.zeros((2, 3)))], -4), "stack: axis out of range"),
        (lambda c: c.stack([tensor("Int32Tensor", np.zeros((2, 3))), tensor("Int32Tensor", np.zeros((3, 2)))]),
         "stack: all tensors must have the same shape"),
    ],
)
def test_join_errors(call, text):
    with pytest.raises(ValueError) as info:
        call(qm.Int32Tensor)
    assert str(info.value) == text


def test_join_arguments_are_checked_by_type():
    t = tensor("Int32Tensor", [1, 2])
    for bad in [lambda: qm.Int32Tensor.concatenate([t], -1), lambda: qm.Int32Tensor.concatenate([t, None]),
                lambda: qm.Int32Tensor.concatenate([tensor("Int64Tensor", [1])]),
                lambda: qm.Int32Tensor.stack([t], 0.0)]:
        with pytest.raises(TypeError):
            bad()


def extents(pieces, axis=0):
    return [p.shape[axis] for p in pieces]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize(
    "n, cuts",
    [(8, [2, 5]), (4, [10]), (5, [3, 1]), (4, [2, 2]), (5, []), (0, [1, 2]), (5, [4, 2]), (5, [0, 5])],
)
def test_split_indices_against_numpy(name, n, cuts):
    base = values(name, (n, 2))
    t = tensor(name, base)
    pieces = getattr(qm, name).split_indices(t, cuts)
    expected = np.split(base, cuts)
    assert len(pieces) == len(expected)
    for p, e in zip(pieces, expected):
        assert list(p.shape) == list(e.shape) and not p.is_contiguous()
        np.testing.assert_array_equal(array(p), e)


@pytest.mark.parametrize("name", NAMES)
def test_split_sections_and_array_split_against_numpy(name):
    cls = getattr(qm, name)
    for n in range(8):
        base = values(name, (3, n))
        t = tensor(name, base)
        for k in range(1, 6):
            pieces = cls.array_split(t, k, axis=1)
            expected = np.array_split(base, k, axis=1)
            assert extents(pieces, 1) == [e.shape[1] for e in expected]
            for p, e in zip(pieces, expected):
                np.testing.assert_array_equal(array(p), e)
            if n % k == 0:
                assert extents(cls.split_sections(tensor=t, n_sections=k, axis=1), 1) == [n // k] * k
            else:
                with pytest.raises(ValueError) as info:
                    cls.split_sections(t, k, 1)
                assert str(info.value) == (
                    f"split: tensor of size {n} along axis 1 cannot be evenly split into {k} sections")


def test_split_pieces_are_views():
    t = tensor("Float64Tensor", np.arange(12.0).reshape(6, 2))
    first, second, third = qm.Float64Tensor.split_sections(t, 3)
    assert [p.offset for p in (first, second, third)] == [0, 4, 8]
    second[[]] = tensor("Float64Tensor", -1.0)
    assert np.asarray(t)[2:4].tolist() == [[-1.0, -1.0]] * 2
    a, b = qm.Float64Tensor.split_indices(t, [1], axis=1)
    assert layout(b) == ([6, 1], [2, 1], 1)
    whole, = qm.Float64Tensor.split_indices(t, [])
    assert layout(whole) == layout(t) and not whole.is_contiguous()
    del t
    assert array(a).ravel().tolist() == [0.0, 2.0, -1.0, -1.0, 8.0, 10.0]


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda c, t: c.split_indices(t, [1]), "split: axis 0 out of range for 0-D tensor"),
        (lambda c, t: c.split_sections(t, 0), "split: axis 0 out of range for 0-D tensor"),
        (lambda c, t: c.array_split(t, 0), "array_split: axis 0 out of range for 0-D tensor"),
    ],
)
def test_split_of_a_zero_dimensional_tensor(call, text):
    with pytest.raises(ValueError) as info:
        call(qm.Uint64Tensor, tensor("Uint64Tensor", 3))
    assert str(info.value) == text


def test_split_errors_and_conversions():
    c = qm.Int64Tensor
    t = tensor("Int64Tensor", np.zeros((2, 3)))
    for call, text in [
        (lambda: c.split_indices(t, [1], 2), "split: axis 2 out of range for 2-D tensor"),
        (lambda: c.split_sections(t, 0, 2), "split: axis 2 out of range for 2-D tensor"),
        (lambda: c.array_split(t, 0, 2), "array_split: axis 2 out of range for 2-D tensor"),
        (lambda: c.split_sections(t, 0), "split: number of sections must be > 0"),
        (lambda: c.array_split(t, 0), "array_split: number of sections must be > 0"),
    ]:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == text
    for call in [lambda: c.split_sections(t, -1), lambda: c.array_split(t, 2, -1),
                 lambda: c.split_indices(t, [-1]), lambda: c.split_indices(t, [1.0])]:
        with pytest.raises(TypeError):
            call()
    assert extents(c.array_split(tensor("Int64Tensor", [1, 2]), 4)) == [1, 1, 0, 0]
