"""Persistent homology: barcodes, Vietoris-Rips persistence jobs of point
clouds and distance matrices (checked against gudhi), barcode summaries
(checked against counting with numpy) and their jobs."""

import gc
import math
import os

import numpy as np
import pytest

from quillmoth import _qm_cpu as qm

gudhi = pytest.importorskip("gudhi")

P = qm.persistence
BITS = [32, 64]
DTYPE = {32: np.float32, 64: np.float64}
INF = math.inf


# ---------------------------------------------------------------- helpers

def cloud_tensor(clouds, bits=64, shape=None):
    """A PointCloud tensor holding the given arrays in row-major order."""
    shape = [len(clouds)] if shape is None else shape
    t = getattr(qm, f"PointCloud{bits}Tensor")(qm.Shape(shape))
    to_tensor = getattr(qm, f"ndarray_to_tensor_{bits}")
    for k, c in enumerate(clouds):
        t._set_element(list(np.unravel_index(k, shape)), to_tensor(np.asarray(c, DTYPE[bits])))
    return t


def distmat_tensor(matrices, bits=64):
    t = getattr(qm, f"DistanceMatrix{bits}Tensor")(qm.Shape([len(matrices)]))
    cls = getattr(qm, f"DistanceMatrix_f{bits}")
    for k, d in enumerate(matrices):
        t._set_element([k], cls.from_dense(np.asarray(d, DTYPE[bits])))
    return t


def barcodes_tensor(cls_bits, shape=(1,)):
    return getattr(P, f"Barcode{cls_bits}Tensor")(qm.Shape(list(shape)))


def finish(job):
    while not job.wait_for(50):
        pass


def run_pcloud(clouds, max_dim, bits=64, omit=False, shape=None):
    out = barcodes_tensor(bits)
    job = getattr(P, f"PersistenceRipser{bits}").spawn_ripser_pcloud_euclidean_task(
        cloud_tensor(clouds, bits, shape), out, max_dim, omit)
    finish(job)
    return out


def run_distmat(matrices, max_dim, bits=64, omit=False):
    out = barcodes_tensor(bits)
    job = getattr(P, f"PersistenceRipser{bits}").spawn_ripser_distmat_task(
        distmat_tensor(matrices, bits), out, max_dim, omit)
    finish(job)
    return out


def pairs(barcode):
    return np.asarray(barcode).reshape(-1, 2)


def sorted_pairs(a):
    a = np.asarray(a, dtype=np.float64).reshape(-1, 2)
    return a[np.lexsort((a[:, 1], a[:, 0]))]


def distances(X):
    """The distances the library computes: squares summed in coordinate
    order, then the square root, in double."""
    X = np.asarray(X, dtype=np.float64)
    s = np.zeros((len(X), len(X)))
    for k in range(X.shape[1]):
        d = X[:, None, k] - X[None, :, k]
        s = s + d * d
    return np.sqrt(s)


def gudhi_barcodes(D, max_dim):
    st = gudhi.RipsComplex(distance_matrix=D).create_simplex_tree(max_dimension=max_dim + 1)
    found = st.persistence(homology_coeff_field=2, min_persistence=0)
    return [sorted_pairs([p for d, p in found if d == dim]) for dim in range(max_dim + 1)]


def random_clouds(seed, count):
    rng = np.random.default_rng(seed)
    clouds = []
    for k in range(count):
        X = rng.random((int(rng.integers(4, 16)), int(rng.integers(2, 5))))
        if k % 3 == 1:
            X = np.round(X * 3) / 3  # many equal distances
        if k % 3 == 2:
            X[1:3] = X[0]  # duplicate points
        clouds.append(X)
    return clouds


# ------------------------------------------------- persistence against gudhi

