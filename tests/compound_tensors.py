"""The Pcf and point-cloud tensor classes for the tests: recognisable
elements (element k is the Pcf [(0, k)] or the point cloud [k, k]), tensors
built from an array of ids, and the ids read back from any tensor or view."""

import ctypes

import numpy as np

from numeric_tensors import indices, items, mask  # noqa: F401 (used by the tests through this module)
from quillmoth import _qm_cpu as qm

# class name -> (element class name, numpy dtype of points or values)
ELEMENTS = {
    "Pcf32Tensor": ("Pcf_f32_f32", np.float32),
    "Pcf64Tensor": ("Pcf_f64_f64", np.float64),
    "Pcf32iTensor": ("Pcf_i32_i32", np.int32),
    "Pcf64iTensor": ("Pcf_i64_i64", np.int64),
    "PointCloud32Tensor": ("Float32Tensor", np.float32),
    "PointCloud64Tensor": ("Float64Tensor", np.float64),
}
NAMES = list(ELEMENTS)
PCF_NAMES = NAMES[:4]
CLOUD_NAMES = NAMES[4:]


def is_cloud(name):
    return name.startswith("PointCloud")


def cloud(name, array):
    """A new point cloud (Float32Tensor or Float64Tensor) holding the array."""
    cls, dtype = ELEMENTS[name]
    array = np.asarray(array, dtype=dtype)
    t = getattr(qm, cls)(qm.Shape(list(array.shape)))
    np.asarray(t)[...] = array
    return t


def pcf(name, points):
    cls, dtype = ELEMENTS[name]
    return getattr(qm, cls)(np.asarray(points, dtype=dtype).reshape(-1, 2))


def element(name, k):
    """Element k: the Pcf [(0, k)] or the point cloud [k, k]."""
    return cloud(name, [k, k]) if is_cloud(name) else pcf(name, [[0, k]])


def element_id(name, e):
    if is_cloud(name):
        a = np.array(e.copy())
        assert a.shape == (2,) and a[0] == a[1], a
        return int(a[0])
    points = np.asarray(e)
    assert points.shape == (1, 2) and points[0, 0] == 0, points
    return int(points[0, 1])


def build(name, ids):
    """A new tensor of ids' shape whose element at i is element ids[i]."""
    ids = np.asarray(ids)
    t = getattr(qm, name)(qm.Shape(list(ids.shape)))
    for index in np.ndindex(*ids.shape):
        t._set_element(list(index), element(name, int(ids[index])))
    return t


def ids_of(name, t):
    shape = tuple(t.shape)
    out = np.zeros(shape, dtype=np.int64)
    for index in np.ndindex(*shape):
        out[index] = element_id(name, t._get_element(list(index)))
    return out


def poke_pcf(f, value):
    """Changes the first value of a Pcf object in place, behind its read-only
    buffer: the way to see whether two Pcfs share one point list."""
    a = np.asarray(f)
    raw = np.asarray(value, dtype=a.dtype).tobytes()
    ctypes.memmove(a.__array_interface__["data"][0] + a.strides[1], raw, len(raw))


def change_in_place(name, e, k):
    """Makes element e read as element k without replacing the object."""
    if is_cloud(name):
        np.asarray(e)[...] = k
    else:
        poke_pcf(e, k)
