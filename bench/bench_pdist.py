"""Wall time of the pairwise matrices from Python.

1. n = 2000 random Pcfs of 100 breakpoints (float64), L1 distances on 1
   worker and on all.
2. n = 1000 Pcfs on one shared grid of 1000 breakpoints, against scipy on
   the same data: pdist(X * widths, 'cityblock') for the L1 distances,
   pdist(X, 'minkowski', p, w=widths) for the Lp distances, (X * widths) @ X.T
   for the L2 kernel, and cdist(A * widths, B * widths, 'cityblock') for the
   cross distances of two halves. Library times are the best of three runs
   for the short jobs.

Run: PYTHONPATH=build/dev/python python3 bench/bench_pdist.py
"""

import os
import time

import numpy as np
from scipy.spatial.distance import cdist, pdist

from quillmoth import _qm_cpu as qm


def pcf_tensor(point_arrays):
    t = qm.Pcf64Tensor(qm.Shape([len(point_arrays)]))
    for i, pts in enumerate(point_arrays):
        t._set_element([i], qm.Pcf_f64_f64(pts))
    return t


def random_pcfs(n, m, rng):
    out = []
    for _ in range(n):
        times = np.concatenate([[0.0], np.cumsum(rng.random(m - 1))])
        values = np.append(rng.random(m - 1), 0.0)
        out.append(np.column_stack([times, values]))
    return out


def timed(start_job):
    start = time.perf_counter()
    job, result = start_job()
    while not job.wait_for(100):
        pass
    return time.perf_counter() - start, result


def best_of_3(start_job):
    """Best wall time of up to three runs (one when a run takes over a
    second): a busy machine slows single runs of short jobs."""
    secs, result = timed(start_job)
    if secs < 1.0:
        secs = min(secs, *(timed(start_job)[0] for _ in range(2)))
    return secs, result


def timed_numpy(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def main():
    rng = np.random.default_rng(0)
    workers = os.cpu_count()
    D = qm.Distance_f64_f64

    n, m = 2000, 100
    t = pcf_tensor(random_pcfs(n, m, rng))
    pairs = n * (n - 1) / 2
    for w in (1, workers):
        qm.limit_cpus(w)
        secs, _ = timed(lambda: D.pdist_l1(t))
        print(f"random Pcfs n={n} breakpoints={m} workers={w}: {secs:.3f} s, {pairs / secs:.3g} pairs/s")

    n, m = 1000, 1000
    widths = rng.random(m - 1) + 0.5
    times = np.concatenate([[0.0], np.cumsum(widths)])
    X = rng.random((n, m - 1))
    t = pcf_tensor([np.column_stack([times, np.append(x, 0.0)]) for x in X])
    half = n // 2
    a = pcf_tensor([np.column_stack([times, np.append(x, 0.0)]) for x in X[:half]])
    b = pcf_tensor([np.column_stack([times, np.append(x, 0.0)]) for x in X[half:]])
    iu = np.triu_indices(n, 1)
    il = np.tril_indices(n)
    # (name, scipy/numpy reference, library job, library result -> reference layout)
    lines = [
        ("L1 pdist", lambda: pdist(X * widths, "cityblock"), lambda: D.pdist_l1(t),
         lambda d: d.to_dense()[iu]),
        ("Lp pdist p=2.5", lambda: pdist(X, "minkowski", p=2.5, w=widths),
         lambda: D.pdist_lp(t, 2.5), lambda d: d.to_dense()[iu]),
        ("L2 kernel", lambda: ((X * widths) @ X.T)[il], lambda: qm.InnerProduct_f64_f64.l2(t),
         lambda k: np.asarray(k)),
        (f"L1 cdist {half}x{n - half}", lambda: cdist(X[:half] * widths, X[half:] * widths, "cityblock"),
         lambda: D.cdist_l1(a, b), lambda r: np.asarray(r)),
    ]
    print(f"shared grid n={n} breakpoints={m}:")
    for name, reference, job, layout in lines:
        ref_secs, ref = timed_numpy(reference)
        print(f"  {name}: scipy/numpy {ref_secs:.3f} s")
        for w in (1, workers):
            qm.limit_cpus(w)
            secs, res = best_of_3(job)
            err = np.max(np.abs(layout(res) - ref) / np.abs(ref))
            print(f"    quillmoth workers={w}: {secs:.3f} s ({ref_secs / secs:.1f}x scipy/numpy), "
                  f"max rel. diff {err:.1e}")


if __name__ == "__main__":
    main()
