"""Copy, flatten, reshape and the axis views of the number tensors against numpy."""

import re

import numpy as np
import pytest

from numeric_tensors import NAMES, array, items, layout, tensor, values
from quillmoth import _qm_cpu as qm


def _distinct(t):
    return {qm.BoolTensor: True}.get(type(t), 99)


@pytest.mark.parametrize("name", NAMES)
def test_copy_is_contiguous_and_detached(name):
    base = values(name, (2, 3))
    t = tensor(name, base)
    for view in [t.transpose(), t[items(slice(None), slice(None, None, -2))],
                 tensor(name, values(name, (3,))).broadcast_to([2, 3]), t.flatten(), t]:
        c = view.copy()
        assert c.is_contiguous() and c.offset == 0
        assert c.strides == list(np.zeros(list(c.shape), dtype=np.int8).strides)
        np.testing.assert_array_equal(np.asarray(c), array(view))
        c[[]] = getattr(qm, name)(qm.Shape([]), _distinct(c))
        np.testing.assert_array_equal(array(t), base)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize(
    "shape, request_",
    [((6,), [3, -1]), ((2, 3), [-1]), ((2, 3), [3, 2]), ((0,), [-1, 3]), ((0,), [0, 5]),
     ((1,), []), ((), [1, -1]), ((2, 3), [1, 6, 1]), ((2, 0, 3), [0, 7])],
)
def test_reshape_matches_numpy_and_shares_a_contiguous_source(name, shape, request_):
    base = values(name, shape)
    t = tensor(name, base)
    r = t.reshape(request_)
    expected = base.reshape(request_)
    assert list(r.shape) == list(expected.shape)
    assert r.is_contiguous() and r.offset == t.offset
    np.testing.assert_array_equal(np.asarray(r), expected)
    if base.size:
        np.asarray(r).reshape(-1)[0] = base.reshape(-1)[-1]
        assert array(t).reshape(-1)[0] == base.reshape(-1)[-1]  # a view of t


@pytest.mark.parametrize(
    "shape, request_, error, text",
    [
        ((2, 3), [-1, -1], ValueError, "Only one dimension can be inferred (-1)"),
        ((2, 3), [-2, -1, -1], ValueError, "Invalid dimension size: -2"),
        ((2, 3), [4, -1], ValueError, "Cannot infer dimension: total size 6 is not divisible by 4"),
        ((2, 3), [0, -1], ValueError, "Cannot infer dimension: total size 6 is not divisible by 0"),
        ((0,), [0, -1], ValueError, "Cannot infer dimension: total size 0 is not divisible by 0"),
        ((2, 3), [4, 2], ValueError, "Cannot reshape tensor of size 6 into shape (4, 2)"),
        ((2,), [], ValueError, "Cannot reshape tensor of size 2 into shape ()"),
        # the product of the extents would wrap around onto 6
        ((2, 3), [9, 6148914691236517206], MemoryError, None),
        ((2, 3), [9, 6148914691236517206, -1], MemoryError, None),
    ],
)
def test_reshape_errors(shape, request_, error, text):
    t = tensor("Float64Tensor", values("Float64Tensor", shape))
    with pytest.raises(error) as info:
        t.reshape(request_)
    if text is not None:
        assert str(info.value) == text


def test_broadcast_copy_too_large_is_memory_error_and_the_process_lives_on():
    t = tensor("Float64Tensor", [1.0])
    with pytest.raises(MemoryError):
        t.broadcast_to([2**32, 2**32])  # 2**64 elements: no walk could count them
    view = t.broadcast_to([2**32, 2**31])
    with pytest.raises(MemoryError):
        view.copy()
    with pytest.raises(MemoryError):
        view.flatten()
    assert array(t).tolist() == [1.0]


@pytest.mark.parametrize("name", NAMES)
def test_flatten_and_reshape_copy_a_non_contiguous_source(name):
    base = values(name, (2, 3))
    t = tensor(name, base)
    for view in [t.transpose(), t[[]], t.broadcast_to([2, 2, 3]), t.swapaxes(0, 0)]:
        assert not view.is_contiguous()
        for r in [view.flatten(), view.reshape([-1])]:
            assert r.is_contiguous() and r.offset == 0
            np.testing.assert_array_equal(np.asarray(r), array(view).reshape(-1))
            np.asarray(r)[0] = not base.flat[0] if name == "BoolTensor" else 42
            np.testing.assert_array_equal(array(t), base)
    f = t.flatten()
    assert layout(f) == ([6], [1], 0)
    np.asarray(f)[4] = base.flat[1]
    assert array(t)[1, 1] == base.flat[1]  # flat view of a contiguous source shares it
    assert layout(tensor(name, values(name, ())).flatten())[0] == [1]
    assert layout(tensor(name, values(name, (2, 0))).flatten())[0] == [0]
    # views of a flat view address the same elements
    now = array(t).reshape(-1)
    np.testing.assert_array_equal(array(f.reshape([3, 2]).transpose()), now.reshape(3, 2).T)
    np.testing.assert_array_equal(array(f.expand_dims(0)), now.reshape(1, 6))
    np.testing.assert_array_equal(array(f[items(slice(None, None, -2))]), now[::-2])


