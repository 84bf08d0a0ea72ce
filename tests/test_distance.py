import math
import os

import numpy as np
import pytest
from scipy.spatial.distance import cdist, pdist, squareform

from quillmoth import _qm_cpu as qm

# (bits, dtype, relative tolerance against scipy in float64)
KINDS = [(32, np.float32, 2e-5), (64, np.float64, 1e-12)]


@pytest.fixture(params=KINDS, ids=["f32", "f64"])
def kind(request):
    return request.param


def classes(bits):
    s = f"_f{bits}_f{bits}"
    return (
        getattr(qm, "Distance" + s),
        getattr(qm, "InnerProduct" + s),
        getattr(qm, "Pcf" + s),
        getattr(qm, f"Pcf{bits}Tensor"),
    )


def grid_pcf(bits, times, values):
    """Pcf with values[k] on [times[k], times[k+1]) and 0 after the last time."""
    _, _, Pcf, _ = classes(bits)
    dtype = np.float32 if bits == 32 else np.float64
    pts = np.column_stack([times, np.append(values, 0.0)]).astype(dtype)
    return Pcf(pts)


def pcf_tensor(bits, pcfs, shape):
    _, _, _, Tensor = classes(bits)
    t = Tensor(qm.Shape(list(shape)))
    for idx, f in zip(np.ndindex(*shape), pcfs):
        t._set_element(list(idx), f)
    return t


def sample(bits, n, m, seed):
    """n Pcfs on one grid of m pieces; returns (pcfs, values, widths)."""
    rng = np.random.default_rng(seed)
    dtype = np.float32 if bits == 32 else np.float64
    # Dyadic values and widths keep every float32 sum exact enough to compare.
    widths = rng.integers(1, 5, size=m).astype(dtype) / 2
    times = np.concatenate([[0.0], np.cumsum(widths)])
    values = (rng.integers(-16, 17, size=(n, m)) / 8).astype(dtype)
    return [grid_pcf(bits, times, v) for v in values], values.astype(np.float64), widths.astype(np.float64)


def finish(job, timeout_ms=60000):
    assert job.wait_for(timeout_ms)


def test_pdist_and_kernel_match_scipy(kind):
    bits, dtype, rtol = kind
    Distance, InnerProduct, _, _ = classes(bits)
    n, m = 17, 12
    pcfs, X, w = sample(bits, n, m, seed=1)
    t = pcf_tensor(bits, pcfs, (n,))

    job, d1 = Distance.pdist_l1(t)
    finish(job)
    assert type(job).__name__ == "StoppableTask_void"
    assert type(d1).__name__ == f"DistanceMatrix_f{bits}"
    assert job.work_total() == job.work_completed() == n * (n - 1) // 2
    assert (job.work_step(), job.work_step_desc(), job.work_step_unit()) == (
        1, "Computing distance matrix.", "integral")
    dense = d1.to_dense()
    assert dense.dtype == dtype
    np.testing.assert_allclose(dense, squareform(pdist(X * w, "cityblock")), rtol=rtol)

    for p in (2.0, 3.5):
        job, dp = Distance.pdist_lp(t, p)
        finish(job)
        expected = squareform(pdist(X, "minkowski", p=p, w=w))
        np.testing.assert_allclose(dp.to_dense(), expected, rtol=rtol * 10)

    job, k = InnerProduct.l2(t)
    finish(job)
    assert type(k).__name__ == f"SymmetricMatrix_f{bits}"
    assert job.work_total() == job.work_completed() == n * (n + 1) // 2
    assert job.work_step_desc() == "Computing kernel matrix."
    gram = (X * w) @ X.T
    np.testing.assert_allclose(k.to_dense(), gram, rtol=rtol, atol=1e-12)
    # The buffer is the packed lower triangle in numpy's tril order.
    np.testing.assert_allclose(np.asarray(k), gram[np.tril_indices(n)], rtol=rtol, atol=1e-12)


def test_cdist_matches_scipy_and_joins_shapes(kind):
    bits, dtype, rtol = kind
    Distance, _, _, _ = classes(bits)
    pcfs, X, w = sample(bits, 10, 8, seed=2)
    x = pcf_tensor(bits, pcfs[:6], (2, 3))
    y = pcf_tensor(bits, pcfs[6:], (4,))
    job, r = Distance.cdist_l1(x, y)
    finish(job)
    assert type(r).__name__ == f"Float{bits}Tensor"
    assert job.work_total() == job.work_completed() == 24
    assert job.work_step_desc() == "Computing cross-distances."
    out = np.asarray(r)
    assert out.shape == (2, 3, 4) and out.dtype == dtype
    np.testing.assert_allclose(out.reshape(6, 4), cdist(X[:6] * w, X[6:] * w, "cityblock"), rtol=rtol)

    job, r = Distance.cdist_lp(y, x, 2.0)
    finish(job)
    out = np.asarray(r)
    assert out.shape == (4, 2, 3)
    np.testing.assert_allclose(out.reshape(4, 6), cdist(X[6:], X[:6], "minkowski", p=2.0, w=w), rtol=rtol * 10)


