"""Tensors of symmetric matrices, distance matrices and barcodes.

Every operation runs on a tensor whose elements encode ids, beside the same
operation on a numpy id array; decoding the tensor must give numpy's ids.
Repeated or aliasing writes are checked against a row-major Python loop
instead, since numpy buffers overlapping writes.
"""

import inspect

import numpy as np
import pytest

from matrix_tensors import KINDS, decode, elements, ids_tensor
from numeric_tensors import indices, items, mask
from quillmoth import _qm_cpu as qm

BASE = np.arange(24, dtype=np.float64).reshape(2, 3, 4)
M = (np.arange(24).reshape(2, 3, 4) * 7) % 5 < 2
ROWS = np.array([True, False, True])
COLS = np.array([False, True, True, False])


def fresh(kind, ids=BASE):
    return ids_tensor(kind, ids)


def vals(kind, shape, start=100):
    return ids_tensor(kind, start + np.arange(int(np.prod(shape))).reshape(shape))


# (name, operation on a tensor, the same operation on a numpy array). The
# tensor operation gets the kind so it can reach the class and make values.
RESULTS = [
    ("index_and_reversed_slice", lambda k, t: t[items(1, slice(None, None, -1))], lambda a: a[1, ::-1]),
    ("stepped_slices", lambda k, t: t[items(slice(0, 2), slice(None, None, 2), slice(1, None))],
     lambda a: a[0:2, ::2, 1:]),
    ("all_indices", lambda k, t: t[items(1, 2, 3)], lambda a: a[1, 2, 3]),
    ("transpose", lambda k, t: t.transpose(), lambda a: a.transpose()),
    ("transpose_axes", lambda k, t: t.transpose([1, 0, 2]), lambda a: a.transpose(1, 0, 2)),
    ("swapaxes", lambda k, t: t.swapaxes(0, 2), lambda a: a.swapaxes(0, 2)),
    ("expand_dims", lambda k, t: t.expand_dims(1), lambda a: np.expand_dims(a, 1)),
    ("expand_dims_negative", lambda k, t: t.expand_dims(-1), lambda a: np.expand_dims(a, -1)),
    ("squeeze", lambda k, t: t.expand_dims(0).expand_dims(3).squeeze(), lambda a: a),
    ("squeeze_axis", lambda k, t: t.expand_dims(3).squeeze(axis=3), lambda a: a),
    ("reshape", lambda k, t: t.reshape([4, -1]), lambda a: a.reshape(4, -1)),
    ("reshape_view", lambda k, t: t.transpose().reshape([-1]), lambda a: a.T.reshape(-1)),
    ("flatten", lambda k, t: t.flatten(), lambda a: a.ravel()),
    ("flatten_view", lambda k, t: t.swapaxes(0, 1).flatten(), lambda a: a.swapaxes(0, 1).ravel()),
    ("broadcast_to", lambda k, t: t[items(0)].broadcast_to([2, 3, 4]), lambda a: np.broadcast_to(a[0], (2, 3, 4))),
    ("copy_of_view", lambda k, t: t[items(slice(None, None, -1))].copy(), lambda a: a[::-1].copy()),
    ("concatenate", lambda k, t: k.cls.concatenate([t, t[items(slice(0, 1))]]),
     lambda a: np.concatenate([a, a[0:1]])),
    ("concatenate_last_axis", lambda k, t: k.cls.concatenate((t, t.transpose([0, 1, 2])), axis=2),
     lambda a: np.concatenate([a, a], 2)),
    ("stack", lambda k, t: k.cls.stack([t, t[items(slice(None, None, -1))]], axis=1),
     lambda a: np.stack([a, a[::-1]], 1)),
    ("stack_last", lambda k, t: k.cls.stack([t, t], axis=-1), lambda a: np.stack([a, a], -1)),
    ("split_sections", lambda k, t: k.cls.split_sections(t, 2), lambda a: np.split(a, 2)),
    ("split_indices", lambda k, t: k.cls.split_indices(t, [3, 1, 2], axis=2), lambda a: np.split(a, [3, 1, 2], 2)),
    ("array_split", lambda k, t: k.cls.array_split(t, 3, axis=2), lambda a: np.array_split(a, 3, 2)),
    ("masked_select", lambda k, t: t.masked_select(mask(M)), lambda a: a[M]),
    ("axis_select", lambda k, t: t.axis_select(2, mask(COLS)), lambda a: np.compress(COLS, a, 2)),
    ("index_select", lambda k, t: t.index_select(1, indices([2, 0, 2])), lambda a: np.take(a, [2, 0, 2], 1)),
    ("multi_axis_select", lambda k, t: t.multi_axis_select([(1, mask(ROWS)), (2, mask(COLS))]),
     lambda a: a[:, ROWS][:, :, COLS]),
    ("outer_select", lambda k, t: t.outer_select([(2, indices([-1, 0, -1])), (0, mask([False, True]))]),
     lambda a: a[np.ix_([1], [0, 1, 2], [3, 0, 3])]),
]


