"""array_equal of Pcf and point-cloud tensors: same outer shape (no
broadcasting) and every pair of elements equal: Pcfs point list by point
list, point clouds by shape and values; NaN is never equal."""

import numpy as np
import pytest

from compound_tensors import CLOUD_NAMES, NAMES, PCF_NAMES, build, cloud, items, pcf
from quillmoth import _qm_cpu as qm

IDS = np.arange(6).reshape(2, 3)


@pytest.mark.parametrize("name", NAMES)
def test_shapes_and_elements(name):
    t = build(name, IDS)
    assert t.array_equal(t) and t.array_equal(t.copy())
    assert t.array_equal(build(name, IDS.T.copy()).transpose())  # through a view
    assert not t.array_equal(build(name, IDS.T.copy()))  # (2, 3) against (3, 2)
    assert not t.array_equal(t.flatten())  # (2, 3) against (6)
    assert not t[items(0)].array_equal(t[items(0)].broadcast_to([2, 3]))  # no broadcasting
    assert not t.array_equal(build(name, np.where(IDS == 5, 7, IDS)))  # the last pair differs
    assert build(name, np.zeros((0, 3), int)).array_equal(build(name, np.zeros((0, 3), int)))
    assert not build(name, np.zeros((0, 3), int)).array_equal(build(name, np.zeros((3, 0), int)))
    z = build(name, np.array(4))
    assert z.array_equal(z.copy()) and not z.array_equal(build(name, np.array(5)))


def single(name, e):
    t = getattr(qm, name)(qm.Shape([1]))
    t._set_element([0], e)
    return t


@pytest.mark.parametrize("name", PCF_NAMES)
def test_pcfs_compare_point_lists(name):
    a = single(name, pcf(name, [[0, 1], [2, 3]]))
    # the same function with a redundant breakpoint is another point list
    assert not a.array_equal(single(name, pcf(name, [[0, 1], [1, 1], [2, 3]])))
    assert not a.array_equal(single(name, pcf(name, [[0, 1], [2, 4]])))
    assert not a.array_equal(single(name, pcf(name, [[0, 1], [3, 3]])))
    assert a.array_equal(single(name, pcf(name, [[0, 1], [2, 3]])))


@pytest.mark.parametrize("name", ["Pcf32Tensor", "Pcf64Tensor"])
def test_float_pcfs_nan_and_signed_zero(name):
    n = single(name, pcf(name, [[0, 1], [2, np.nan]]))
    assert not n.array_equal(n)
    z = single(name, pcf(name, [[0, -0.0], [2, 1]]))
    assert z.array_equal(single(name, pcf(name, [[0, 0.0], [2, 1]])))


@pytest.mark.parametrize("name", CLOUD_NAMES)
def test_point_clouds_compare_shapes_and_values(name):
    a = single(name, cloud(name, np.arange(6).reshape(3, 2)))
    assert a.array_equal(single(name, cloud(name, np.arange(6).reshape(3, 2))))
    assert not a.array_equal(single(name, cloud(name, np.arange(6).reshape(2, 3))))
    assert not a.array_equal(single(name, cloud(name, np.arange(6))))
    assert single(name, cloud(name, np.arange(6).reshape(2, 3)).transpose()).array_equal(
        single(name, cloud(name, np.arange(6).reshape(2, 3).T)))
    n = single(name, cloud(name, [[0.0, np.nan]]))
    assert not n.array_equal(n)
    z = single(name, cloud(name, [-0.0]))
    assert z.array_equal(single(name, cloud(name, [0.0])))
    assert single(name, cloud(name, np.zeros((0, 2)))).array_equal(single(name, cloud(name, np.zeros((0, 2)))))
