"""array_equal and allclose of the number tensors."""

import numpy as np
import pytest

from numeric_tensors import FLOAT_NAMES, NAMES, items, tensor, values
from quillmoth import _qm_cpu as qm

INF, NAN = np.inf, np.nan


@pytest.mark.parametrize("name", NAMES)
def test_array_equal_compares_shapes_and_values(name):
    base = values(name, (2, 3))
    t = tensor(name, base)
    assert t.array_equal(t) and t.array_equal(t.copy())
    assert not t.array_equal(tensor(name, base.reshape(3, 2)))
    assert not t.array_equal(tensor(name, base[None]))
    assert tensor(name, base.T).array_equal(t.transpose())
    changed = base.copy()
    changed[1, 2] = not changed[1, 2] if name == "BoolTensor" else 77
    assert not t.array_equal(tensor(name, changed))
    assert tensor(name, values(name, (0, 4))).array_equal(tensor(name, values(name, (0, 4))))
    assert not tensor(name, values(name, (0,))).array_equal(tensor(name, values(name, (0, 0))))
    row = tensor(name, base[0])
    assert row.broadcast_to([2, 3]).array_equal(tensor(name, np.stack([base[0], base[0]])))
    assert tensor(name, base[0, 0]).array_equal(t[items(0, 0)])
    if name in FLOAT_NAMES:
        assert not tensor(name, [NAN]).array_equal(tensor(name, [NAN]))
        assert tensor(name, [0.0]).array_equal(tensor(name, [-0.0]))
    with pytest.raises(TypeError):
        t.array_equal(None)


@pytest.mark.parametrize("name", FLOAT_NAMES)
@pytest.mark.parametrize(
    "a, b, kwargs, expected",
    [
        ([1.0], [1.0 + 1e-6], {}, True),
        ([1.0], [1.001], {}, False),
        ([0.0], [1e-9], {}, True),
        ([0.0], [0.001], {"atol": 0.0, "rtol": 1.0}, True),  # rtol scales with other
        ([0.001], [0.0], {"atol": 0.0, "rtol": 1.0}, False),
        ([INF], [INF], {}, True),  # exactly equal elements are close
        ([-INF], [-INF], {"rtol": 0.0}, True),
        ([-INF], [INF], {}, True),
        ([1.0], [INF], {}, True),
        ([1.0], [INF], {"rtol": 0.0}, False),
        ([NAN], [NAN], {}, False),
        ([1.0, NAN], [1.0, 1.0], {}, False),
        ([[1.0, 2.0]], [1.0, 2.0], {}, False),  # shapes differ: no broadcasting
        (np.zeros((0, 4)), np.zeros((0, 4)), {}, True),
    ],
)
def test_allclose(name, a, b, kwargs, expected):
    assert tensor(name, a).allclose(tensor(name, b), **kwargs) is expected


def test_allclose_rounds_float32_tolerances():
    a, b = tensor("Float32Tensor", [0.0]), tensor("Float32Tensor", [0.1])
    assert a.allclose(b, atol=0.1, rtol=0.0)
    assert not tensor("Float64Tensor", [0.0]).allclose(tensor("Float64Tensor", [np.float32(0.1)]), 0.1, 0.0)
    t = tensor("Float64Tensor", np.arange(6.0).reshape(2, 3))
    assert t.transpose().allclose(tensor("Float64Tensor", np.arange(6.0).reshape(2, 3).T))
    assert not hasattr(qm.Int32Tensor, "allclose") and not hasattr(qm.BoolTensor, "allclose")
