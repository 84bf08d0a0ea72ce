"""Views, joins, splits, selections, assignments and fills of the Pcf and
point-cloud tensors, checked against numpy on an array of element ids.

Element k of a tensor is recognisable (the Pcf [(0, k)], the point cloud
[k, k]); every operation runs on the tensor and on ids = np.arange(N) of the
same shape, and the ids read back from the result must equal numpy's.
Assignments that repeat positions or read values sharing the target's
storage are checked against a row-major Python loop instead: numpy buffers
overlapping writes.
"""

import numpy as np
import pytest

from compound_tensors import NAMES, build, ids_of, indices, items, mask

IDS = np.arange(12).reshape(3, 4)
M = np.array([[True, False, True, False], [False, False, True, True], [True, True, False, False]])
ROWS = np.array([True, False, True])
COLS = np.array([False, True, True, True])


def sources(name):
    """IDS as a contiguous tensor and as a transposed view of equal ids."""
    return [build(name, IDS), build(name, np.ascontiguousarray(IDS.T)).transpose()]


def decoded(name, result):
    if isinstance(result, list):
        return [ids_of(name, r) for r in result]
    return ids_of(name, result)


# (label, operation on the tensor, the same on the ids)
SELECTIONS = [
    ("copy", lambda t: t.copy(), lambda a: a.copy()),
    ("flatten", lambda t: t.flatten(), lambda a: a.ravel()),
    ("reshape", lambda t: t.reshape([2, -1, 3]), lambda a: a.reshape(2, -1, 3)),
    ("reshape to 1-d", lambda t: t.reshape([-1]), lambda a: a.reshape(-1)),
    ("transpose", lambda t: t.transpose(), lambda a: a.T),
    ("transpose axes", lambda t: t.transpose(axes=[1, 0]), lambda a: a.transpose(1, 0)),
    ("swapaxes", lambda t: t.swapaxes(1, 0), lambda a: a.swapaxes(1, 0)),
    ("expand_dims", lambda t: t.expand_dims(-1), lambda a: a[..., None]),
    ("squeeze", lambda t: t.expand_dims(1).squeeze(), lambda a: a),
    ("squeeze axis", lambda t: t.expand_dims(0).squeeze(axis=0), lambda a: a),
    ("broadcast_to", lambda t: t.broadcast_to([2, 3, 4]), lambda a: np.broadcast_to(a, (2, 3, 4))),
    ("index item", lambda t: t[items(-1)], lambda a: a[-1]),
    ("reversed rows", lambda t: t[items(slice(None, None, -1), 2)], lambda a: a[::-1, 2]),
    ("strided slices", lambda t: t[items(slice(1, None, 2), slice(-1, 0, -2))], lambda a: a[1::2, -1:0:-2]),
    ("empty slice", lambda t: t[items(slice(3, 1))], lambda a: a[3:1]),
    ("element view", lambda t: t[items(1, -2)], lambda a: a[1, -2]),
    ("split_sections", lambda t: t.split_sections(t, 2, axis=1), lambda a: np.split(a, 2, 1)),
    ("split_indices", lambda t: t.split_indices(t, [1, 3, 9], 1), lambda a: np.split(a, [1, 3, 9], 1)),
    ("array_split", lambda t: t.array_split(tensor=t, n_sections=2), lambda a: np.array_split(a, 2, 0)),
    ("concatenate rows", lambda t: t.concatenate([t, t[items(slice(0, 1))], t], 0),
     lambda a: np.concatenate([a, a[0:1], a], 0)),
    ("concatenate columns", lambda t: t.concatenate(tensors=[t[items(slice(None), slice(None, None, -1))], t], axis=1),
     lambda a: np.concatenate([a[:, ::-1], a], 1)),
    ("stack", lambda t: t.stack([t, t.transpose().transpose()], -1), lambda a: np.stack([a, a], -1)),
    ("stack first", lambda t: t.stack([t, t], axis=0), lambda a: np.stack([a, a], 0)),
    ("masked_select", lambda t: t.masked_select(mask(M)), lambda a: a[M]),
    ("masked_select none", lambda t: t.masked_select(mask(np.zeros((3, 4), bool))), lambda a: a[np.zeros((3, 4), bool)]),
    ("axis_select", lambda t: t.axis_select(1, mask(COLS)), lambda a: np.compress(COLS, a, 1)),
    ("axis_select rows", lambda t: t.axis_select(0, mask(ROWS)), lambda a: np.compress(ROWS, a, 0)),
    ("index_select", lambda t: t.index_select(0, indices([2, 0, 2])), lambda a: np.take(a, [2, 0, 2], 0)),
    ("index_select columns", lambda t: t.index_select(1, indices([3, 3, 1, 0])), lambda a: np.take(a, [3, 3, 1, 0], 1)),
    ("multi_axis_select", lambda t: t.multi_axis_select([(1, mask(COLS)), (0, mask(ROWS))]),
     lambda a: a[np.ix_(ROWS, COLS)]),
    ("multi_axis_select none", lambda t: t.multi_axis_select([]), lambda a: a.copy()),
    ("outer_select", lambda t: t.outer_select([(0, indices([-1, 0, -1])), (1, mask(COLS))]),
     lambda a: a[np.ix_([-1, 0, -1], COLS)]),
    ("outer_select repeated axis", lambda t: t.outer_select([(1, indices([0, 1])), (1, indices([-4, 2, 2]))]),
     lambda a: a[:, [-4, 2, 2]]),
    ("outer_select empty list", lambda t: t.outer_select([(0, indices([]))]), lambda a: a[[]]),
]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("label,op,reference", SELECTIONS, ids=[c[0] for c in SELECTIONS])
def test_views_joins_splits_and_selections_match_numpy(name, label, op, reference):
    expected = reference(IDS)
    for t in sources(name):
        got = decoded(name, op(t))
        if isinstance(expected, list):
            assert len(got) == len(expected)
            for g, e in zip(got, expected):
                np.testing.assert_array_equal(g, e)
        else:
            assert got.shape == expected.shape
            np.testing.assert_array_equal(got, expected)
        np.testing.assert_array_equal(ids_of(name, t), IDS)  # the source is unchanged