def _setitem(k, t):
    t[items(0)] = vals(k, (4,))
    t[items(slice(None), 1, slice(1, 3))] = vals(k, (2, 2), 200)


def _setitem_np(a):
    a[0] = 100 + np.arange(4)
    a[:, 1, 1:3] = 200 + np.arange(4).reshape(2, 2)


# (name, in-place operation on a tensor, the same on a numpy array).
WRITES = [
    ("setitem_broadcast", _setitem, _setitem_np),
    ("masked_assign", lambda k, t: t.masked_assign(mask(M), vals(k, (int(M.sum()),))),
     lambda a: a.__setitem__(M, 100 + np.arange(M.sum()))),
    ("axis_assign", lambda k, t: t.axis_assign(1, mask(ROWS), vals(k, (2, 2, 4))),
     lambda a: a.__setitem__((slice(None), ROWS), 100 + np.arange(16).reshape(2, 2, 4))),
    ("index_assign", lambda k, t: t.index_assign(2, indices([3, 0]), vals(k, (2, 3, 2))),
     lambda a: a.__setitem__((slice(None), slice(None), [3, 0]), 100 + np.arange(12).reshape(2, 3, 2))),
    ("multi_axis_assign", lambda k, t: t.multi_axis_assign([(2, mask(COLS)), (0, mask([True, False]))], vals(k, (1, 3, 2))),
     lambda a: a.__setitem__(np.ix_([0], [0, 1, 2], [1, 2]), 100 + np.arange(6).reshape(1, 3, 2))),
    ("outer_assign", lambda k, t: t.outer_assign([(1, indices([-1, 0])), (2, mask(COLS))], vals(k, (2, 2, 2))),
     lambda a: a.__setitem__(np.ix_([0, 1], [2, 0], [1, 2]), 100 + np.arange(8).reshape(2, 2, 2))),
    ("masked_fill", lambda k, t: t.masked_fill(mask(M), k.encode(99)), lambda a: a.__setitem__(M, 99)),
    ("axis_fill", lambda k, t: t.axis_fill(2, mask(COLS), k.encode(99)),
     lambda a: a.__setitem__((slice(None), slice(None), COLS), 99)),
    ("index_fill", lambda k, t: t.index_fill(1, indices([2, 0, 2]), k.encode(99)),
     lambda a: a.__setitem__((slice(None), [2, 0]), 99)),
    # A repeated axis needs both of its masks.
    ("multi_axis_fill", lambda k, t: t.multi_axis_fill(
        [(2, mask(COLS)), (0, mask([False, True])), (2, mask([True, True, False, False]))], k.encode(99)),
     lambda a: a.__setitem__((1, slice(None), 1), 99)),
    ("multi_axis_fill_all", lambda k, t: t.multi_axis_fill([], k.encode(99)), lambda a: a.fill(99)),
    ("outer_fill", lambda k, t: t.outer_fill([(2, indices([-1, -1])), (1, mask(ROWS))], k.encode(99)),
     lambda a: a.__setitem__(np.ix_([0, 1], [0, 2], [3]), 99)),
]


def check(kind, got, want):
    if isinstance(want, list):
        assert isinstance(got, list) and len(got) == len(want)
        for g, w in zip(got, want):
            check(kind, g, w)
        return
    assert isinstance(got, kind.cls)
    assert tuple(got.shape) == want.shape
    np.testing.assert_array_equal(decode(kind, got), want)


@pytest.mark.parametrize("kind", KINDS, ids=repr)
@pytest.mark.parametrize("name,op,ref", RESULTS, ids=[r[0] for r in RESULTS])
def test_results_match_numpy(kind, name, op, ref):
    t = fresh(kind)
    check(kind, op(kind, t), ref(BASE.copy()))
    np.testing.assert_array_equal(decode(kind, t), BASE)  # the source is only read


