import math

import numpy as np
import pytest

from quillmoth import _qm_cpu as qm

SUFFIXES = [("_f32", np.float32), ("_f64", np.float64)]


def sym(suffix):
    return getattr(qm, "SymmetricMatrix" + suffix)


def dist(suffix):
    return getattr(qm, "DistanceMatrix" + suffix)


@pytest.fixture(params=SUFFIXES, ids=["f32", "f64"])
def kind(request):
    return request.param


def test_construction_and_repr(kind):
    suffix, dtype = kind
    s0 = sym(suffix)(0)
    assert (s0.size, s0.storage_count) == (0, 0)
    assert repr(s0) == f"SymmetricMatrix{suffix}(size=0)"
    assert s0.to_dense().shape == (0, 0) and s0.to_dense().dtype == dtype
    assert len(memoryview(s0)) == 0
    s = sym(suffix)(3, 2.5)
    assert s.storage_count == 6
    assert np.all(s.to_dense() == 2.5)
    assert np.all(sym(suffix)(n=3).to_dense() == 0)
    d = dist(suffix)(4)
    assert (d.size, d.storage_count) == (4, 6)
    assert repr(d) == f"DistanceMatrix{suffix}(size=4)"
    with pytest.raises(TypeError):
        dist(suffix)(3, 1.0)
    with pytest.raises(TypeError):
        sym(suffix)(-1)
    for n in (2**32, 2**64 - 1):  # entry counts beyond any allocation
        with pytest.raises(MemoryError):
            sym(suffix)(n)
        with pytest.raises(MemoryError):
            dist(suffix)(n)


@pytest.mark.parametrize("n", [0, 1, 2, 5])
def test_packed_order_matches_tril_indices(kind, n):
    suffix, dtype = kind
    s = sym(suffix)(n)
    d = dist(suffix)(n)
    rows, cols = np.tril_indices(n)
    for k, (i, j) in enumerate(zip(rows, cols)):
        s[j, i] = k + 1  # upper-triangle order names the same entry
    np.testing.assert_array_equal(np.asarray(s), np.arange(1, len(rows) + 1, dtype=dtype))
    rows, cols = np.tril_indices(n, -1)
    for k, (i, j) in enumerate(zip(rows, cols)):
        d[[int(i), int(j)]] = k + 1  # any two-element sequence is an index pair
    dense = d.to_dense()
    np.testing.assert_array_equal(dense[rows, cols], np.arange(1, len(rows) + 1))
    np.testing.assert_array_equal(dense, dense.T)
    assert np.all(np.diag(dense) == 0)


def test_symmetric_items_and_buffer(kind):
    suffix, dtype = kind
    s = sym(suffix)(3)
    s[2, 0] = -7.0
    assert s[0, 2] == -7.0
    s[1, 1] = math.nan
    assert math.isnan(s[1, 1])
    view = np.asarray(s)
    assert view.dtype == dtype and view.shape == (6,) and not view.flags.writeable
    s[2, 1] = 4
    assert view[4] == 4  # the buffer is the storage itself
    with pytest.raises(TypeError):
        memoryview(dist(suffix)(3))
    with pytest.raises(IndexError, match=r"^SymmetricMatrix index \(3, 0\) out of range for matrix of size 3$"):
        s[3, 0]
    with pytest.raises(TypeError):
        s[-1, 0]
    with pytest.raises(TypeError):
        s[0]
    with pytest.raises(TypeError):
        s[0, 1, 2]


def test_writable_buffer_refused(kind):
    suffix, _ = kind
    import ctypes

    s = sym(suffix)(2)
    py_buffer = (ctypes.c_byte * 128)()  # larger than a Py_buffer
    get = ctypes.pythonapi.PyObject_GetBuffer
    get.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_int]
    PyBUF_WRITABLE = 0x0001
    with pytest.raises(BufferError):
        get(s, py_buffer, PyBUF_WRITABLE)


