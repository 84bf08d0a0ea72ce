"""One call of every kind that runs on the pool, for the fork tests: a
process computes `every_call(qm)` before it forks and the child computes it
again; the two must be equal. Each entry is a number, a list or a numpy
array, so that the results compare with `same`."""

import ctypes
import io

import numpy as np


def _pcfs(qm, n, points, seed):
    rng = np.random.default_rng(seed)
    t = qm.Pcf64Tensor(qm.Shape([n]))
    for i in range(n):
        times = np.concatenate([[0.0], np.cumsum(rng.random(points - 1) + 0.01)])
        values = np.append(rng.random(points - 1), 0.0)
        t._set_element([i], qm.Pcf_f64_f64(np.column_stack([times, values])))
    return t


def _finish(job):
    while not job.wait_for(100):
        pass


def _rows(pcf):
    return np.asarray(pcf).copy()


def _tensor_rows(t):
    return [_rows(t._get_element(list(np.unravel_index(k, t.shape)))) for k in range(int(np.prod(t.shape)))]


def every_call(qm, native_lib_path):
    """Name -> result of each call."""
    P = qm.persistence
    out = {}
    big = _pcfs(qm, 600, 20, 1)      # 600 Pcfs x 10 times: over the evaluation threshold
    small = _pcfs(qm, 3, 5, 2)
    out["eval above threshold"] = big(np.linspace(0, 5, 10))
    out["eval below threshold"] = small(np.linspace(0, 5, 2))
    out["mean"] = _rows(qm.Reductions_f64_f64.mean(big, 0)._get_element([0]))
    out["max_time"] = np.asarray(qm.Reductions_f64_f64.max_time(big, 0)).copy()
    pcf_list = [big._get_element([k]) for k in range(200)]
    out["average"] = _rows(qm.Backend_f64_f64.average(pcf_list))
    native = ctypes.CDLL(native_lib_path)
    diff = ctypes.cast(native.qm_test_diff_f64, ctypes.c_void_p).value
    out["parallel_reduce native"] = _rows(qm.Backend_f64_f64.parallel_reduce(pcf_list, diff))
    out["lpnorm_l1"] = np.asarray(qm.Norms_f64_f64.lpnorm_l1(big)[1]).copy()

    D = qm.Distance_f64_f64
    sub = big[[qm.slice_range(0, 150, 1)]]
    for name, call in [("pdist_l1", lambda: D.pdist_l1(sub)),
                       ("pdist_lp", lambda: D.pdist_lp(sub, 3.0)),
                       ("l2", lambda: qm.InnerProduct_f64_f64.l2(sub))]:
        job, matrix = call()
        _finish(job)
        out[name] = matrix.to_dense()
    for name, call in [("cdist_l1", lambda: D.cdist_l1(small, sub)),
                       ("cdist_lp", lambda: D.cdist_lp(small, sub, 2.0))]:
        job, cross = call()
        _finish(job)
        out[name] = np.asarray(cross).copy()

    rng = np.random.default_rng(3)
    clouds = qm.PointCloud64Tensor(qm.Shape([6]))
    for k in range(6):
        clouds._set_element([k], qm.ndarray_to_tensor_64(rng.random((60, 3))))
    bars = P.Barcode64Tensor(qm.Shape([1]))
    _finish(P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(clouds, bars, 1, False))
    out["ripser cloud"] = [np.asarray(b).copy() for b in _tensor_bars(bars)]
    mats = qm.DistanceMatrix64Tensor(qm.Shape([2]))
    for k in range(2):
        pts = rng.random((40, 2))
        dense = np.sqrt(((pts[:, None, :] - pts[None, :, :]) ** 2).sum(-1))
        mats._set_element([k], qm.DistanceMatrix_f64.from_dense(dense))
    dbars = P.Barcode64Tensor(qm.Shape([1]))
    _finish(P.PersistenceRipser64.spawn_ripser_distmat_task(mats, dbars, 1, False))
    out["ripser distmat"] = [np.asarray(b).copy() for b in _tensor_bars(dbars)]
    S = P.PersistenceBarcodeSummary64
    for name in ("stable_rank", "betti_curve", "accumulated_persistence"):
        summary = qm.Pcf64Tensor(qm.Shape([1]))
        _finish(getattr(S, f"spawn_barcode_to_{name}_task")(bars, summary))
        out[name] = _tensor_rows(summary)

    points = qm.PointCloud64Tensor(qm.Shape([4]))
    qm.point_process.Poisson64.sample_poisson(points, dim=2, rate=50.0, lo=[0, 0], hi=[1, 1],
                                              generator=qm.RandomGenerator(5))
    out["sample_poisson"] = [np.asarray(points._get_element([k])).copy() for k in range(4)]

    buf = io.BytesIO()
    qm.IoOps.save_pcf64_tensor(small, buf)
    buf.seek(0)
    out["save and load"] = _tensor_rows(qm.IoOps.load_tensor_from_file(buf))
    return out


def _tensor_bars(bars):
    return [bars._get_element(list(np.unravel_index(k, bars.shape))) for k in range(int(np.prod(bars.shape)))]


def same(a, b):
    """True when two results of every_call are equal, NaN for NaN."""
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return np.array_equal(np.asarray(a), np.asarray(b), equal_nan=True)


def differences(a, b):
    return [k for k in a if not same(a[k], b.get(k))]
