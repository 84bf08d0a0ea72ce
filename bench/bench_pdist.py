"""Wall time of the pairwise L1 distance matrix from Python.

1. n = 2000 random Pcfs of 100 breakpoints (float64), on 1 worker and on all.
2. n = 1000 Pcfs on one shared grid of 1000 breakpoints: scipy's
   pdist(X * widths, 'cityblock') against the library on the same Pcfs.

Run: PYTHONPATH=build/dev/python python3 bench/bench_pdist.py
"""

import os
import time

import numpy as np
from scipy.spatial.distance import pdist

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


def timed_pdist(t):
    start = time.perf_counter()
    job, d = qm.Distance_f64_f64.pdist_l1(t)
    while not job.wait_for(100):
        pass
    return time.perf_counter() - start, d


def main():
    rng = np.random.default_rng(0)
    workers = os.cpu_count()

    n, m = 2000, 100
    t = pcf_tensor(random_pcfs(n, m, rng))
    pairs = n * (n - 1) / 2
    for w in (1, workers):
        qm.limit_cpus(w)
        secs, _ = timed_pdist(t)
        print(f"random Pcfs n={n} breakpoints={m} workers={w}: {secs:.3f} s, {pairs / secs:.3g} pairs/s")

    n, m = 1000, 1000
    widths = rng.random(m - 1) + 0.5
    times = np.concatenate([[0.0], np.cumsum(widths)])
    X = rng.random((n, m - 1))
    t = pcf_tensor([np.column_stack([times, np.append(x, 0.0)]) for x in X])
    start = time.perf_counter()
    ref = pdist(X * widths, "cityblock")
    scipy_secs = time.perf_counter() - start
    pairs = n * (n - 1) / 2
    print(f"shared grid n={n} breakpoints={m}: scipy {scipy_secs:.3f} s ({pairs / scipy_secs:.3g} pairs/s)")
    for w in (1, workers):
        qm.limit_cpus(w)
        secs, d = timed_pdist(t)
        err = np.max(np.abs(d.to_dense()[np.triu_indices(n, 1)] - ref) / ref)
        print(f"  quillmoth workers={w}: {secs:.3f} s ({pairs / secs:.3g} pairs/s), max rel. diff {err:.1e}")


if __name__ == "__main__":
    main()