@pytest.mark.parametrize("max_dim", [0, 1, 2, 3])
@pytest.mark.parametrize("bits", BITS)
def test_barcodes_match_gudhi(bits, max_dim):
    clouds = [X.astype(DTYPE[bits]) for X in random_clouds(max_dim + bits, 24)]
    by_cloud = run_pcloud(clouds, max_dim, bits)
    matrices = [distances(X) for X in clouds]
    if bits == 32:
        # A float distance matrix holds rounded distances; a float cloud's
        # distances are computed from the widened coordinates.
        matrices = [D.astype(np.float32) for D in matrices]
    by_matrix = run_distmat(matrices, max_dim, bits)
    assert by_cloud.shape == (len(clouds), max_dim + 1)
    for k, X in enumerate(clouds):
        cloud_oracle = gudhi_barcodes(distances(X), max_dim)
        matrix_oracle = gudhi_barcodes(matrices[k].astype(np.float64), max_dim)
        for d in range(max_dim + 1):
            got = sorted_pairs(pairs(by_cloud._get_element([k, d])))
            want = cloud_oracle[d].astype(DTYPE[bits])
            assert np.array_equal(got, want), (k, d, got, want)
            got = sorted_pairs(pairs(by_matrix._get_element([k, d])))
            assert np.array_equal(got, matrix_oracle[d].astype(DTYPE[bits])), (k, d)
            if bits == 64:  # the two roads see the same doubles
                assert by_cloud._get_element([k, d]).is_isomorphic_to(
                    by_matrix._get_element([k, d]), 0, 0)


def large_cloud(kind, bits, seed=7, n=72):
    """One cloud large enough for the edge collapse: uniform, on a coarse grid
    (many equal distances, equal births), with repeated points, on a sphere
    or the regular polygon (where the collapse gives up early), or on a
    noisy circle (where it removes nearly every edge)."""
    rng = np.random.default_rng(seed)
    X = rng.random((n, 3))
    if kind == "ties":
        X = np.round(X * 4) / 4
    elif kind == "duplicates":
        X[1:6] = X[0]
        X[40:43] = X[39]
    elif kind == "sphere":
        X = rng.standard_normal((n, 3))
        X /= np.linalg.norm(X, axis=1, keepdims=True)
    elif kind in ("polygon", "circle"):
        t = 2 * np.pi * (np.arange(n) / n if kind == "polygon" else rng.random(n))
        X = np.c_[np.cos(t), np.sin(t)]
        if kind == "circle":
            X += 0.05 * rng.standard_normal((n, 2))
    return X.astype(DTYPE[bits])


def gudhi_cut_barcodes(D, max_dim):
    """gudhi's barcodes of the filtration up to the enclosing radius, where
    the complex becomes a cone and every class of dimension 1 and up has
    died: the same barcodes as without the cut, much sooner."""
    radius = D.max(axis=1).min()
    st = gudhi.RipsComplex(distance_matrix=D, max_edge_length=radius).create_simplex_tree(
        max_dimension=max_dim + 1)
    found = st.persistence(homology_coeff_field=2, min_persistence=0)
    return [sorted_pairs([p for d, p in found if d == dim]) for dim in range(max_dim + 1)]


@pytest.mark.parametrize("kind", ["uniform", "ties", "duplicates", "sphere", "polygon", "circle"])
@pytest.mark.parametrize("max_dim", [1, 2])
@pytest.mark.parametrize("bits", BITS)
def test_one_large_cloud_matches_gudhi_on_one_and_all_workers(bits, max_dim, kind):
    # A single item spreads its work over the pool and collapses its edges;
    # one worker does neither split nor anything else differently.
    X = large_cloud(kind, bits)
    everywhere = run_pcloud([X], max_dim, bits)
    qm.limit_cpus(1)
    try:
        alone = run_pcloud([X], max_dim, bits)
    finally:
        qm.limit_cpus(os.cpu_count())
    matrix = run_distmat([distances(X).astype(DTYPE[bits])], max_dim, bits)
    want = gudhi_cut_barcodes(distances(X), max_dim)
    for d in range(max_dim + 1):
        got = pairs(everywhere._get_element([0, d]))
        assert pairs(alone._get_element([0, d])).tolist() == got.tolist(), d  # same order
        assert np.array_equal(sorted_pairs(got), want[d].astype(DTYPE[bits])), (d, got, want[d])
        if bits == 64:
            assert pairs(matrix._get_element([0, d])).tolist() == pairs(
                everywhere._get_element([0, d])).tolist()