@pytest.mark.parametrize("kind", KINDS, ids=repr)
@pytest.mark.parametrize("name,op,ref", WRITES, ids=[w[0] for w in WRITES])
def test_writes_match_numpy(kind, name, op, ref):
    t = fresh(kind)
    view = t.transpose()  # shares the storage written
    assert op(kind, t) is None
    want = BASE.copy()
    ref(want)
    np.testing.assert_array_equal(decode(kind, t), want)
    np.testing.assert_array_equal(decode(kind, view), want.T)


def row_major(ids, writes):
    """Runs (target index, source reader) pairs in order over a list of ids."""
    out = list(ids)
    for where, read in writes:
        out[where] = read(out)
    return out


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_repeats_and_aliasing_follow_the_row_major_loop(kind):
    ids = np.arange(6.0)
    # A repeated position: the later write stays.
    t = fresh(kind, ids)
    t.index_assign(0, indices([4, 1, 4]), vals(kind, (3,)))
    np.testing.assert_array_equal(decode(kind, t), row_major(ids, [(4, lambda o: 100), (1, lambda o: 101), (4, lambda o: 102)]))
    # Values sharing the target's storage are read as the walk leaves them.
    t = fresh(kind, ids)
    t.masked_assign(mask([True] * 6), t[items(slice(None, None, -1))])
    np.testing.assert_array_equal(decode(kind, t), row_major(ids, [(p, lambda o, p=p: o[5 - p]) for p in range(6)]))
    t = fresh(kind, ids)
    t.index_assign(0, indices([1, 2, 3]), t[items(slice(0, 3))])
    np.testing.assert_array_equal(decode(kind, t), row_major(ids, [(p + 1, lambda o, p=p: o[p]) for p in range(3)]))
    # Item assignment reads the whole right-hand side first, as numpy does.
    t = fresh(kind, ids)
    t[items(slice(1, None))] = t[items(slice(None, -1))]
    np.testing.assert_array_equal(decode(kind, t), np.concatenate([ids[:1], ids[:-1]]))
    # A zero-stride view written through repeats one element.
    t = fresh(kind, ids[:1])
    wide = t.broadcast_to([3])
    np.testing.assert_array_equal(decode(kind, wide), [0, 0, 0])


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_failed_writes_change_nothing(kind):
    t = fresh(kind)
    v = kind.encode(99)
    failing = [
        (ValueError, "masked_fill: mask shape does not match tensor shape", lambda: t.masked_fill(mask(M[0]), v)),
        (ValueError, "axis 3 out of range for tensor with 3 dimensions", lambda: t.axis_fill(3, mask(COLS), v)),
        (ValueError, "mask must be 1D with length matching dimension 1", lambda: t.axis_fill(1, mask(COLS), v)),
        (ValueError, "mask must be 1D with length matching dimension 1",
         lambda: t.multi_axis_fill([(2, mask(COLS)), (1, mask(COLS))], v)),
        (IndexError, "out of", lambda: t.index_fill(1, indices([0, 3]), v)),
        (ValueError, "masked_assign: values must be one-dimensional",
         lambda: t.masked_assign(mask(M), vals(kind, (1, int(M.sum()))))),
        (ValueError, "index_assign: values shape does not match expected shape",
         lambda: t.index_assign(0, indices([0]), vals(kind, (2, 3, 4)))),
        (ValueError, "Cannot broadcast RHS of shape", lambda: t.__setitem__(items(0, 0, 0), vals(kind, (1,)))),
        (IndexError, "too many indices", lambda: t.__setitem__(items(0, 0, 0, 0), vals(kind, ()))),
        (IndexError, "too many indices", lambda: t[items(0, 0, 0, 0)]),
    ]
    for exc, text, call in failing:
        with pytest.raises(exc, match=text):
            call()
        np.testing.assert_array_equal(decode(kind, t), BASE)


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_sizes_that_overflow_raise_memory_error(kind):
    t = fresh(kind, np.arange(6.0))
    with pytest.raises(MemoryError):
        t.reshape([9, 6148914691236517206])
    with pytest.raises(MemoryError):
        t[items(slice(0, 1))].broadcast_to([2**32, 2**32])
    wide = t[items(slice(0, 1))].broadcast_to([2**32, 2**31])
    with pytest.raises(MemoryError):
        wide.copy()
    with pytest.raises(MemoryError):
        kind.cls(qm.Shape([2**32, 2**32, 2]))
    np.testing.assert_array_equal(decode(kind, t), np.arange(6.0))