def test_cross_job_keeps_its_own_copies():
    Distance, _, _, _ = classes(64)
    pcfs, X, w = sample(64, 300, 50, seed=3)
    x = pcf_tensor(64, pcfs, (300,))
    job, r = Distance.cdist_l1(x, x)
    zero = grid_pcf(64, [0.0, 1.0], [0.0])
    for i in range(300):  # overwrite the inputs while the job runs
        x._set_element([i], zero)
    finish(job)
    np.testing.assert_allclose(np.asarray(r), cdist(X * w, X * w, "cityblock"), rtol=1e-12)


def test_first_axis_of_higher_ranks(kind):
    bits, _, _ = kind
    Distance, InnerProduct, _, _ = classes(bits)
    pcfs, X, w = sample(bits, 6, 5, seed=4)
    wide = pcf_tensor(bits, pcfs, (3, 2))  # elements (k, 0) are pcfs 0, 2, 4
    job, d = Distance.pdist_l1(wide)
    finish(job)
    np.testing.assert_allclose(d.to_dense(), squareform(pdist(X[::2] * w, "cityblock")), rtol=1e-5)
    job, k = InnerProduct.l2(wide)
    finish(job)
    assert k.size == 3


@pytest.mark.parametrize("shape", [(), (3, 0), (2, 1, 0)])
def test_pairwise_refuses_tensors_without_first_axis_elements(kind, shape):
    bits, _, _ = kind
    Distance, InnerProduct, _, Tensor = classes(bits)
    t = Tensor(qm.Shape(list(shape)))
    for call in (Distance.pdist_l1, lambda t: Distance.pdist_lp(t, 2.0), InnerProduct.l2):
        with pytest.raises(ValueError):
            call(t)


@pytest.mark.parametrize("shape", [(0,), (0, 3)])
def test_empty_inputs_give_finished_jobs(kind, shape, capfd):
    bits, _, _ = kind
    Distance, InnerProduct, _, Tensor = classes(bits)
    t = Tensor(qm.Shape(list(shape)))
    qm.set_device_verbose(True)
    try:
        for job, result in (Distance.pdist_l1(t), Distance.pdist_lp(t, 2.0), InnerProduct.l2(t)):
            assert job.wait_for(0)
            assert result.size == 0
            # The empty job never began a step.
            assert (job.work_step(), job.work_total(), job.work_step_desc()) == (0, 0, "")
        job, r = Distance.cdist_l1(t, Tensor(qm.Shape([2])))
        assert job.wait_for(0)
        assert (job.work_step(), job.work_total(), job.work_step_desc()) == (0, 0, "")
        assert np.asarray(r).shape == shape + (2,)
    finally:
        qm.set_device_verbose(False)
    assert capfd.readouterr().out == ""


def test_single_pcf_and_zero_dimensional_cross(kind):
    bits, _, _ = kind
    Distance, InnerProduct, _, Tensor = classes(bits)
    f = grid_pcf(bits, [0.0, 2.0], [3.0])
    g = grid_pcf(bits, [0.0, 1.0], [1.0])
    one = pcf_tensor(bits, [f], (1,))
    job, d = Distance.pdist_l1(one)
    finish(job)
    assert (d.size, job.work_total(), job.work_completed()) == (1, 0, 0)
    job, k = InnerProduct.l2(one)
    finish(job)
    assert k[0, 0] == 18.0
    # A 0-d tensor holds one Pcf in cross distances.
    job, r = Distance.cdist_l1(pcf_tensor(bits, [f], ()), pcf_tensor(bits, [g], ()))
    finish(job)
    out = np.asarray(r)
    assert out.shape == () and out[()] == Distance.lp_distance_l1(f, g) == 5.0


def test_single_pair_distances(kind):
    bits, _, _ = kind
    Distance, _, _, _ = classes(bits)
    f = grid_pcf(bits, [0.0, 1.0, 3.0, 4.0], [3.0, -1.0, 2.0])
    g = grid_pcf(bits, [0.0, 2.0], [1.0])
    assert Distance.lp_distance_l1(f, g) == 2 + 2 + 1 + 2
    assert Distance.lp_distance_lp(f, g, 1.0) == Distance.lp_distance_l1(f, g)
    assert Distance.lp_distance_lp(f, g, 2) == pytest.approx(math.sqrt(4 + 4 + 1 + 4), rel=1e-6)
    assert Distance.lp_distance_l1(f, f) == 0.0
    other = 64 if bits == 32 else 32
    with pytest.raises(TypeError):
        Distance.lp_distance_l1(f, grid_pcf(other, [0.0, 1.0], [1.0]))


def test_wrong_tensor_type_and_no_instances():
    t64 = qm.Pcf64Tensor(qm.Shape([2]))
    with pytest.raises(TypeError):
        qm.Distance_f32_f32.pdist_l1(t64)
    with pytest.raises(TypeError):
        qm.InnerProduct_f32_f32.l2(t64)
    with pytest.raises(TypeError):
        qm.Distance_f64_f64()