def test_split_work_gives_the_same_pairs_in_order():
    # A point at infinite distance from all others makes the threshold
    # infinite, which keeps the edges uncollapsed, so the whole column
    # building of this item is spread over the pool.
    D = np.full((91, 91), np.inf)
    D[:90, :90] = distances(large_cloud("uniform", 64, seed=3, n=90))
    D[90, 90] = 0
    everywhere = run_distmat([D], 2)
    qm.limit_cpus(1)
    try:
        alone = run_distmat([D], 2)
    finally:
        qm.limit_cpus(os.cpu_count())
    for d in range(3):
        assert pairs(everywhere._get_element([0, d])).tolist() == pairs(
            alone._get_element([0, d])).tolist()
    assert len(alone._get_element([0, 2])) > 0


def test_unit_square_barcodes_in_order():
    square = [[0, 0], [1, 0], [1, 1], [0, 1]]
    out = run_pcloud([square], 1)
    assert pairs(out._get_element([0, 0])).tolist() == [[0, INF], [0, 1], [0, 1], [0, 1]]
    assert pairs(out._get_element([0, 1])).tolist() == [[1, math.sqrt(2)]]
    out32 = run_pcloud([square], 1, bits=32)
    assert pairs(out32._get_element([0, 1])).tolist() == [[1, np.float32(math.sqrt(2))]]


def test_points_on_a_line():
    out = run_pcloud([[[0], [1], [3], [6]]], 0)
    assert pairs(out._get_element([0, 0])).tolist() == [[0, INF], [0, 1], [0, 2], [0, 3]]


def test_hexagon_and_tetrahedron():
    angles = np.arange(6) * np.pi / 3
    hexagon = np.column_stack([np.cos(angles), np.sin(angles)])
    out = run_pcloud([hexagon], 2)
    expect = [[[0, INF]] + [[0, 1]] * 5, [[1, math.sqrt(3)]], [[math.sqrt(3), 2]]]
    for d, e in enumerate(expect):
        assert out._get_element([0, d]).is_isomorphic_to(P.Barcode64(np.array(e)))

    tetrahedron = [[1, 1, 1], [1, -1, -1], [-1, 1, -1], [-1, -1, 1]]  # all sides sqrt(8)
    out = run_pcloud([tetrahedron], 2)
    assert pairs(out._get_element([0, 0])).tolist() == [[0, INF]] + [[0, math.sqrt(8)]] * 3
    assert len(out._get_element([0, 1])) == 0 and len(out._get_element([0, 2])) == 0


@pytest.mark.parametrize("omit", [False, True])
def test_small_and_empty_items(omit):
    clouds = [np.zeros((1, 3)), np.zeros((0, 3)), np.zeros((4, 0)), np.zeros(()),
              np.array([[0.0], [1.0], [3.0]])]
    out = run_pcloud(clouds, 4, omit=omit)
    assert out.shape == (5, 5)
    single = [] if omit else [[0, INF]]
    assert pairs(out._get_element([0, 0])).tolist() == single
    for k in (1, 2, 3):  # nothing is written for an empty cloud
        assert all(len(out._get_element([k, d])) == 0 for d in range(5))
    assert pairs(out._get_element([4, 0])).tolist() == single + [[0, 1], [0, 2]]
    assert all(len(out._get_element([k, d])) == 0 for k in (0, 4) for d in range(1, 5))


def test_distance_matrices_of_size_0_1_2():
    out = barcodes_tensor(64)
    mats = distmat_tensor([np.zeros((1, 1)), np.zeros((2, 2)), [[0, 2], [2, 0]]])
    mats._set_element([0], qm.DistanceMatrix_f64(0))
    job = P.PersistenceRipser64.spawn_ripser_distmat_task(mats, out, 1, False)
    finish(job)
    assert job.work_completed() == 3
    assert [pairs(out._get_element([k, 0])).tolist() for k in range(3)] == [
        [], [[0, INF]], [[0, INF], [0, 2]]]