# --- handles and values ------------------------------------------------------


def seen(kind, t, index, value):
    return bool(kind.decode(t._get_element(list(index))) == value)


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_element_access_shares_matrices_and_copies_barcodes(kind):
    t = fresh(kind, np.arange(6.0).reshape(2, 3))
    kind.poke(t._get_element([0, 1]), 50)
    assert seen(kind, t, (0, 1), 50) is kind.shares
    # A copy shares the matrices, not the barcodes; a new element in the copy
    # leaves the source alone in both cases.
    c = t.copy()
    kind.poke(c._get_element([1, 2]), 60)
    assert seen(kind, t, (1, 2), 60) is kind.shares
    c._set_element([1, 0], kind.encode(70))
    assert seen(kind, t, (1, 0), 3)
    # Selections and joins copy element handles too.
    s = t.axis_select(1, mask([False, False, True]))
    kind.poke(s._get_element([0, 0]), 80)
    assert seen(kind, t, (0, 2), 80) is kind.shares
    j = kind.cls.concatenate([t, t])
    kind.poke(j._get_element([3, 0]), 90)
    assert seen(kind, t, (1, 0), 90) is kind.shares


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_fills_share_the_fill_matrix(kind):
    fill = kind.encode(7)
    t = kind.cls(qm.Shape([3]), fill)
    kind.poke(fill, 8)
    assert [kind.decode(e) for e in elements(t)] == ([8] * 3 if kind.shares else [7] * 3)
    fills = [
        lambda t, v: t.masked_fill(mask([True, False, True, False]), v),
        lambda t, v: t.axis_fill(0, mask([True, False, True, False]), v),
        lambda t, v: t.index_fill(0, indices([0, 2]), v),
        lambda t, v: t.multi_axis_fill([(0, mask([True, False, True, False]))], v),
        lambda t, v: t.outer_fill([(0, indices([0, -2]))], v),
    ]
    for do in fills:
        t = fresh(kind, np.arange(4.0))
        v = kind.encode(5)
        do(t, v)
        kind.poke(v, 6)
        filled = 6 if kind.shares else 5
        np.testing.assert_array_equal(decode(kind, t), [filled, 1, filled, 3])


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_set_element_and_setitem_store_private_copies(kind):
    m = kind.encode(7)
    t = kind.cls(qm.Shape([3]), m)
    t._set_element([1], m)
    kind.poke(m, 8)
    expect = [8, 7, 8] if kind.shares else [7, 7, 7]
    np.testing.assert_array_equal(decode(kind, t), expect)
    # Item assignment writes a copy of its own into every position.
    src = kind.cls(qm.Shape([]), kind.encode(1))
    t[items(slice(None))] = src
    kind.poke(src._get_element([]), 2)
    first = t._get_element([0])
    kind.poke(first, 3)
    np.testing.assert_array_equal(decode(kind, t), [3 if kind.shares else 1, 1, 1])
    # Positions that shared the replaced matrix elsewhere keep it.
    t = fresh(kind, np.arange(3.0))
    c = t.copy()
    t[items(0)] = kind.cls(qm.Shape([]), kind.encode(9))
    np.testing.assert_array_equal(decode(kind, c), [0, 1, 2])


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_default_elements_and_element_indices(kind):
    t = kind.cls(qm.Shape([2, 3]))
    first = t._get_element([0, 0])
    assert isinstance(first, kind.element)
    if kind.shares:
        assert first.size == 0
    else:
        assert np.asarray(first).shape == (0, 2)
    z = kind.cls(qm.Shape([]), kind.encode(4))
    assert kind.decode(z._get_element([])) == 4
    assert list(z.shape) == [] and list(z.strides) == []
    with pytest.raises(IndexError, match="Index out of range"):
        z._get_element(0)
    with pytest.raises(IndexError, match="Index out of range"):
        t._get_element([1])
    with pytest.raises(TypeError):
        t._get_element([0, -1])
    with pytest.raises(TypeError):
        fresh(kind, np.arange(3.0))._get_element(-1)
    assert kind.decode(fresh(kind, np.arange(3.0))._get_element(2)) == 2
    empty = kind.cls(qm.Shape([2, 0]))
    with pytest.raises(IndexError):
        empty._get_element([0, 0])
    assert empty.array_equal(kind.cls(qm.Shape([2, 0])))


