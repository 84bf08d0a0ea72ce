"""Distance and kernel matrices of Pcfs that all share one time grid.

Such collections are summed over the grid without the rectangle walk; the
results must match scipy and equal the single-pair distances exactly.
"""

import numpy as np
import pytest
from scipy.spatial.distance import cdist, pdist, squareform

from quillmoth import _qm_cpu as qm

# (bits, dtype, relative tolerance against scipy in float64)
KINDS = [(32, np.float32, 1e-4), (64, np.float64, 1e-12)]


@pytest.fixture(params=KINDS, ids=["f32", "f64"])
def kind(request):
    return request.param


def tensor_of(bits, pcfs):
    t = getattr(qm, f"Pcf{bits}Tensor")(qm.Shape([len(pcfs)]))
    for i, f in enumerate(pcfs):
        t._set_element([i], f)
    return t


def grid_sample(bits, n, m, seed, last=None, nudge=None):
    """n Pcfs on one grid of m pieces (last value `last[i]` or 0); with
    nudge=(i, k), Pcf i gets time k moved up by one unit in the last place."""
    rng = np.random.default_rng(seed)
    dtype = np.float32 if bits == 32 else np.float64
    widths = (rng.random(m) + 0.25).astype(dtype)
    times = np.concatenate([[0.0], np.cumsum(widths, dtype=dtype)]).astype(dtype)
    X = rng.normal(size=(n, m)).astype(dtype)
    tail = np.zeros(n, dtype) if last is None else np.asarray(last, dtype)
    Pcf = getattr(qm, f"Pcf_f{bits}_f{bits}")
    points = [np.column_stack([times, np.append(x, t)]).astype(dtype) for x, t in zip(X, tail)]
    if nudge is not None:
        i, k = nudge
        points[i][k, 0] = np.nextafter(points[i][k, 0], dtype(np.inf))
    pcfs = [Pcf(pts) for pts in points]
    # The widths the library sees: differences of the rounded times.
    w = np.diff(times).astype(np.float64)
    return pcfs, X.astype(np.float64), w


def finish(job):
    assert job.wait_for(60000)


def test_matrices_match_scipy(kind):
    bits, dtype, rtol = kind
    Distance = getattr(qm, f"Distance_f{bits}_f{bits}")
    InnerProduct = getattr(qm, f"InnerProduct_f{bits}_f{bits}")
    n, m = 75, 130  # more Pcfs than one panel, more points than one tile
    pcfs, X, w = grid_sample(bits, n, m, seed=7)
    t = tensor_of(bits, pcfs)

    job, d = Distance.pdist_l1(t)
    finish(job)
    assert job.work_completed() == job.work_total() == n * (n - 1) // 2
    np.testing.assert_allclose(d.to_dense(), squareform(pdist(X * w, "cityblock")), rtol=rtol)

    job, d = Distance.pdist_lp(t, 2.5)
    finish(job)
    np.testing.assert_allclose(d.to_dense(), squareform(pdist(X, "minkowski", p=2.5, w=w)), rtol=rtol)

    job, k = InnerProduct.l2(t)
    finish(job)
    assert job.work_completed() == job.work_total() == n * (n + 1) // 2
    np.testing.assert_allclose(k.to_dense(), (X * w) @ X.T, rtol=rtol, atol=rtol * 10)

    job, c = Distance.cdist_l1(tensor_of(bits, pcfs[:30]), tensor_of(bits, pcfs[30:]))
    finish(job)
    assert job.work_completed() == 30 * (n - 30)
    np.testing.assert_allclose(np.asarray(c), cdist(X[:30] * w, X[30:] * w, "cityblock"), rtol=rtol)


@pytest.mark.parametrize("nudge", [False, True], ids=["shared", "one_time_differs"])
def test_matrices_equal_single_pair_distances(kind, nudge):
    bits, dtype, _ = kind
    Distance = getattr(qm, f"Distance_f{bits}_f{bits}")
    n = 40
    # Every third Pcf keeps a non-zero value up to the end of time: its
    # distance to the others is infinite, among themselves finite or NaN.
    last = [0.0 if i % 3 else 1.5 + (i % 2) for i in range(n)]
    pcfs, _, _ = grid_sample(bits, n, 70, seed=8, last=last, nudge=(5, 3) if nudge else None)
    t = tensor_of(bits, pcfs)
    for p in (None, 2.0, 0.75):
        if p is None:
            job, d = Distance.pdist_l1(t)
            pair = Distance.lp_distance_l1
        else:
            job, d = Distance.pdist_lp(t, p)
            pair = lambda f, g, p=p: Distance.lp_distance_lp(f, g, p)
        finish(job)
        dense = d.to_dense()
        expected = np.zeros((n, n), dtype)
        for i in range(n):
            for j in range(i + 1, n):
                expected[i, j] = expected[j, i] = pair(pcfs[i], pcfs[j])
        assert np.isinf(expected).any()
        np.testing.assert_array_equal(dense, expected)
