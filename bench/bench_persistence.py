"""Wall time of Vietoris-Rips persistence (coefficients mod 2) from Python,
next to gudhi, giotto-ph and the `ripser` package on the same data, measured
in the same run.

1. One point cloud of 500 and of 1,000 uniform points in R^3, max_dim 1 and
   2. The library on all workers (one item spreads its column building over
   the pool) and on one worker; gudhi's RipsPersistence with its default
   edge collapse (and, for 500 points, without); giotto-ph's ripser_parallel
   on all threads, without and with its edge collapse; for 500 points the
   `ripser` package with its default call, when installed. Each line gives
   the peer's time over ours (above 1: we are faster). Our barcodes are
   checked to equal gudhi's exactly.
2. A batch of 64 clouds of 100 points in R^3, max_dim 1 and 2: the library
   on one worker and on all, the peers one cloud after the other
   (single-threaded), gudhi also with n_jobs=-1. Every result is checked
   against gudhi's barcodes.

The machine may be shared: the load average is printed with the figures.

Needs: pip install gudhi giotto-ph   (bench-only peers; ripser optional)
Run:   PYTHONPATH=build/dev/python python3 bench/bench_persistence.py [--quick]
       (--quick: 500 points only)
"""

import os
import sys
import time

import numpy as np
from gph import ripser_parallel
from gudhi.sklearn.rips_persistence import RipsPersistence

from quillmoth import _qm_cpu as qm

try:
    import ripser
except ImportError:  # optional peer: its lines are left out
    ripser = None

P = qm.persistence


def cloud_tensor(clouds):
    t = qm.PointCloud64Tensor(qm.Shape([len(clouds)]))
    for k, c in enumerate(clouds):
        t._set_element([k], qm.ndarray_to_tensor_64(c))
    return t


def ours(clouds, max_dim):
    """Seconds from spawn to finish, and the barcodes."""
    t = cloud_tensor(clouds)
    out = P.Barcode64Tensor(qm.Shape([1]))
    start = time.perf_counter()
    job = P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(t, out, max_dim, True)
    while not job.wait_for(10):
        pass
    return time.perf_counter() - start, out


def best(fn, repeat):
    times, result = [], None
    for _ in range(repeat):
        secs, result = fn()
        times.append(secs)
    return min(times), result


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def best_timed(fn, repeat):
    return best(lambda: timed(fn), repeat)


def gudhi_peer(clouds, max_dim, n_jobs, num_collapses="auto"):
    rp = RipsPersistence(homology_dimensions=list(range(max_dim + 1)),
                         homology_coeff_field=2, n_jobs=n_jobs, num_collapses=num_collapses)
    return rp.fit_transform(clouds)


def giotto_peer(X, max_dim, threads, collapse):
    return ripser_parallel(X, maxdim=max_dim, n_threads=threads, collapse_edges=collapse)


def sorted_pairs(a):
    a = np.asarray(a, dtype=np.float64).reshape(-1, 2)
    a = a[np.isfinite(a[:, 1])]
    return a[np.lexsort((a[:, 1], a[:, 0]))]


def same_as_gudhi(out, gudhi_dgms, max_dim, k=0):
    for d in range(max_dim + 1):
        got = sorted_pairs(np.asarray(out._get_element([k, d])))
        want = sorted_pairs(gudhi_dgms[d])
        want = want[want[:, 1] > want[:, 0]]
        if not np.array_equal(got, want):
            return False
    return True


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def row(label, secs, ours_secs=None):
    extra = f"   peer / ours {secs / ours_secs:6.2f}" if ours_secs else ""
    print(f"  {label:<48s} {secs:9.3f} s{extra}")


def one_cloud(rng, n, workers):
    X = rng.random((n, 3))
    print(f"\n1. one cloud, {n} points in R^3   ({load()})")
    for max_dim in (1, 2):
        print(f" max_dim {max_dim}")
        qm.limit_cpus(workers)
        allw, out = best(lambda: ours([X], max_dim), 3)
        qm.limit_cpus(1)
        one, _ = best(lambda: ours([X], max_dim), 3)
        qm.limit_cpus(workers)
        gud, dgms = best_timed(lambda: gudhi_peer([X], max_dim, 1)[0], 2)
        assert same_as_gudhi(out, dgms, max_dim), "barcodes differ from gudhi's"
        row(f"quillmoth, {workers} workers", allw)
        row("quillmoth, 1 worker", one)
        row("gudhi RipsPersistence (edge collapse)", gud, allw)
        if n <= 500:
            gud0, _ = timed(lambda: gudhi_peer([X], max_dim, 1, 0))
            row("gudhi RipsPersistence (no edge collapse)", gud0, allw)
        gph, _ = best_timed(lambda: giotto_peer(X, max_dim, workers, False), 2)
        gphc, _ = best_timed(lambda: giotto_peer(X, max_dim, workers, True), 2)
        row(f"giotto-ph ripser_parallel, {workers} threads", gph, allw)
        row(f"giotto-ph ripser_parallel, {workers} threads, collapse", gphc, allw)
        if n <= 500 and ripser:
            rip, _ = timed(lambda: ripser.ripser(X, maxdim=max_dim))
            row("ripser.ripser(X, maxdim)", rip, allw)
        print(f"  targets (>= 1.0): gudhi {gud / allw:.2f}, giotto-ph "
              f"{min(gph, gphc) / allw:.2f} (its faster setting)   ({load()})")


def batch(rng, workers):
    print(f"\n2. batch of 64 clouds, 100 points in R^3   ({load()})")
    clouds = [rng.random((100, 3)) for _ in range(64)]
    for max_dim in (1, 2):
        print(f" max_dim {max_dim}")
        qm.limit_cpus(1)
        one, _ = best(lambda: ours(clouds, max_dim), 2)
        qm.limit_cpus(workers)
        allw, out = best(lambda: ours(clouds, max_dim), 3)
        gud1, dgms = timed(lambda: gudhi_peer(clouds, max_dim, 1))
        gudn, _ = timed(lambda: gudhi_peer(clouds, max_dim, -1))
        assert all(same_as_gudhi(out, dgms[k], max_dim, k) for k in range(64))
        row("quillmoth, 1 worker", one)
        row(f"quillmoth, {workers} workers", allw)
        if ripser:
            rip, _ = timed(lambda: [ripser.ripser(c, maxdim=max_dim) for c in clouds])
            row("ripser, one cloud after the other", rip, allw)
        row("gudhi RipsPersistence (n_jobs=1)", gud1, allw)
        row("gudhi RipsPersistence (n_jobs=-1)", gudn, allw)


def main():
    workers = os.cpu_count()
    rng = np.random.default_rng(2026)
    print(f"workers: {workers}")
    for n in (500,) if "--quick" in sys.argv else (500, 1000):
        one_cloud(rng, n, workers)
    batch(rng, workers)


if __name__ == "__main__":
    main()