# --- equality ------------------------------------------------------------------


def matrix(cls, n, entries):
    m = cls(n)
    for (i, j), v in entries.items():
        m[i, j] = v
    return m


def equality_cases():
    nan, inf = float("nan"), float("inf")
    cases = []
    for k in KINDS:
        e = k.element
        if "Symmetric" in k.name:
            pairs = [
                ("same", matrix(e, 2, {(1, 0): 1}), matrix(e, 2, {(0, 1): 1}), True),
                ("diagonal_counts", matrix(e, 2, {(1, 1): 1}), matrix(e, 2, {}), False),
                ("orders", matrix(e, 1, {}), matrix(e, 2, {}), False),
                ("empty", e(0), e(0), True),
                ("nan", matrix(e, 1, {(0, 0): nan}), matrix(e, 1, {(0, 0): nan}), False),
                ("inf", matrix(e, 1, {(0, 0): inf}), matrix(e, 1, {(0, 0): inf}), True),
            ]
        elif "Distance" in k.name:
            pairs = [
                ("same", matrix(e, 3, {(2, 1): 1}), matrix(e, 3, {(1, 2): 1}), True),
                ("order_1_has_no_entries", e(1), e(1), True),
                ("orders_0_and_1", e(0), e(1), False),
                ("orders_1_and_2", e(1), e(2), False),
                ("entry", matrix(e, 2, {(1, 0): 2}), e(2), False),
                ("nan", matrix(e, 2, {(1, 0): nan}), matrix(e, 2, {(1, 0): nan}), False),
            ]
        else:
            dt = np.float32 if "32" in k.name else np.float64
            b = lambda rows: e(np.array(rows, dtype=dt).reshape(-1, 2))
            pairs = [
                ("same", b([[0, 1], [2, inf]]), b([[0, 1], [2, inf]]), True),
                ("order_matters", b([[0, 1], [2, 3]]), b([[2, 3], [0, 1]]), False),
                ("lengths", b([]), b([[0, 0]]), False),
                ("empty", b([]), b([]), True),
                ("nan", b([[nan, 1]]), b([[nan, 1]]), False),
            ]
        for name, x, y, equal in pairs:
            cases.append(pytest.param(k, x, y, equal, id="%s-%s" % (k.name, name)))
    return cases


@pytest.mark.parametrize("kind,x,y,equal", equality_cases())
def test_element_equality(kind, x, y, equal):
    a = kind.cls(qm.Shape([2]), x)
    b = kind.cls(qm.Shape([2]), y)
    assert a.array_equal(b) is equal and b.array_equal(a) is equal
    np.testing.assert_array_equal(np.asarray(a == b), [equal] * 2)
    np.testing.assert_array_equal(np.asarray(a != b), [not equal] * 2)


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_array_equal_does_not_broadcast(kind):
    col = fresh(kind, np.arange(2.0).reshape(2, 1))
    row = fresh(kind, np.arange(2.0))
    assert col.array_equal(col.copy()) and not col.array_equal(row)
    assert not row.array_equal(fresh(kind, [0.0, 2.0]))
    assert row[items(slice(None, None, -1))].array_equal(fresh(kind, [1.0, 0.0]))
    eq = col == row
    assert isinstance(eq, qm.BoolTensor)
    np.testing.assert_array_equal(np.asarray(eq), np.arange(2).reshape(2, 1) == np.arange(2))
    np.testing.assert_array_equal(np.asarray(col != row), np.arange(2).reshape(2, 1) != np.arange(2))
    assert list((kind.cls(qm.Shape([0, 2])) == row).shape) == [0, 2]
    with pytest.raises(ValueError, match="Shapes are not broadcast-compatible"):
        row == fresh(kind, np.arange(3.0))
    for other in (3, None, qm.SymmetricMatrix64Tensor(qm.Shape([2])) if "32" in kind.name else qm.Float64Tensor(qm.Shape([2]))):
        with pytest.raises(TypeError):
            row == other
    with pytest.raises(TypeError):
        row in [1, 2]
    with pytest.raises(TypeError):
        hash(row)


