"""What is copied and what is shared in Pcf and point-cloud tensors.

A Pcf element is a value: views share it, every other move copies its
points. A point-cloud element is a handle: copies, selections, joins,
assigns and fills share its numbers; only __setitem__ and _set_element store
copies of their own. Sharing is seen by changing an element in place (a
point cloud through its numbers, a Pcf behind its read-only buffer or by
_set_element, which copies into the slot's own point list).
"""

import numpy as np
import pytest

from compound_tensors import (CLOUD_NAMES, NAMES, PCF_NAMES, build, change_in_place, element, element_id,
                              ids_of, indices, is_cloud, items, mask)
from quillmoth import _qm_cpu as qm

IDS = np.arange(6).reshape(2, 3)


def change_source_element(name, t, index, k):
    """Changes element `index` of t in place: for point clouds its numbers,
    for Pcfs the points of the slot."""
    if is_cloud(name):
        change_in_place(name, t._get_element(list(index)), k)
    else:
        t._set_element(list(index), element(name, k))


# (label, result of t, whether it is a view, index in t, the same element's index in the result)
RESULTS = [
    ("copy", lambda t: t.copy(), False, (1, 2), (1, 2)),
    ("flatten of a transpose", lambda t: t.transpose().flatten(), False, (1, 2), (5,)),
    ("reshape of a slice", lambda t: t[items(slice(None, None, -1))].reshape([3, 2]), False, (0, 1), (2, 0)),
    ("masked_select", lambda t: t.masked_select(mask(IDS % 2 == 1)), False, (1, 2), (2,)),
    ("axis_select", lambda t: t.axis_select(1, mask([False, True, True])), False, (1, 2), (1, 1)),
    ("index_select", lambda t: t.index_select(0, indices([1, 1])), False, (1, 2), (0, 2)),
    ("multi_axis_select", lambda t: t.multi_axis_select([(0, mask([False, True]))]), False, (1, 2), (0, 2)),
    ("outer_select", lambda t: t.outer_select([(1, indices([-1]))]), False, (1, 2), (1, 0)),
    ("concatenate", lambda t: t.concatenate([t, t], 1), False, (1, 2), (1, 5)),
    ("stack", lambda t: t.stack([t, t], 0), False, (1, 2), (1, 1, 2)),
    ("transpose", lambda t: t.transpose(), True, (1, 2), (2, 1)),
    ("getitem", lambda t: t[items(1)], True, (1, 2), (2,)),
    ("split piece", lambda t: t.array_split(t, 2, 1)[1], True, (1, 2), (1, 0)),
    ("flatten", lambda t: t.flatten(), True, (1, 2), (5,)),
    ("broadcast_to", lambda t: t.broadcast_to([2, 2, 3]), True, (1, 2), (0, 1, 2)),
    ("expand_dims", lambda t: t.expand_dims(0), True, (1, 2), (0, 1, 2)),
]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("label,make,view,src,dst", RESULTS, ids=[r[0] for r in RESULTS])
def test_results_share_or_copy_elements(name, label, make, view, src, dst):
    t = build(name, IDS)
    r = make(t)
    before = element_id(name, r._get_element(list(dst)))
    change_source_element(name, t, src, 42)
    shared = view or is_cloud(name)
    assert element_id(name, r._get_element(list(dst))) == (42 if shared else before)
    # and the other way round
    change_source_element(name, r, dst, 43)
    assert element_id(name, t._get_element(list(src))) == (43 if shared else 42)


# (label, write of the values tensor v into t of shape (2, 3), index in v, index written in t)
WRITES = [
    ("masked_assign", lambda t, v: t.masked_assign(mask(IDS == 4), v.flatten()[items(slice(0, 1))]), (0, 0), (1, 1)),
    ("axis_assign", lambda t, v: t.axis_assign(0, mask([True, True]), v), (0, 0), (0, 0)),
    ("index_assign", lambda t, v: t.index_assign(1, indices([2, 1, 0]), v), (0, 0), (0, 2)),
    ("multi_axis_assign", lambda t, v: t.multi_axis_assign([], v), (1, 2), (1, 2)),
    ("outer_assign", lambda t, v: t.outer_assign([(0, indices([-2, -1]))], v), (1, 0), (1, 0)),
    ("__setitem__", lambda t, v: t.__setitem__([], v), (1, 2), (1, 2)),
]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("label,write,v_index,t_index", WRITES, ids=[w[0] for w in WRITES])
def test_assigns_store_handles_except_setitem(name, label, write, v_index, t_index):
    t = build(name, IDS)
    v = build(name, IDS + 10)
    write(t, v)
    written = element_id(name, t._get_element(list(t_index)))
    assert written == 10 + IDS[v_index]
    change_source_element(name, v, v_index, 77)
    shared = is_cloud(name) and label != "__setitem__"
    assert element_id(name, t._get_element(list(t_index))) == (77 if shared else written)