DISTANCE_SET_CASES = [
    # (index, value, exception, message)
    ((0, 0), 0.0, None, None),
    ((0, 0), -0.0, None, None),
    ((0, 0), 1.0, ValueError, "Diagonal entries of a distance matrix must be zero"),
    ((0, 0), math.nan, ValueError, "Diagonal entries of a distance matrix must be zero"),
    ((0, 0), -1.0, ValueError, "Distance matrix entries must be nonnegative"),
    ((2, 1), -1.0, ValueError, "Distance matrix entries must be nonnegative"),
    ((5, 0), -1.0, IndexError, "DistanceMatrix index (5, 0) out of range for matrix of size 4"),
    ((0, 4), 1.0, IndexError, "DistanceMatrix index (0, 4) out of range for matrix of size 4"),
]


@pytest.mark.parametrize("index,value,exc,msg", DISTANCE_SET_CASES)
def test_distance_setitem_checks(kind, index, value, exc, msg):
    suffix, _ = kind
    d = dist(suffix)(4)
    if exc is None:
        d[index] = value
    else:
        with pytest.raises(exc) as info:
            d[index] = value
        assert str(info.value) == msg
    np.testing.assert_array_equal(d.to_dense(), np.zeros((4, 4)))


def test_distance_items(kind):
    suffix, _ = kind
    d = dist(suffix)(4)
    d[3, 1] = math.nan
    assert math.isnan(d[1, 3])
    d[2, 0] = 1.5
    assert d[0, 2] == 1.5 and d[2, 2] == 0.0
    with pytest.raises(IndexError, match=r"^DistanceMatrix index \(7, 2\) out of range for matrix of size 4$"):
        d[7, 2]
    with pytest.raises(TypeError):
        d[-1, 0]
    with pytest.raises(TypeError):
        d[20, 0] = "x"  # converted before the bound check
    d1 = dist(suffix)(1)
    assert d1[0, 0] == 0.0
    with pytest.raises(IndexError, match=r"^DistanceMatrix index \(1, 0\) out of range for matrix of size 1$"):
        d1[1, 0]


FROM_DENSE_ERRORS = [
    # (kind, input, message)
    ("S", [1.0, 2.0], "Expected a 2-D array"),
    ("D", 3.0, "Expected a 2-D array"),
    ("S", np.zeros((2, 3)), "Expected a square array"),
    ("D", np.zeros((2, 3)), "Expected a square array"),
    ("S", [[1, 2], [3, 1]], "Matrix must be symmetric"),
    ("S", [[1, math.nan], [2, 1]], "Matrix must be symmetric"),
    ("D", [[0, -1], [-1, 5]], "Diagonal entries must be zero"),
    ("D", [[math.nan, 1], [1, 0]], "Diagonal entries must be zero"),
    ("D", [[0, -1], [-1, 0]], "Entries must be nonnegative"),
    ("D", [[0, 1], [-1, 0]], "Matrix must be symmetric"),
    ("D", [[0, 1], [math.nan, 0]], "Matrix must be symmetric"),
]


@pytest.mark.parametrize("which,data,msg", FROM_DENSE_ERRORS)
def test_from_dense_errors(kind, which, data, msg):
    suffix, _ = kind
    cls = sym(suffix) if which == "S" else dist(suffix)
    with pytest.raises(ValueError) as info:
        cls.from_dense(data)
    assert str(info.value) == msg


def test_symmetry_compared_after_rounding():
    data = [[1, 2], [2.0000001, 1]]
    with pytest.raises(ValueError, match="^Matrix must be symmetric$"):
        qm.SymmetricMatrix_f64.from_dense(data)
    assert qm.SymmetricMatrix_f32.from_dense(data)[1, 0] == 2.0