@pytest.mark.parametrize("name", NAMES)
def test_axis_views_match_numpy(name):
    base = values(name, (2, 3, 4))
    t = tensor(name, base)
    cases = [
        (t.transpose(), base.transpose(), False),
        (t.transpose([1, 2, 0]), base.transpose([1, 2, 0]), False),
        (t.transpose([0, 1, 2]), base, False),
        (t.swapaxes(0, 2), base.swapaxes(0, 2), False),
        (t.swapaxes(1, 1), base, False),
        (t.expand_dims(0), np.expand_dims(base, 0), True),
        (t.expand_dims(-1), np.expand_dims(base, -1), True),
        (t.expand_dims(-4), np.expand_dims(base, 0), True),
        (t.expand_dims(2), np.expand_dims(base, 2), True),
        (t.broadcast_to([5, 2, 3, 4]), np.broadcast_to(base, (5, 2, 3, 4)), False),
        (t[items(1)].broadcast_to([2, 3, 4]), np.broadcast_to(base[1], (2, 3, 4)), False),
    ]
    for view, expected, contiguous in cases:
        assert list(view.shape) == list(expected.shape)
        assert view.offset in (0, 12)  # a view keeps its source's offset
        assert view.is_contiguous() is contiguous
        np.testing.assert_array_equal(array(view), expected)
    assert t.transpose().strides == [1, 4, 12]
    assert t.expand_dims(3).strides == [12, 4, 1, 1]
    assert t.expand_dims(1).strides == [12, 4, 4, 1]  # the stride of the axis it precedes
    assert t[items(0)].broadcast_to([3, 3, 4]).strides == [0, 4, 1]


@pytest.mark.parametrize("name", NAMES)
def test_squeeze(name):
    base = values(name, (1, 3, 1, 0))
    t = tensor(name, base)
    assert list(t.squeeze().shape) == [3, 0] and t.squeeze().strides == [t.strides[1], t.strides[3]]
    u = tensor(name, values(name, (1, 3, 1)))
    assert list(u.squeeze().shape) == [3] and u.squeeze().is_contiguous()
    assert list(u.squeeze(0).shape) == [3, 1] and list(u.squeeze(axis=2).shape) == [1, 3]
    assert not u.transpose().squeeze().is_contiguous()  # the flag is carried
    one = tensor(name, values(name, (1, 1)))
    assert len(one.squeeze().shape) == 0 and one.squeeze()._get_element([]) == one._get_element([0, 0])
    assert len(tensor(name, values(name, ())).squeeze().shape) == 0
    assert not u.expand_dims(0).transpose().expand_dims(0).is_contiguous()


@pytest.mark.parametrize(
    "shape, call, text",
    [
        ((2, 3, 4), lambda t: t.transpose([0, 1]), "transpose: axes must have length 3, got 2"),
        ((2, 3, 4), lambda t: t.transpose([2, 2, 5]), "transpose: repeated axis 2"),
        ((2, 3, 4), lambda t: t.transpose([5, 2, 2]), "transpose: axis 5 out of range"),
        ((), lambda t: t.transpose([0]), "transpose: axes must have length 0, got 1"),
        ((2, 3, 4), lambda t: t.swapaxes(0, 3), "swapaxes: axis out of range for tensor with 3 dimensions"),
        ((), lambda t: t.swapaxes(0, 0), "swapaxes: axis out of range for tensor with 0 dimensions"),
        ((2, 3), lambda t: t.squeeze(1), "squeeze: cannot squeeze axis 1 with size 3"),
        ((2, 3), lambda t: t.squeeze(2), "squeeze: axis 2 out of range for tensor with 2 dimensions"),
        ((2, 3), lambda t: t.expand_dims(3), "expand_dims: axis 3 out of range for tensor with 2 dimensions"),
        ((2, 3), lambda t: t.expand_dims(-4), "expand_dims: axis -1 out of range for tensor with 2 dimensions"),
        ((), lambda t: t.expand_dims(-2), "expand_dims: axis -1 out of range for tensor with 0 dimensions"),
        ((2, 3), lambda t: t.broadcast_to([3]), "Cannot broadcast shape (2, 3) to (3): target has fewer dimensions"),
        ((2,), lambda t: t.broadcast_to([3]), "Cannot broadcast shape (2) to (3)"),
        ((0,), lambda t: t.broadcast_to([1]), "Cannot broadcast shape (0) to (1)"),
    ],
)
def test_axis_view_errors(shape, call, text):
    with pytest.raises(ValueError, match="^" + re.escape(text) + "$"):
        call(tensor("Int32Tensor", values("Int32Tensor", shape)))


def test_broadcast_edge_shapes():
    t = tensor("Float64Tensor", [3.0])
    assert layout(t.broadcast_to([0])) == ([0], [0], 0)
    z = tensor("Float64Tensor", 2.0)
    assert z.broadcast_to([2, 2]).strides == [0, 0]
    assert array(z.broadcast_to([2, 2])).tolist() == [[2.0, 2.0], [2.0, 2.0]]
    # a write through a zero stride reaches the one shared element
    b = t.broadcast_to([4])
    b[items(2)] = tensor("Float64Tensor", 5.0)
    assert array(t).tolist() == [5.0] and array(b).tolist() == [5.0] * 4


@pytest.mark.parametrize(
    "call",
    [
        lambda t: t.transpose([-1, 0]), lambda t: t.swapaxes(-1, 0), lambda t: t.squeeze(-1),
        lambda t: t.squeeze(axis=0.0), lambda t: t.broadcast_to([-2, 3]), lambda t: t.reshape([2.0, 3]),
        lambda t: t._get_element(-1), lambda t: t.expand_dims(1.0), lambda t: t[0],
        lambda t: t.index_fill(axis=0, indices=None, value=1.0),
    ],
)
def test_argument_conversion_is_a_type_error(call):
    with pytest.raises(TypeError):
        call(tensor("Float64Tensor", values("Float64Tensor", (1, 3))))


def test_views_outlive_their_source():
    t = tensor("Int64Tensor", values("Int64Tensor", (2, 3)))
    v = t.transpose()
    w = t.flatten()
    del t
    assert array(v).tolist() == [[1, 4], [2, 5], [3, 6]]
    assert array(w).tolist() == [1, 2, 3, 4, 5, 6]