def row_major_scatter(base, targets, values):
    """Writes values[k] at targets[k] in order; a callable value is read from
    the array as it is at that step."""
    out = base.copy()
    for where, value in zip(targets, values):
        out[where] = value(out) if callable(value) else value
    return out


def grid(rows, cols):
    return [(i, j) for i in rows for j in cols]


V2 = 100 + np.arange(8).reshape(2, 4)
V3 = 100 + np.arange(9).reshape(3, 3)

# (label, operation on the tensor given a builder of value tensors, expected ids)
ASSIGNMENTS = [
    ("setitem broadcast row", lambda t, b: t.__setitem__(items(slice(None), slice(1, 3)), b([100, 101])),
     row_major_scatter(IDS, grid(range(3), [1, 2]), [100, 101] * 3)),
    ("setitem element", lambda t, b: t.__setitem__(items(-1, 0), b(np.array(100))),
     row_major_scatter(IDS, [(2, 0)], [100])),
    ("setitem whole", lambda t, b: t.__setitem__([], b(V3[:, :1] + 1)),
     np.broadcast_to(V3[:, :1] + 1, (3, 4))),
    ("masked_assign", lambda t, b: t.masked_assign(mask(M), b(100 + np.arange(M.sum()))),
     row_major_scatter(IDS, list(zip(*np.nonzero(M))), 100 + np.arange(M.sum()))),
    ("axis_assign", lambda t, b: t.axis_assign(0, mask(ROWS), b(V2)),
     row_major_scatter(IDS, grid([0, 2], range(4)), V2.ravel())),
    ("index_assign repeated", lambda t, b: t.index_assign(1, indices([3, 0, 3]), b(V3)),
     row_major_scatter(IDS, grid(range(3), [3, 0, 3]), V3.ravel())),
    ("multi_axis_assign", lambda t, b: t.multi_axis_assign([(0, mask(ROWS)), (1, mask(COLS))], b(V2[:, :3])),
     row_major_scatter(IDS, grid([0, 2], [1, 2, 3]), V2[:, :3].ravel())),
    ("outer_assign negative repeated", lambda t, b: t.outer_assign([(0, indices([-1, 2])), (1, mask(COLS))], b(V2[:, :3])),
     row_major_scatter(IDS, grid([2, 2], [1, 2, 3]), V2[:, :3].ravel())),
    ("masked_fill", lambda t, b: t.masked_fill(mask(M), b.element(99)),
     np.where(M, 99, IDS)),
    ("axis_fill", lambda t, b: t.axis_fill(1, mask(COLS), b.element(99)),
     np.where(COLS[None, :], 99, IDS)),
    ("index_fill repeated", lambda t, b: t.index_fill(0, indices([2, 0, 2]), b.element(99)),
     np.where(np.array([True, False, True])[:, None], 99, IDS)),
    ("multi_axis_fill", lambda t, b: t.multi_axis_fill([(0, mask(ROWS)), (1, mask(COLS))], b.element(99)),
     np.where(np.outer(ROWS, COLS), 99, IDS)),
    ("multi_axis_fill repeated axis", lambda t, b: t.multi_axis_fill(
        [(1, mask(COLS)), (1, mask([True, True, False, True]))], b.element(99)),
     np.where(np.array([False, True, False, True])[None, :], 99, IDS)),
    ("multi_axis_fill all", lambda t, b: t.multi_axis_fill([], b.element(99)), np.full((3, 4), 99)),
    ("outer_fill", lambda t, b: t.outer_fill([(0, indices([-1, 0, -1])), (1, mask(COLS))], b.element(99)),
     np.where(np.outer([True, False, True], COLS), 99, IDS)),
    ("outer_fill replaced axis", lambda t, b: t.outer_fill([(0, indices([0])), (0, indices([1]))], b.element(99)),
     np.where(np.array([False, True, False])[:, None], 99, IDS)),
]