# ---------------------------------------------------------- job mechanics

@pytest.mark.parametrize("road", ["pcloud", "distmat"])
def test_job_shape_progress_and_texts(road):
    clouds = random_clouds(5, 6)
    if road == "pcloud":
        inp = cloud_tensor(clouds, shape=[2, 3])
        spawn = P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task
    else:
        inp = distmat_tensor([distances(X) for X in clouds])
        spawn = P.PersistenceRipser64.spawn_ripser_distmat_task
    out = P.Barcode64Tensor(qm.Shape([7]), P.Barcode64(np.ones((3, 2))))
    job = spawn(inp, out, 1, True)
    assert type(job).__name__ == "StoppableTask_void"
    assert out.shape == tuple(inp.shape) + (2,)  # replaced inside the call
    assert job.work_step() == 1 and job.work_total() == 6
    assert job.work_step_desc() == "Computing persistence"
    assert job.work_step_unit() == "pointcloud"
    finish(job)
    assert job.work_completed() == 6


def test_zero_d_and_zero_extent_inputs():
    cloud = qm.ndarray_to_tensor_64(np.array([[0.0, 0], [0, 2]]))
    zero_d = qm.PointCloud64Tensor(qm.Shape([]), cloud)
    out = barcodes_tensor(64)
    job = P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(zero_d, out, 2, False)
    finish(job)
    assert out.shape == (3,) and job.work_total() == 1
    assert pairs(out._get_element([0])).tolist() == [[0, INF], [0, 2]]

    empty = qm.PointCloud64Tensor(qm.Shape([0, 4]))
    job = P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(empty, out, 1, False)
    assert job.wait_for(0) and job.work_total() == 0 and out.shape == (0, 4, 2)


def test_bad_point_cloud_fails_once_and_later_items_stay_empty():
    good = np.random.default_rng(0).random((6, 2))
    clouds = [good, good, good, np.zeros(5), good, good]
    out = barcodes_tensor(64)
    qm.limit_cpus(1)
    try:
        job = P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(
            cloud_tensor(clouds), out, 1, False)
        with pytest.raises(RuntimeError) as err:
            finish(job)
        assert str(err.value) == (
            "Point cloud at index 3 has unexpected shape (5) (should be (m, n))")
        assert job.wait_for(0)  # raised once
    finally:
        qm.limit_cpus(os.cpu_count())
    assert [len(out._get_element([k, 0])) for k in range(6)] == [6, 6, 6, 0, 0, 0]
    assert job.work_completed() == 3


def test_bad_point_cloud_names_its_multi_index():
    clouds = [np.zeros((2, 2))] * 3 + [np.zeros((2, 2, 2))]
    job = P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(
        cloud_tensor(clouds, shape=[2, 2]), barcodes_tensor(64), 0, False)
    with pytest.raises(RuntimeError, match=r"^Point cloud at index \(1, 1\) has unexpected "
                                           r"shape \(2, 2, 2\) \(should be \(m, n\)\)$"):
        finish(job)


def big_job(count=64, points=150):
    rng = np.random.default_rng(3)
    out = barcodes_tensor(64)
    job = P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(
        cloud_tensor([rng.random((points, 3)) for _ in range(count)]), out, 2, False)
    return job, out


def assert_items_whole_or_empty(out, count):
    lengths = [len(out._get_element([k, 0])) for k in range(count)]
    assert all(n in (0, 150) for n in lengths)
    return lengths


def test_stop_right_after_spawn():
    job, out = big_job()
    job.request_stop()
    finish(job)  # no failure
    assert job.work_completed() <= job.work_total() == 64
    lengths = assert_items_whole_or_empty(out, 64)
    assert lengths.count(150) == job.work_completed() < 64


def test_dropping_a_running_job_is_safe():
    job, out = big_job()
    del job  # stops and joins before anything is freed
    gc.collect()
    assert_items_whole_or_empty(out, 64)