# --- the class surface ------------------------------------------------------------

TABLE = [
    "__init__", "shape", "strides", "offset", "__getitem__", "__setitem__", "__eq__", "__ne__",
    "array_equal", "_get_element", "_set_element", "copy", "flatten", "reshape", "transpose",
    "swapaxes", "squeeze", "expand_dims", "concatenate", "stack", "split_sections",
    "split_indices", "array_split", "is_contiguous", "broadcast_to", "masked_select",
    "masked_assign", "masked_fill", "axis_select", "axis_assign", "axis_fill",
    "multi_axis_select", "multi_axis_assign", "multi_axis_fill", "outer_select", "outer_assign",
    "outer_fill", "index_select", "index_assign", "index_fill",
]
STATIC = ["concatenate", "stack", "split_sections", "split_indices", "array_split"]


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_class_surface(kind):
    cls = kind.cls
    assert cls.__module__ == kind.scope.__name__
    own = [n for n in cls.__dict__ if n not in ("__doc__", "__module__", "__hash__", "_pybind11_conduit_v1_")]
    assert own == TABLE
    assert cls.__hash__ is None
    for name in STATIC:
        assert isinstance(inspect.getattr_static(cls, name), staticmethod)
    for name in ("shape", "strides", "offset"):
        assert isinstance(inspect.getattr_static(cls, name), property)
    t = fresh(kind, np.arange(6.0).reshape(2, 3))
    for absent in ("__len__", "__add__", "__neg__", "__iadd__", "__lt__", "allclose", "__call__"):
        assert absent not in cls.__dict__
    assert repr(t).startswith("<quillmoth._qm_cpu.")
    with pytest.raises(TypeError):
        memoryview(t)
    with pytest.raises(TypeError):
        len(t)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(AttributeError):
        t.shape = qm.Shape([6])
    with pytest.raises(AttributeError):
        t.anything = 1


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_keywords_overloads_and_statics(kind):
    cls = kind.cls
    t = fresh(kind, np.arange(6.0).reshape(2, 3))
    assert list(t.transpose(axes=[1, 0]).shape) == [3, 2]
    assert list(t.transpose([]).shape) == [3, 2]
    assert list(t.swapaxes(axis1=0, axis2=1).shape) == [3, 2]
    assert list(t.expand_dims(axis=0).squeeze(axis=0).shape) == [2, 3]
    assert list(t.expand_dims(0).squeeze(0).shape) == [2, 3]
    for call in (lambda: t.reshape(shape=[6]), lambda: t.broadcast_to(shape=[2, 3]),
                 lambda: t.squeeze(-1), lambda: t.swapaxes(0, -1), lambda: t.reshape([6.0]),
                 lambda: cls.concatenate([t], axis=-1), lambda: cls.split_sections(t, -1),
                 lambda: t.index_fill(axis=0, indices=indices([0]), value=kind.encode(0)),
                 lambda: t.index_select(0, mask([True, False])), lambda: t.masked_select(indices([0])),
                 lambda: t.multi_axis_select([(0, mask([True, False]), 1)]),
                 lambda: t.axis_select(-1, mask([True, False])), lambda: t._set_element([0, 0], None),
                 lambda: t.masked_fill(mask([[True] * 3] * 2), None), lambda: t.array_equal(None)):
        with pytest.raises(TypeError):
            call()
    assert list(t.multi_axis_select([[0, mask([True, False])]]).shape) == [1, 3]
    # Statics through the class or an instance, by position or keyword, from
    # any sequence or iterable of tensors of this one class.
    for joined in (cls.concatenate([t, t]), t.concatenate([t, t]), cls.concatenate(tensors=(t, t), axis=0),
                   cls.concatenate(x for x in (t, t))):
        np.testing.assert_array_equal(decode(kind, joined), np.tile(np.arange(6.0).reshape(2, 3), (2, 1)))
    np.testing.assert_array_equal(decode(kind, cls.concatenate([t])), decode(kind, t))
    other = [k for k in KINDS if k.scope is kind.scope and k is not kind][0]
    for bad in ("ab", [t, fresh(other, [0.0, 1.0, 2.0])]):
        with pytest.raises(TypeError):
            cls.concatenate(bad)
    with pytest.raises(ValueError, match="concatenate: need at least one tensor"):
        cls.concatenate([])
    with pytest.raises(ValueError, match="stack: need at least one tensor"):
        cls.stack([])
    with pytest.raises(ValueError, match="split: number of sections must be > 0"):
        cls.split_sections(t, 0)
    pieces = cls.split_sections(tensor=t, n_sections=3, axis=1)
    assert [list(p.shape) for p in pieces] == [[2, 1]] * 3
    kind.poke(pieces[1]._get_element([0, 0]), 40) if kind.shares else None
    pieces[2]._set_element([1, 0], kind.encode(41))  # pieces are views
    assert seen(kind, t, (1, 2), 41)
    with pytest.raises(TypeError):
        iter(t).__next__()


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_signatures_name_the_parameter_classes(kind):
    cls, element = kind.cls, kind.element.__name__
    doc = lambda name: getattr(cls, name).__doc__
    assert cls.__name__ in doc("copy")
    assert "Shape" in doc("__init__") and element in doc("__init__")
    assert element in doc("_get_element") and element in doc("masked_fill")
    assert "SliceIndex" in doc("__getitem__") and "SliceRange" in doc("__getitem__")
    assert "BoolTensor" in doc("outer_select") and "Int64Tensor" in doc("outer_select")
    assert "BoolTensor" in doc("multi_axis_fill") and "Int64Tensor" not in doc("multi_axis_fill")
    assert "axes" in doc("transpose") and "n_sections" in doc("split_sections")
    assert "BoolTensor" in doc("__eq__") and "BoolTensor" in doc("__ne__")


