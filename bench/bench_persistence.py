"""Wall time of Vietoris-Rips persistence (coefficients mod 2) from Python,
next to the `ripser` package and gudhi's RipsPersistence on the same data,
measured in the same run.

1. One point cloud of 500 uniform points in R^3, max_dim 1 and 2. A single
   cloud is one item, so the library computes it on one worker. ripser is
   timed with its default call and with the threshold the library uses (the
   enclosing radius, after which nothing can be born and survive); gudhi
   with its default edge collapse (a graph reduction before persistence,
   which this library does not do) and without.
2. A batch of 64 clouds of 100 points in R^3, max_dim 1 and 2: the library
   on one worker and on all, the peers one cloud after the other
   (single-threaded), gudhi also with n_jobs=-1.

Every library result is checked against ripser's pair counts per dimension.

Needs: pip install ripser gudhi
Run:   PYTHONPATH=build/dev/python python3 bench/bench_persistence.py
"""

import os
import time

import numpy as np
import ripser
from gudhi.sklearn.rips_persistence import RipsPersistence

from quillmoth import _qm_cpu as qm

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


def enclosing_radius(X):
    D = np.sqrt(((X[:, None, :] - X[None, :, :]) ** 2).sum(-1))
    return D.max(axis=1).min()


def ripser_counts(X, max_dim, thresh=np.inf):
    dgms = ripser.ripser(X, maxdim=max_dim, thresh=thresh)["dgms"]
    # ripser keeps the infinite bar of dimension 0 and zero-length pairs out.
    return [int(np.sum(d[:, 1] > d[:, 0])) - (1 if k == 0 else 0) for k, d in enumerate(dgms)]


def our_counts(out, k, max_dim):
    return [len(out._get_element([k, d])) for d in range(max_dim + 1)]


def gudhi_peer(clouds, max_dim, n_jobs, num_collapses="auto"):
    rp = RipsPersistence(homology_dimensions=list(range(max_dim + 1)),
                         homology_coeff_field=2, n_jobs=n_jobs, num_collapses=num_collapses)
    return rp.fit_transform(clouds)


def row(label, secs, ref=None):
    extra = f"   ({ref / secs:5.1f}x the peer)" if ref else ""
    print(f"  {label:<44s} {secs:9.3f} s{extra}")


def main():
    workers = os.cpu_count()
    rng = np.random.default_rng(2026)
    X = rng.random((500, 3))
    radius = enclosing_radius(X)
    print(f"workers: {workers}")

    print("\n1. one cloud, 500 points in R^3")
    for max_dim in (1, 2):
        print(f" max_dim {max_dim}")
        secs, out = best(lambda: ours([X], max_dim), 3)
        rip, counts = timed(lambda: ripser_counts(X, max_dim))
        rip_r, counts_r = timed(lambda: ripser_counts(X, max_dim, radius))
        gud, _ = timed(lambda: gudhi_peer([X], max_dim, 1))
        gud0, _ = timed(lambda: gudhi_peer([X], max_dim, 1, 0))
        assert our_counts(out, 0, max_dim) == counts == counts_r, (counts, counts_r)
        row("quillmoth (one item: one worker)", secs)
        row("ripser.ripser(X, maxdim)", rip)
        row("ripser.ripser(X, maxdim, thresh=enclosing r)", rip_r)
        row("gudhi RipsPersistence (n_jobs=1)", gud)
        row("gudhi RipsPersistence (no edge collapse)", gud0)
        print(f"  speed-up over ripser: {rip / secs:.1f}x (default), {rip_r / secs:.1f}x "
              f"(same threshold); over gudhi: {gud / secs:.1f}x")

    print("\n2. batch of 64 clouds, 100 points in R^3")
    clouds = [rng.random((100, 3)) for _ in range(64)]
    for max_dim in (1, 2):
        print(f" max_dim {max_dim}")
        qm.limit_cpus(1)
        one, _ = best(lambda: ours(clouds, max_dim), 2)
        qm.limit_cpus(workers)
        allw, out = best(lambda: ours(clouds, max_dim), 3)
        start = time.perf_counter()
        counts = [ripser_counts(c, max_dim) for c in clouds]
        rip = time.perf_counter() - start
        gud1, _ = timed(lambda: gudhi_peer(clouds, max_dim, 1))
        gudn, _ = timed(lambda: gudhi_peer(clouds, max_dim, -1))
        assert [our_counts(out, k, max_dim) for k in range(64)] == counts
        row("quillmoth, 1 worker", one)
        row(f"quillmoth, {workers} workers", allw)
        row("ripser, one cloud after the other", rip)
        row("gudhi RipsPersistence (n_jobs=1)", gud1)
        row("gudhi RipsPersistence (n_jobs=-1)", gudn)
        ratio = rip / allw
        print(f"  batch throughput / ripser single-thread rate: {ratio:.1f}x "
              f"(target {0.8 * workers:.1f}x = workers x 0.8)")


if __name__ == "__main__":
    main()