def test_index_overflow_fails_the_job():
    cloud = np.arange(67.0)[:, None]
    job = P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(
        cloud_tensor([cloud]), barcodes_tensor(64), 28, False)
    with pytest.raises(OverflowError, match=r"^simplex index 9989690752182277136 in filtration "
                                            r"is larger than maximum index 36028797018963967$"):
        finish(job)


@pytest.mark.parametrize("max_dim, error", [(2**63, ValueError), (2**64 - 1, ValueError),
                                            (2**64, TypeError), (-1, TypeError),
                                            (1.0, TypeError)])
def test_max_dim_out_of_range(max_dim, error):
    out = barcodes_tensor(64, (3,))
    with pytest.raises(error):
        P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(
            cloud_tensor([np.zeros((2, 2))]), out, max_dim, False)
    assert out.shape == (3,)  # untouched


def test_output_too_large_is_a_memory_error():
    out = barcodes_tensor(64, (3,))
    with pytest.raises(MemoryError):
        P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(
            qm.PointCloud64Tensor(qm.Shape([4])), out, 2**62, False)  # 4 * (2**62 + 1) items
    assert out.shape == (3,)


def test_argument_checks():
    clouds = cloud_tensor([np.zeros((2, 2))], 32)
    with pytest.raises(TypeError):
        P.PersistenceRipser32.spawn_ripser_pcloud_euclidean_task(
            clouds, barcodes_tensor(64), 1, False)
    with pytest.raises(TypeError):  # positional only
        P.PersistenceRipser32.spawn_ripser_pcloud_euclidean_task(
            clouds, barcodes_tensor(32), max_dim=1, omit_infinite_bar=False)
    for cls in (P.PersistencePair32, P.PersistenceBarcodeSummary64, P.PersistenceRipser32):
        with pytest.raises(TypeError):
            cls()


def test_submodule_holds_the_ten_classes():
    names = sorted(n for n in dir(P) if not n.startswith("__"))
    assert names == sorted(
        [f"Barcode{b}" for b in BITS] + [f"Barcode{b}Tensor" for b in BITS]
        + [f"{base}{b}" for b in BITS
           for base in ("PersistenceBarcodeSummary", "PersistencePair", "PersistenceRipser")])
    assert P.__name__ == qm.__name__ + ".persistence"


# ------------------------------------------------------------ barcodes

@pytest.mark.parametrize("bits", BITS)
def test_barcode_from_arrays(bits):
    B = getattr(P, f"Barcode{bits}")
    empty = np.zeros((0, 2), DTYPE[bits])
    empty.flags.writeable = False
    b = B(empty)
    assert len(b) == 0 and repr(b) == "{}" and str(b) == "Barcode({})"
    assert np.asarray(b).shape == (0, 2)

    rows = np.arange(12.0).reshape(2, 6)[:, ::-3].T  # strided, reversed view
    rows.flags.writeable = False  # only read: accepted
    assert pairs(B(rows)).tolist() == [[5, 11], [2, 8]]
    assert pairs(B([[0.1, 1]])).tolist() == [[DTYPE[bits](0.1), 1]]

    with pytest.raises(ValueError, match=r"^Input should have 2 dimensions \(supplied input "
                                         r"has 1 dimension\(s\)\)\.$"):
        B(np.zeros(2))
    with pytest.raises(ValueError, match=r"^Input should have shape \(n, 2\)\. Supplied input "
                                         r"has shape \(3, 3\)\.$"):
        B(np.zeros((3, 3)))
    with pytest.raises(TypeError):
        B("not an array")


def test_barcode_texts():
    big = np.finfo(np.float64).max
    b = P.Barcode64(np.array([[0, 1], [0.5, INF], [-INF, big], [1e-05, 2.5e6]]))
    assert repr(b) == "{[0, 1), [0.5, oo), [-oo, oo), [1e-05, 2.5e+06)}"
    assert str(b) == "Barcode(" + repr(b) + ")"
    assert repr(P.Barcode32(np.array([[INF, -INF], [np.nan, 1]]))) == "{[inf, -inf), [nan, 1)}"
    eleven = repr(P.Barcode64(np.column_stack([np.arange(11.0), np.arange(11.0) + 1])))
    assert eleven.count(",\n  ") == 1 and eleven.startswith("{[0, 1), [1, 2)")
    assert eleven.endswith("[9, 10),\n  [10, 11)}")
    twenty = repr(P.Barcode64(np.ones((20, 2))))
    assert twenty.count("\n") == 1 and twenty.endswith("[1, 1)}")