# --- with persistence ---------------------------------------------------------------


def finish(job):
    while not job.wait_for(50):
        pass


def pcf_points(pcfs):
    return [np.asarray(f).tolist() for f in elements(pcfs)]


def test_persistence_barcodes_go_through_the_family():
    P = qm.persistence
    rng = np.random.default_rng(3)
    mats = qm.DistanceMatrix64Tensor(qm.Shape([4]))
    for k in range(4):
        p = rng.random((12, 2))
        d = np.sqrt(((p[:, None] - p[None]) ** 2).sum(-1))
        mats._set_element([k], qm.DistanceMatrix_f64.from_dense(d))
    bars = P.Barcode64Tensor(qm.Shape([1]))
    finish(P.PersistenceRipser64.spawn_ripser_distmat_task(mats[items(slice(None))], bars, 1, False))
    assert bars.shape == (4, 2)
    picked = bars.index_select(0, indices([2, 0]))
    joined = P.Barcode64Tensor.concatenate([picked, bars[items(slice(3, 4))]])
    halves = P.Barcode64Tensor.split_sections(joined, 2, axis=1)
    again = P.Barcode64Tensor.concatenate(halves, axis=1)
    assert again.array_equal(bars.index_select(0, indices([2, 0, 3])))
    S = P.PersistenceBarcodeSummary64
    whole, part = qm.Pcf64Tensor(qm.Shape([1])), qm.Pcf64Tensor(qm.Shape([1]))
    finish(S.spawn_barcode_to_stable_rank_task(bars, whole))
    finish(S.spawn_barcode_to_stable_rank_task(again, part))
    assert part.shape == (3, 2)
    rows = pcf_points(whole)
    assert pcf_points(part) == rows[4:6] + rows[0:2] + rows[6:8]
    assert pcf_points(part)[0] == np.asarray(S.barcode_to_stable_rank(bars._get_element([2, 0]))).tolist()


def test_classes_sit_beside_their_element_classes():
    names = list(qm.__dict__)
    at = names.index("SymmetricMatrix_f32")
    assert names[at:at + 9] == [
        "SymmetricMatrix_f32", "SymmetricMatrix_f64", "SymmetricMatrix32Tensor", "SymmetricMatrix64Tensor",
        "DistanceMatrix_f32", "DistanceMatrix_f64", "DistanceMatrix32Tensor", "DistanceMatrix64Tensor",
        "persistence"]
    inner = [n for n in qm.persistence.__dict__ if not n.startswith("__")]
    assert inner[:4] == ["Barcode32", "Barcode64", "Barcode32Tensor", "Barcode64Tensor"]
    assert not hasattr(qm, "Barcode32Tensor") and not hasattr(qm, "Barcode64Tensor")