FILLS = [
    ("masked_fill", lambda t, f: t.masked_fill(mask(IDS % 2 == 0), f)),
    ("axis_fill", lambda t, f: t.axis_fill(1, mask([True, False, True]), f)),
    ("index_fill", lambda t, f: t.index_fill(1, indices([0, 2, 0]), f)),
    ("multi_axis_fill", lambda t, f: t.multi_axis_fill([(1, mask([True, False, True]))], f)),
    ("outer_fill", lambda t, f: t.outer_fill([(1, indices([-1, 0]))], f)),
]
FILLED = np.array([[True, False, True], [True, False, True]])


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("label,fill", FILLS, ids=[f[0] for f in FILLS])
def test_fills_store_the_handle_or_a_copy_of_the_value(name, label, fill):
    t = build(name, IDS)
    f = element(name, 50)
    fill(t, f)
    filled = IDS % 2 == 0 if label == "masked_fill" else FILLED
    np.testing.assert_array_equal(ids_of(name, t), np.where(filled, 50, IDS))
    change_in_place(name, f, 51)
    assert element_id(name, f) == 51
    np.testing.assert_array_equal(ids_of(name, t), np.where(filled, 51 if is_cloud(name) else 50, IDS))
    # one filled slot changed through the tensor
    first = tuple(np.argwhere(filled)[0])
    change_source_element(name, t, first, 52)
    others = filled.copy()
    others[first] = False
    expected = np.where(others, 52 if is_cloud(name) else 50, IDS)
    expected[first] = 52
    np.testing.assert_array_equal(ids_of(name, t), expected)


@pytest.mark.parametrize("name", NAMES)
def test_single_elements(name):
    t = build(name, IDS)
    got = t._get_element([1, 0])
    other = t._get_element([1, 0])
    assert got is not other
    change_in_place(name, got, 60)  # a Pcf is a copy, a point cloud a live handle
    assert element_id(name, got) == 60
    assert ids_of(name, t)[1, 0] == (60 if is_cloud(name) else 3)
    f = element(name, 61)
    t._set_element([0, 1], f)
    change_in_place(name, f, 62)  # stored as a copy of its own
    assert ids_of(name, t)[0, 1] == 61
    flat = build(name, [4, 5])
    assert element_id(name, flat._get_element(1)) == 5
    for bad in ([2, 0], [0], [0, 0, 0]):
        with pytest.raises(IndexError, match="^Index out of range$"):
            t._get_element(bad)
        with pytest.raises(IndexError, match="^Index out of range$"):
            t._set_element(bad, f)
    with pytest.raises(IndexError, match="^Index out of range$"):
        t._get_element(0)  # not one-dimensional
    with pytest.raises(TypeError):
        flat._get_element(-1)
    assert element_id(name, build(name, np.array(8))._get_element([])) == 8


@pytest.mark.parametrize("name", NAMES)
def test_constructors(name):
    f = element(name, 5)
    t = getattr(qm, name)(qm.Shape([2]), f)
    assert ids_of(name, t).tolist() == [5, 5]
    change_in_place(name, f, 6)  # point clouds share the fill, Pcfs hold copies
    assert ids_of(name, t).tolist() == ([6, 6] if is_cloud(name) else [5, 5])
    change_source_element(name, t, (0,), 7)
    assert ids_of(name, t).tolist() == ([7, 7] if is_cloud(name) else [7, 5])
    d = getattr(qm, name)(qm.Shape([2, 2]))
    e = d._get_element([1, 1])
    if is_cloud(name):
        assert list(e.shape) == [] and np.array(e.copy()) == 0
        np.asarray(e)[...] = 3  # the default 0-d cloud is one storage for all slots
        assert np.array(d._get_element([0, 0]).copy()) == 3
    else:
        assert np.asarray(e).tolist() == [[0, 0]]


@pytest.mark.parametrize("name", CLOUD_NAMES)
def test_point_clouds_written_by_setitem_are_contiguous_copies(name):
    t = build(name, [1, 2, 3])
    base = build(name, [7, 8])
    rhs = base.transpose()[items(slice(None, None, -1))]  # a non-contiguous view
    t[items(slice(0, 2))] = rhs
    assert ids_of(name, t).tolist() == [8, 7, 3]
    for k in range(2):
        e = t._get_element(k)
        assert e.is_contiguous() and e.offset == 0
    change_in_place(name, t._get_element(0), 9)
    assert ids_of(name, t).tolist() == [9, 7, 3] and ids_of(name, base).tolist() == [7, 8]
    # a 0-d right-hand side becomes separate copies
    t[[]] = build(name, np.array(4))
    change_in_place(name, t._get_element(1), 5)
    assert ids_of(name, t).tolist() == [4, 5, 4]
    # an inner view keeps its own layout through copies and selections
    cloud = qm.Float64Tensor if "64" in name else qm.Float32Tensor
    inner = cloud(qm.Shape([2, 3]))
    np.asarray(inner)[...] = np.arange(6).reshape(2, 3)
    u = getattr(qm, name)(qm.Shape([2]))
    u.masked_fill(mask([True, False]), inner.transpose())
    kept = u.index_select(0, indices([0])).copy()._get_element(0)
    assert list(kept.shape) == [3, 2] and not kept.is_contiguous()
    np.testing.assert_array_equal(np.array(kept.copy()), np.arange(6).reshape(2, 3).T)


@pytest.mark.parametrize("name", PCF_NAMES)
def test_pcf_elements_keep_their_points_unchanged(name):
    # no copy merges, sorts or checks points
    pts = np.array([[0, 1], [2, 1], [2, 5], [7, -3]])
    t = getattr(qm, name)(qm.Shape([1]))
    cls = getattr(qm, element(name, 0).__class__.__name__)
    t._set_element([0], cls(pts.astype(np.asarray(element(name, 0)).dtype)))
    for r in (t.copy(), t.stack([t], 0)[items(0)], t.index_select(0, indices([0])), t.broadcast_to([2, 1])[items(1)]):
        np.testing.assert_array_equal(np.asarray(r._get_element([0])), pts)