def test_barcode_buffer_shares_the_pairs():
    b = P.Barcode64(np.array([[0.0, 1.0], [2.0, 3.0]]))
    a = np.asarray(b)
    assert a.shape == (2, 2) and a.dtype == np.float64 and a.strides == (16, 8)
    a[1, 1] = 4.5
    assert repr(b) == "{[0, 1), [2, 4.5)}"
    assert np.asarray(P.Barcode32(a)).strides == (8, 4)


ISO_CASES = [
    # (self, other, atol, rtol, expected)
    ([[0, 1], [2, 3]], [[2, 3], [0, 1]], 0, 0, True),          # order does not matter
    ([[0, 1]], [[0, 1], [0, 1]], 1, 1, False),                  # pair counts differ
    ([[2, 10]], [[3, 10]], 0, 0.4, True),                       # 1 <= 0.4 * 3
    ([[3, 10]], [[2, 10]], 0, 0.4, False),                      # 1 > 0.4 * 2
    ([[0, INF]], [[0, "max"]], 1e-08, 1e-05, True),             # both infinite
    ([[0, INF]], [[0, "max"]], 0, 0, False),
    ([[0, 1e30]], [[0, INF]], 1e300, 1, False),                 # finite never matches infinite
    ([[0, np.nan]], [[0, np.nan]], 1e-08, 1e-05, False),       # NaN matches nothing
    ([[np.nan, 1]], [[np.nan, 1]], 0, 0, False),
    ([], [], 0, 0, True),
    ([[0, 1 + 1e-9]], [[0, 1]], 1e-08, 0, True),
]


@pytest.mark.parametrize("a, b, atol, rtol, expected", ISO_CASES)
@pytest.mark.parametrize("bits", BITS)
def test_is_isomorphic_to(bits, a, b, atol, rtol, expected):
    B = getattr(P, f"Barcode{bits}")
    big = np.finfo(DTYPE[bits]).max

    def make(rows):
        return B(np.array([[big if v == "max" else v for v in r] for r in rows],
                          dtype=np.float64).reshape(-1, 2))
    if bits == 32 and a == [[0, 1 + 1e-9]]:
        return  # not representable in float
    x = make(a)
    assert x.is_isomorphic_to(make(b), atol=atol, rtol=rtol) is expected
    if a == [[0, np.nan]]:
        assert not x.is_isomorphic_to(x)


def test_is_isomorphic_to_needs_the_same_class():
    with pytest.raises(TypeError):
        P.Barcode32(np.zeros((1, 2))).is_isomorphic_to(P.Barcode64(np.zeros((1, 2))))


@pytest.mark.parametrize("bits", BITS)
def test_barcode_tensor_elements_are_values(bits):
    B = getattr(P, f"Barcode{bits}")
    fill = B(np.array([[0.0, 1.0]]))
    t = getattr(P, f"Barcode{bits}Tensor")(qm.Shape([2, 3]), fill)
    assert t.shape == (2, 3) and t.strides == [3, 1] and t.offset == 0
    np.asarray(fill)[0, 1] = 9  # the tensor holds copies
    assert repr(t._get_element([1, 2])) == "{[0, 1)}"
    got = t._get_element([0, 0])
    np.asarray(got)[0, 0] = 5  # so does what it hands out
    assert repr(t._get_element([0, 0])) == "{[0, 1)}"
    c = t.copy()
    t._set_element([0, 1], B(np.ones((2, 2))))
    assert len(t._get_element([0, 1])) == 2 and len(c._get_element([0, 1])) == 1
    assert len(getattr(P, f"Barcode{bits}Tensor")(qm.Shape([1]))._get_element(0)) == 0
    with pytest.raises(IndexError):
        t._get_element([2, 0])