@pytest.mark.parametrize("bits", [32, 64])
def test_from_dense_takes_back_matrices_with_nan(bits):
    # Pcfs with NaN values give matrices whose mirrored entries are both NaN.
    s = f"_f{bits}_f{bits}"
    dtype = np.float32 if bits == 32 else np.float64
    t = getattr(qm, f"Pcf{bits}Tensor")(qm.Shape([3]))
    for k, v in enumerate([1.0, math.nan, 2.0]):
        t._set_element([k], getattr(qm, "Pcf" + s)(np.array([[0, v], [1, 0]], dtype=dtype)))
    for call, cls in ((getattr(qm, "InnerProduct" + s).l2, sym(f"_f{bits}")),
                      (getattr(qm, "Distance" + s).pdist_l1, dist(f"_f{bits}"))):
        job, m = call(t)
        assert job.wait_for(60000)
        dense = m.to_dense()
        assert np.isnan(dense[0, 1]) and np.isnan(dense[1, 0]) and not np.isnan(dense[0, 2])
        np.testing.assert_array_equal(cls.from_dense(dense).to_dense(), dense)


def test_from_dense_round_trips(kind):
    suffix, dtype = kind
    rng = np.random.default_rng(1)
    a = rng.normal(size=(6, 6)).astype(dtype)
    a = a + a.T
    a[2, 2] = np.nan  # a NaN diagonal survives a symmetric round trip
    s = sym(suffix).from_dense(a)
    np.testing.assert_array_equal(s.to_dense(), a)
    np.testing.assert_array_equal(sym(suffix).from_dense(s.to_dense()).to_dense(), a)
    b = np.abs(a)
    np.fill_diagonal(b, -0.0)
    d = dist(suffix).from_dense(b)
    np.testing.assert_array_equal(d.to_dense(), np.abs(b))
    assert dist(suffix).from_dense(np.zeros((0, 0))).size == 0
    # Strided, transposed, read-only and unaligned inputs are read in place.
    ro = b.T.copy()[::1, ::1]
    ro.flags.writeable = False
    np.testing.assert_array_equal(dist(suffix).from_dense(ro).to_dense(), d.to_dense())
    big = np.zeros((12, 12), dtype=dtype)
    big[::2, ::2] = b
    np.testing.assert_array_equal(dist(suffix).from_dense(big[::2, ::2]).to_dense(), d.to_dense())
    packed = np.zeros(36, dtype=np.dtype([("pad", "u1"), ("v", dtype)], align=False))
    packed["v"] = a.ravel()
    np.testing.assert_array_equal(sym(suffix).from_dense(packed["v"].reshape(6, 6)).to_dense(), a)
    # Other dtypes and nested lists are cast.
    np.testing.assert_array_equal(sym(suffix).from_dense([[1, 2], [2, 3]]).to_dense(), [[1, 2], [2, 3]])


ALLCLOSE_CASES = [
    # (a, b, kwargs, expected)
    (1.0, 1.000005, {}, True),
    (0.0, 1e-7, {}, False),
    (0.0, 1e-7, {"atol": 1e-6}, True),
    (math.nan, 3.0, {}, False),
    (math.nan, math.nan, {}, False),
    (math.inf, math.inf, {}, True),
    (-math.inf, math.inf, {}, False),
    (1.0, math.inf, {}, False),
    (5.0, 5.0, {"atol": 0.0, "rtol": 0.0}, True),
]


@pytest.mark.parametrize("a,b,kw,expected", ALLCLOSE_CASES)
def test_allclose_entries(kind, a, b, kw, expected):
    suffix, _ = kind
    s, t = sym(suffix)(1), sym(suffix)(1)
    s[0, 0], t[0, 0] = a, b
    assert s.allclose(t, **kw) is expected
    if not (a < 0 or b < 0):
        x, y = dist(suffix)(2), dist(suffix)(2)
        x[1, 0], y[1, 0] = a, b
        assert x.allclose(y, **kw) is expected


def test_allclose_orders_and_arguments(kind):
    suffix, _ = kind
    assert dist(suffix)(0).allclose(dist(suffix)(1))
    assert not dist(suffix)(2).allclose(dist(suffix)(3))
    assert not sym(suffix)(2).allclose(sym(suffix)(3))
    x, y = sym(suffix)(1), sym(suffix)(1)
    y[0, 0] = 1e-3
    assert x.allclose(y, 1e-3)  # third positional argument is atol
    assert not x.allclose(y, 1e-4, 0.5)
    with pytest.raises(TypeError):
        x.allclose(dist(suffix)(1))