class Builder:
    """Builds value tensors and elements of one class."""

    def __init__(self, name):
        self.name = name

    def __call__(self, ids):
        return build(self.name, ids)

    def element(self, k):
        from compound_tensors import element

        return element(self.name, k)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("label,op,expected", ASSIGNMENTS, ids=[c[0] for c in ASSIGNMENTS])
def test_assignments_and_fills_match_a_row_major_loop(name, label, op, expected):
    for t in sources(name):
        op(t, Builder(name))
        np.testing.assert_array_equal(ids_of(name, t), expected)


@pytest.mark.parametrize("name", NAMES)
def test_assignments_through_views_reach_the_source(name):
    b = Builder(name)
    t = build(name, IDS)
    t.transpose().axis_assign(1, mask(ROWS), b(V2.T))
    np.testing.assert_array_equal(ids_of(name, t), row_major_scatter(IDS, grid([0, 2], range(4)), V2.ravel()))
    t = build(name, IDS)
    t.split_sections(t, 2, 1)[1].index_fill(1, indices([1]), b.element(99))
    np.testing.assert_array_equal(ids_of(name, t), np.where(np.arange(4) == 3, 99, IDS))
    t = build(name, IDS)
    t.reshape([-1])._set_element([5], b.element(99))  # a contiguous reshape is a view
    assert ids_of(name, t)[1, 1] == 99
    t.transpose().reshape([-1])._set_element([0], b.element(98))  # a copy
    assert ids_of(name, t)[0, 0] == 0


@pytest.mark.parametrize("name", NAMES)
def test_assignments_with_aliasing_values(name):
    b = Builder(name)
    line = np.arange(4)
    # slice assignment reads the whole right-hand side first
    t = build(name, line)
    t[items(slice(1, 4))] = t[items(slice(0, 3))]
    assert ids_of(name, t).tolist() == [0, 0, 1, 2]
    # the other assigns read each value just before its write
    t = build(name, line)
    t.outer_assign([(0, indices([1, 2, 3]))], t[items(slice(0, 3))])
    assert ids_of(name, t).tolist() == [0, 0, 0, 0]
    t = build(name, line)
    t.index_assign(0, indices([3, 2, 1, 0]), t)
    expected = row_major_scatter(line, [3, 2, 1, 0], [lambda o, k=k: o[k] for k in range(4)])
    assert ids_of(name, t).tolist() == expected.tolist()
    t = build(name, line)
    t.masked_assign(mask([False, True, True, True]), t[items(slice(0, 3))])
    assert ids_of(name, t).tolist() == [0, 0, 0, 0]
    # a broadcast target: the value written last stays
    s = build(name, [5])
    s.broadcast_to([3]).masked_assign(mask([True, True, True]), b([7, 8, 9]))
    assert ids_of(name, s).tolist() == [9]
    s[items(slice(None))] = b([6])
    s.broadcast_to([2, 1])[items(slice(None), 0)] = b([3, 4])
    assert ids_of(name, s).tolist() == [4]


@pytest.mark.parametrize("name", NAMES)
def test_zero_dimensional_and_empty_tensors(name):
    b = Builder(name)
    z = build(name, np.array(7))
    assert ids_of(name, z.copy()).shape == ()
    assert ids_of(name, z.flatten()).tolist() == [7]
    assert ids_of(name, z.masked_select(mask(True))).tolist() == [7]
    assert ids_of(name, z.stack([z, z], -1)).tolist() == [7, 7]
    z.masked_fill(mask(False), b.element(1))
    assert ids_of(name, z) == 7
    z.masked_fill(mask(True), b.element(1))
    assert ids_of(name, z) == 1
    z.outer_fill([], b.element(2))
    assert ids_of(name, z) == 2
    z[[]] = b(np.array(3))
    assert ids_of(name, z) == 3
    e = build(name, np.zeros((0, 3), int))
    assert list(e.copy().shape) == [0, 3] and list(e.transpose().shape) == [3, 0]
    assert list(e.reshape([-1, 5]).shape) == [0, 5]
    assert list(e.concatenate([e, build(name, [[1, 2, 3]])], 0).shape) == [1, 3]
    e.masked_fill(mask(np.zeros((0, 3), bool)), b.element(1))
    e.axis_fill(1, mask([True, True, True]), b.element(1))
    e[[]] = b([1, 2, 3])
    assert e.array_equal(e.copy())