@pytest.mark.parametrize("bits", BITS)
def test_distance_matrix_tensor(bits):
    M = getattr(qm, f"DistanceMatrix_f{bits}")
    T = getattr(qm, f"DistanceMatrix{bits}Tensor")
    assert T(qm.Shape([2]))._get_element(1).size == 0
    fill = M.from_dense(np.array([[0, 1], [1, 0]], DTYPE[bits]))
    t = T(qm.Shape([2, 2]), fill)
    fill[0, 1] = 2  # elements share the fill's entries
    assert t._get_element([1, 1])[1, 0] == 2
    value = M.from_dense(np.array([[0, 3], [3, 0]], DTYPE[bits]))
    t._set_element([0, 1], value)
    value[0, 1] = 4  # a set element is a private copy
    assert t._get_element([0, 1])[0, 1] == 3
    c = t.copy()
    assert c.shape == (2, 2) and c._get_element([0, 1])[0, 1] == 3


# ------------------------------------------------------------ summaries

S = {bits: getattr(P, f"PersistenceBarcodeSummary{bits}") for bits in BITS}

WORKED = [
    # barcode, stable rank, Betti curve, accumulated persistence
    ([[0, 1], [0, 3], [1, INF]], [[0, 3], [1, 2], [3, 1]], [[0, 2], [1, 2], [3, 1]],
     [[0, 0], [0.5, 1], [1.5, 4]]),
    ([[2, 3], [1, 2], [0, 4]], [[0, 3], [1, 1], [4, 0]],
     [[0, 1], [1, 2], [2, 2], [3, 1], [4, 0]], [[0, 0], [1.5, 1], [2, 5], [2.5, 6]]),
    ([[0, 0], [0, 2], [1, 1]], [[0, 3], [0, 1], [2, 0]], [[0, 1], [1, 1], [2, 0]],
     [[0, 0], [1, 2]]),
    ([[0.5, 2], [1, 2.5]], [[0, 2], [1.5, 0]], [[0, 0], [0.5, 1], [1, 2], [2, 1], [2.5, 0]],
     [[0, 0], [1.25, 1.5], [1.75, 3]]),
    ([[0, INF], [0, "max"]], [[0, 2]], [[0, 2]], [[0, 0]]),
    ([], [[0, 0]], [[0, 0]], [[0, 0]]),
]


def barcode(bits, rows):
    big = np.finfo(DTYPE[bits]).max
    return getattr(P, f"Barcode{bits}")(
        np.array([[big if v == "max" else v for v in r] for r in rows],
                 dtype=np.float64).reshape(-1, 2))


@pytest.mark.parametrize("bits", BITS)
@pytest.mark.parametrize("bars, rank, betti, acc", WORKED)
def test_worked_summaries(bits, bars, rank, betti, acc):
    b = barcode(bits, bars)
    assert np.asarray(S[bits].barcode_to_stable_rank(b)).tolist() == rank
    assert np.asarray(S[bits].barcode_to_betti_curve(b)).tolist() == betti
    assert np.asarray(S[bits].barcode_to_accumulated_persistence(barcode=b)).tolist() == acc


def test_accumulated_persistence_max_death():
    b = barcode(64, [[0, 1], [0, 3], [1, INF]])
    acc = S[64].barcode_to_accumulated_persistence
    assert np.asarray(acc(b, 2.5)).tolist() == [[0, 0], [0.5, 1]]
    assert np.asarray(acc(b, 3)).tolist() == [[0, 0], [0.5, 1], [1.5, 4]]  # death == bound kept
    assert np.asarray(acc(b, max_death=0.5)).tolist() == [[0, 0]]


def dyadic_barcode(rng, n):
    births = rng.integers(0, 16, n) / 8
    deaths = births + rng.integers(0, 16, n) / 8
    deaths[rng.random(n) < 0.2] = INF
    return np.column_stack([births, deaths])


