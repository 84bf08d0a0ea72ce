"""Wall time of the pairwise matrices from Python, each figure beside a peer
measured in the same run, interleaved, best of several runs.

1. Random breakpoints, L1 distances (pdist_l1), n Pcfs of m breakpoints on
   1 worker and on all, against a numba peer: the same merge, 4 independent
   merges advanced per loop, rows in parallel with prange. Short Pcfs
   (m = 10) too, where storing the results weighs most (target: at least
   1.5x the peer on all workers).
2. One pair of long Pcfs (lp_distance_l1), against the numba merge of one
   pair, in rectangles per second.
3. Pcfs on one shared grid, against scipy/numpy on the same data:
   pdist(X * widths, 'cityblock') for the L1 distances, (Y * sqrt(widths)) @
   (Y * sqrt(widths)).T for the L2 kernel, pdist(X, 'minkowski', p, w=widths)
   for the Lp distances and cdist(A * widths, B * widths, 'cityblock') for
   the cross distances.
4. Time until pdist_l1 returns (the job still running).
5. Lp distances against the L1 distances of the same input (random
   breakpoints): pdist_lp, cdist_lp and lp_distance_lp for several p beside
   pdist_l1, cdist_l1 and lp_distance_l1, as a ratio of times (target: at
   most 1.5 for p = 2, at most 3 for any other p).

numba and threadpoolctl (which sets numpy's BLAS threads) are used here
only; they are not dependencies of the package.

Run: PYTHONPATH=build/dev/python python3 bench/bench_pdist.py [--quick] [--only=lp,...]
     [--lp-cases=2000x100,2000x1000]
"""

import os
import sys
import time

import numpy as np
from numba import njit, prange
from scipy.spatial.distance import cdist, pdist
from threadpoolctl import threadpool_limits

from quillmoth import _qm_cpu as qm

D = qm.Distance_f64_f64


# ---------------------------------------------------------------- numba peer
# Flat layout: times and values of Pcf k at [offs[k], offs[k+1]), the last
# entry of each run a +inf sentinel time.

@njit(inline="always")
def _step(ft, fv, i, gt, gv, j, left, acc):
    nf = ft[i + 1]
    ng = gt[j + 1]
    nxt = min(nf, ng)
    if nxt >= 1.7976931348623157e308:
        return i, j, left, acc + abs(fv[i] - gv[j]) * (1.7976931348623157e308 - left), False
    acc += abs(fv[i] - gv[j]) * (nxt - left)
    return i + (nf <= ng), j + (ng <= nf), nxt, acc, True


@njit(inline="always")
def _pair(ft, fv, gt, gv, i, j):
    left = 0.0
    acc = 0.0
    live = True
    while live:
        i, j, left, acc, live = _step(ft, fv, i, gt, gv, j, left, acc)
    return acc


@njit(parallel=True, fastmath=False)
def numba_pdist_l1(t, v, offs, out):
    n = len(offs) - 1
    for i in prange(n):
        a = offs[i]
        base = n * i - i * (i + 1) // 2 - i - 1
        j = i + 1
        while j + 4 <= n:
            i0 = i1 = i2 = i3 = a
            j0, j1, j2, j3 = offs[j], offs[j + 1], offs[j + 2], offs[j + 3]
            l0 = l1 = l2 = l3 = 0.0
            s0 = s1 = s2 = s3 = 0.0
            g0 = g1 = g2 = g3 = True
            while g0 or g1 or g2 or g3:
                if g0:
                    i0, j0, l0, s0, g0 = _step(t, v, i0, t, v, j0, l0, s0)
                if g1:
                    i1, j1, l1, s1, g1 = _step(t, v, i1, t, v, j1, l1, s1)
                if g2:
                    i2, j2, l2, s2, g2 = _step(t, v, i2, t, v, j2, l2, s2)
                if g3:
                    i3, j3, l3, s3, g3 = _step(t, v, i3, t, v, j3, l3, s3)
            out[base + j] = s0
            out[base + j + 1] = s1
            out[base + j + 2] = s2
            out[base + j + 3] = s3
            j += 4
        while j < n:
            out[base + j] = _pair(t, v, t, v, a, offs[j])
            j += 1


@njit
def numba_pair_l1(t, v, a, b):
    return _pair(t, v, t, v, a, b)


def flat(point_arrays):
    runs_t, runs_v, offs = [], [], [0]
    for pts in point_arrays:
        runs_t += [pts[:, 0], [np.inf]]
        runs_v += [pts[:, 1], [0.0]]
        offs.append(offs[-1] + len(pts) + 1)
    return np.concatenate(runs_t), np.concatenate(runs_v), np.array(offs, dtype=np.int64)


# ---------------------------------------------------------------- helpers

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


def run_job(start_job):
    job, result = start_job()
    while not job.wait_for(100):
        pass
    return result


def interleaved(fns, reps):
    """Best wall time of each function, the functions run in turn."""
    best = [float("inf")] * len(fns)
    results = [None] * len(fns)
    for _ in range(reps):
        for k, fn in enumerate(fns):
            start = time.perf_counter()
            results[k] = fn()
            best[k] = min(best[k], time.perf_counter() - start)
    return best, results