def test_verbose_lines(capfd):
    t = qm.Pcf64Tensor(qm.Shape([2]))
    qm.set_device_verbose(True)
    qm.set_cuda_threshold(0)  # nothing reads it in this build
    try:
        jobs = [Distance_call(t) for Distance_call in (
            qm.Distance_f64_f64.pdist_l1,
            lambda t: qm.Distance_f64_f64.pdist_lp(t, 2.0),
            qm.InnerProduct_f64_f64.l2,
            lambda t: qm.Distance_f64_f64.cdist_l1(t, t),
        )]
    finally:
        qm.set_device_verbose(False)
        qm.set_cuda_threshold(500)
    for job, _ in jobs:
        finish(job)
    assert capfd.readouterr().out == (
        "Integral computation on CPU(s)\nIntegral computation on CPU(s)\nKernel computation on CPU(s)\n")


def big_sample(n=400, m=400):
    """A job long enough to stop: the last time of one Pcf moves up by one
    unit in the last place, so the Pcfs no longer share one grid and the
    jobs take the rectangle walk, not the much faster shared-grid sums."""
    pcfs, X, w = sample(64, n, m, seed=5)
    times = np.concatenate([[0.0], np.cumsum(w)])
    times[-1] = np.nextafter(times[-1], np.inf)
    pcfs[0] = grid_pcf(64, times, X[0])
    return pcf_tensor(64, pcfs, (n,)), X, w


@pytest.mark.parametrize("road", ["walk", "shared grid"])
@pytest.mark.parametrize("which", ["pdist", "l2"])
def test_stop_mid_run_keeps_whole_rows(which, road):
    """A stopped job holds whole rows, each entry exactly as a full run gives
    it, and zeros elsewhere. The walk computes rows of the packed lower
    triangle (Pcf i against the Pcfs before it), the shared grid rows of the
    upper one (Pcf i against the Pcfs after it)."""
    # Long enough that a busy machine cannot finish it before the stop.
    if road == "walk":
        t, X, _ = big_sample(n=1200)
    else:
        pcfs, X, _ = sample(64, 1200, 400, seed=5)
        t = pcf_tensor(64, pcfs, (len(pcfs),))
    n = X.shape[0]
    start = qm.Distance_f64_f64.pdist_l1 if which == "pdist" else qm.InnerProduct_f64_f64.l2
    first = 1 if which == "pdist" else 0  # a kernel row includes the diagonal
    job, full = start(t)
    finish(job)
    full = full.to_dense()
    qm.limit_cpus(2)
    try:
        job, res = start(t)
        while job.work_completed() == 0:
            pass
        job.request_stop()
        finish(job)
    finally:
        qm.limit_cpus(os.cpu_count())
    dense = res.to_dense()
    done = 0
    for i in range(n):
        cols = np.arange(0, i + 1 - first) if road == "walk" else np.arange(i + first, n)
        row, exp = dense[i, cols], full[i, cols]
        if np.any(row != 0):
            np.testing.assert_array_equal(row, exp)
            done += len(cols)
        else:
            assert np.all(row == 0)
    assert 0 < job.work_completed() < job.work_total() == n * (n - 1 + 2 * (1 - first)) // 2
    # Every row counted is a row stored (rows of only zeros count as skipped).
    assert done <= job.work_completed()
    if which == "l2":
        # The packed buffer is the same storage: zeros where no row was written.
        np.testing.assert_array_equal(np.asarray(res), dense[np.tril_indices(n)])


def test_dropping_a_running_job_is_safe():
    t, X, w = big_sample()
    job, res = qm.Distance_f64_f64.pdist_l1(t)
    job2, res2 = qm.Distance_f64_f64.cdist_l1(t, t)
    del job, job2  # stops and joins; the results stay usable
    assert res.size == X.shape[0]
    assert np.asarray(res2).shape == (X.shape[0], X.shape[0])


def test_cuda_build_without_device_runs_on_cpu():
    import importlib.util
    import subprocess
    import sys

    if importlib.util.find_spec("quillmoth._qm_cuda13") is None:
        pytest.skip("no CUDA build")
    code = """
import numpy as np
from quillmoth import _qm_cuda13 as qm
t = qm.Pcf64Tensor(qm.Shape([3]))
t._set_element([1], qm.Pcf_f64_f64(np.array([[0.0, 1.0], [2.0, 0.0]])))
qm.set_device_verbose(True)
qm.set_cuda_threshold(0)
job, d = qm.Distance_f64_f64.pdist_l1(t)
assert job.wait_for(10000)
job, k = qm.InnerProduct_f64_f64.l2(t)
assert job.wait_for(10000)
job, c = qm.Distance_f64_f64.cdist_l1(t, t)
assert job.wait_for(10000)
print(d[1, 0], k[1, 1], np.asarray(c)[1, 2])
"""
    out = subprocess.run([sys.executable, "-u", "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout == (
        "Integral computation on CPU(s)\nKernel computation on CPU(s)\n2.0 2.0 2.0\n")