@pytest.mark.parametrize("bits", BITS)
def test_summaries_count_bars(bits):
    rng = np.random.default_rng(7)
    times = np.arange(0, 5, 1 / 16)
    for _ in range(20):
        bars = dyadic_barcode(rng, int(rng.integers(1, 30)))
        b, d = bars[:, 0], bars[:, 1]
        finite = np.isfinite(d)
        mid, length = (b + d) / 2, d - b
        bc = barcode(bits, bars)
        rank = S[bits].barcode_to_stable_rank(bc)
        betti = S[bits].barcode_to_betti_curve(bc)
        acc = S[bits].barcode_to_accumulated_persistence(bc)
        for t in times:
            assert rank(t) == np.sum(length > t)
            assert betti(t) == np.sum((b <= t) & (t < d))
            assert acc(t) == np.sum(length[finite & (mid <= t)])


@pytest.mark.parametrize("bits", BITS)
def test_summary_jobs(bits):
    rng = np.random.default_rng(11)
    shape = [3, 4]
    barcodes = getattr(P, f"Barcode{bits}Tensor")(qm.Shape(shape))
    for i in range(3):
        for j in range(4):
            barcodes._set_element([i, j], barcode(bits, dyadic_barcode(rng, i * 4 + j)))
    Pcfs = getattr(qm, f"Pcf{bits}Tensor")
    spawns = [
        (S[bits].spawn_barcode_to_stable_rank_task, S[bits].barcode_to_stable_rank,
         "Converting barcodes to stable rank functions"),
        (S[bits].spawn_barcode_to_betti_curve_task, S[bits].barcode_to_betti_curve,
         "Converting barcodes to Betti curves"),
        (lambda bs, out: S[bits].spawn_barcode_to_accumulated_persistence_task(
            barcodes=bs, out=out, max_death=1.5),
         lambda b: S[bits].barcode_to_accumulated_persistence(b, 1.5),
         "Converting barcodes to accumulated persistence functions"),
    ]
    for spawn, single, desc in spawns:
        out = Pcfs(qm.Shape([5]))
        job = spawn(barcodes, out)
        assert out.shape == (3, 4)
        assert job.work_total() == 12 and job.work_step_desc() == desc
        assert job.work_step_unit() == "barcode"
        finish(job)
        assert job.work_completed() == 12
        for i in range(3):
            for j in range(4):
                assert np.array_equal(np.asarray(out._get_element([i, j])),
                                      np.asarray(single(barcodes._get_element([i, j]))))

    out = Pcfs(qm.Shape([1]))
    job = S[bits].spawn_barcode_to_betti_curve_task(
        getattr(P, f"Barcode{bits}Tensor")(qm.Shape([2, 0])), out)
    assert job.wait_for(0) and job.work_total() == 0 and out.shape == (2, 0)
    zero_d = getattr(P, f"Barcode{bits}Tensor")(qm.Shape([]), barcode(bits, [[0, 1]]))
    job = S[bits].spawn_barcode_to_stable_rank_task(zero_d, out)
    finish(job)
    assert out.shape == () and job.work_completed() == 1
    assert np.asarray(out._get_element([])).tolist() == [[0, 1], [1, 0]]


def test_summary_job_stop_skips_barcodes_not_begun():
    rng = np.random.default_rng(5)
    bars = dyadic_barcode(rng, 20000)
    barcodes = P.Barcode64Tensor(qm.Shape([256]), P.Barcode64(bars))
    out = qm.Pcf64Tensor(qm.Shape([1]))
    job = S[64].spawn_barcode_to_betti_curve_task(barcodes, out)
    job.request_stop()
    finish(job)  # no failure
    assert job.work_completed() <= job.work_total() == 256
    full = np.asarray(S[64].barcode_to_betti_curve(P.Barcode64(bars)))
    done = [len(np.asarray(out._get_element([k]))) == len(full) for k in range(256)]
    assert sum(done) == job.work_completed() < 256
    assert all(np.asarray(out._get_element([k])).tolist() == [[0, 0]]
               for k in range(256) if not done[k])