def load():
    return os.getloadavg()[0]


# ---------------------------------------------------------------- sections

def random_section(rng, cases, reps):
    workers = os.cpu_count()
    print("random breakpoints, pdist_l1 (best of %d; load %.1f)" % (reps, load()))
    for n, m in cases:
        pts = random_pcfs(n, m, rng)
        t = pcf_tensor(pts)
        ft, fv, offs = flat(pts)
        out = np.zeros(n * (n - 1) // 2)
        numba_pdist_l1(ft, fv, offs[:3], np.zeros(1))  # compile
        iu = np.triu_indices(n, 1)
        t1 = {}
        for w in (1, workers):
            qm.limit_cpus(w)
            import numba
            numba.set_num_threads(w)
            (ours, peer), (res, _) = interleaved(
                [lambda: run_job(lambda: D.pdist_l1(t)), lambda: numba_pdist_l1(ft, fv, offs, out)],
                reps)
            assert np.array_equal(res.to_dense()[iu], out), "numba peer differs"
            t1.setdefault("ours", ours)
            t1.setdefault("peer", peer)
            eff = t1["ours"] / (w * ours)
            eff_p = t1["peer"] / (w * peer)
            print(f"  n={n} m={m} workers={w}: quillmoth {ours:.3f} s (eff {eff:.2f}), "
                  f"numba {peer:.3f} s (eff {eff_p:.2f}), speed-up {peer / ours:.2f}x")


def long_pair_section(rng, size, reps):
    print("one pair of %d-point Pcfs, lp_distance_l1 (best of %d; load %.1f)" % (size, reps, load()))
    pts = random_pcfs(2, size, rng)
    f, g = qm.Pcf_f64_f64(pts[0]), qm.Pcf_f64_f64(pts[1])
    ft, fv, offs = flat(pts)
    rects = len(np.unique(np.concatenate([pts[0][:, 0], pts[1][:, 0]])))
    numba_pair_l1(ft, fv, offs[0], offs[1])
    (ours, peer), (a, b) = interleaved(
        [lambda: D.lp_distance_l1(f, g), lambda: numba_pair_l1(ft, fv, offs[0], offs[1])], reps)
    assert a == b, "numba peer differs"
    print(f"  quillmoth {ours * 1e3:.2f} ms ({rects / ours / 1e6:.0f} M rectangles/s), "
          f"numba {peer * 1e3:.2f} ms ({rects / peer / 1e6:.0f} M rectangles/s)")


def shared_grid_section(rng, n, m, reps):
    workers = os.cpu_count()
    print(f"shared grid n={n} breakpoints={m} (best of {reps}; load {load():.1f}):")
    widths = rng.random(m - 1) + 0.5
    times = np.concatenate([[0.0], np.cumsum(widths)])
    X = rng.random((n, m - 1))
    t = pcf_tensor([np.column_stack([times, np.append(x, 0.0)]) for x in X])
    sw = np.sqrt(widths)
    lines = [
        ("L1 pdist", "scipy", lambda: pdist(X * widths, "cityblock"), lambda: D.pdist_l1(t)),
        ("L2 kernel", "numpy", lambda: (X * sw) @ (X * sw).T, lambda: qm.InnerProduct_f64_f64.l2(t)),
    ]
    for name, peer_name, reference, job in lines:
        for w in (1, workers):
            qm.limit_cpus(w)
            with threadpool_limits(w):
                (ours, peer), _ = interleaved([lambda: run_job(job), reference], reps)
            print(f"  {name} workers={w}: quillmoth {ours:.3f} s, {peer_name} {peer:.3f} s "
                  f"({peer / ours:.2f}x {peer_name})")


def small_grid_section(rng, reps):
    n, m = 1000, 1000
    workers = os.cpu_count()
    qm.limit_cpus(workers)
    widths = rng.random(m - 1) + 0.5
    times = np.concatenate([[0.0], np.cumsum(widths)])
    X = rng.random((n, m - 1))
    half = n // 2
    t = pcf_tensor([np.column_stack([times, np.append(x, 0.0)]) for x in X])
    a = pcf_tensor([np.column_stack([times, np.append(x, 0.0)]) for x in X[:half]])
    b = pcf_tensor([np.column_stack([times, np.append(x, 0.0)]) for x in X[half:]])
    print(f"shared grid n={n} breakpoints={m}, workers={workers} (best of {reps}):")
    lines = [
        ("Lp pdist p=2.5", lambda: pdist(X, "minkowski", p=2.5, w=widths), lambda: D.pdist_lp(t, 2.5)),
        (f"L1 cdist {half}x{n - half}",
         lambda: cdist(X[:half] * widths, X[half:] * widths, "cityblock"), lambda: D.cdist_l1(a, b)),
    ]
    for name, reference, job in lines:
        (ours, peer), _ = interleaved([lambda: run_job(job), reference], reps)
        print(f"  {name}: quillmoth {ours:.3f} s, scipy {peer:.3f} s ({peer / ours:.2f}x scipy)")


LP_EXPONENTS = (2.0, 3.0, 0.5, 1.5, 2.5, 4.0)


def lp_section(rng, cases, reps):
    """Each Lp function beside its L1 form on the same input, in one run."""
    print("Lp against L1 on the same input, random breakpoints (best of %d; load %.1f); "
          "ratio = Lp time / L1 time, target <= 1.5 for p = 2, <= 3 otherwise" % (reps, load()))
    for n, m in cases:
        pts = random_pcfs(n, m, rng)
        t = pcf_tensor(pts)
        half_a, half_b = pcf_tensor(pts[: n // 2]), pcf_tensor(pts[n // 2:])
        for w in (1, os.cpu_count()):
            qm.limit_cpus(w)
            fns = [lambda: run_job(lambda: D.pdist_l1(t))]
            fns += [lambda p=p: run_job(lambda: D.pdist_lp(t, p)) for p in LP_EXPONENTS]
            fns += [lambda: run_job(lambda: D.cdist_l1(half_a, half_b))]
            fns += [lambda p=p: run_job(lambda: D.cdist_lp(half_a, half_b, p))
                    for p in LP_EXPONENTS]
            best, _ = interleaved(fns, reps)
            k = len(LP_EXPONENTS)
            pd = "  ".join(f"p={p:g} {best[1 + i] / best[0]:.2f}" for i, p in enumerate(LP_EXPONENTS))
            cd = "  ".join(f"p={p:g} {best[k + 2 + i] / best[k + 1]:.2f}"
                           for i, p in enumerate(LP_EXPONENTS))
            print(f"  n={n} m={m} workers={w}: pdist_l1 {best[0]:.3f} s; pdist_lp/pdist_l1 {pd}")
            print(f"  {'':{len(f'n={n} m={m} workers={w}')}}  cdist_l1 {best[k + 1]:.3f} s; "
                  f"cdist_lp/cdist_l1 {cd}")
    pts = random_pcfs(2, 10**6, rng)
    f, g = qm.Pcf_f64_f64(pts[0]), qm.Pcf_f64_f64(pts[1])
    fns = [lambda: D.lp_distance_l1(f, g)] + [lambda p=p: D.lp_distance_lp(f, g, p)
                                              for p in LP_EXPONENTS]
    best, _ = interleaved(fns, 5)
    pair = "  ".join(f"p={p:g} {best[1 + i] / best[0]:.2f}" for i, p in enumerate(LP_EXPONENTS))
    print(f"  one pair of 10^6-point Pcfs: lp_distance_l1 {best[0] * 1e3:.1f} ms; "
          f"lp_distance_lp/lp_distance_l1 {pair}")


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def return_time_section(rng, reps):
    print("time until pdist_l1 returns, n=4000, and the memory a run takes beyond "
          "its result (best of %d; load %.1f)" % (reps, load()))
    qm.limit_cpus(os.cpu_count())
    for m in (100, 1000):
        t = pcf_tensor(random_pcfs(4000, m, rng))
        inputs = 4000 * m * 16 / 2**20
        best = float("inf")
        for _ in range(reps):
            before = rss_mb()
            start = time.perf_counter()
            job, result = D.pdist_l1(t)
            best = min(best, time.perf_counter() - start)
            during = rss_mb() - before  # the job's copy, and result pages written already
            job.request_stop()
            while not job.wait_for(100):
                pass
            after_run = rss_mb() - before - result.size * (result.size - 1) / 2 * 8 / 2**20
            del job, result  # outside the timed call: freeing the result takes a while
        print(f"  m={m}: returns in {best * 1e3:.1f} ms; memory grown by then {during:.0f} MB "
              f"({inputs:.0f} MB of breakpoints); after the run {max(after_run, 0):.0f} MB "
              f"beyond the result")


def main():
    quick = "--quick" in sys.argv
    # --only=random,pair,grid,small,return,lp runs those sections alone.
    only = next((a.split("=", 1)[1].split(",") for a in sys.argv if a.startswith("--only=")), None)
    run = lambda name: only is None or name in only  # noqa: E731
    rng = np.random.default_rng(0)
    reps = 2 if quick else 3
    cases = [(2000, 100), (2000, 1000)] if quick else [(2000, 100), (2000, 1000), (4000, 100), (4000, 1000)]
    short = [(4000, 10)] if quick else [(4000, 10), (10000, 10)]
    if run("random"):
        random_section(rng, short + cases, reps)
    if run("pair"):
        long_pair_section(rng, 10**6, 5)
    if run("grid"):
        shared_grid_section(rng, 4000, 1000, reps)
    if run("small"):
        small_grid_section(rng, reps)
    if run("return"):
        return_time_section(rng, 5)
    if run("lp"):
        lp_cases = [(2000, 100)] if quick else [(2000, 100), (2000, 1000), (4000, 100), (4000, 1000)]
        # --lp-cases=2000x100,2000x1000 picks the (n, m) of the Lp section.
        picked = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--lp-cases=")), None)
        if picked:
            lp_cases = [tuple(int(x) for x in c.split("x")) for c in picked.split(",")]
        lp_section(rng, lp_cases, 1 if quick else 2)


if __name__ == "__main__":
    main()
