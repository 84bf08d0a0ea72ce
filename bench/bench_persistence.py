"""Wall time of Vietoris-Rips persistence (coefficients mod 2) of one point
cloud from Python, next to gudhi and giotto-ph on the same cloud, measured
in the same run, on 1 and on 4 workers; and a batch of 64 small clouds.

1. One cloud of each family, max_dim 1 and (up to 1,000 points) 2: points
   uniform on the unit sphere of R^3 (500, 1,000, 2,000) and of R^5
   (1,000), the regular 761-gon, a noisy circle (2,000 points, noise 0.05),
   uniform in the unit cube (500, 1,000) and a noisy torus in R^3 (radii 2
   and 1, noise 0.05; 1,000 and 4,095 points). Each peer gets the same
   number of threads as we get workers: gudhi's RipsPersistence with its
   default edge collapse and n_jobs (it parallelises over clouds only),
   giotto-ph's ripser_parallel with n_threads, without and with its
   collapse_edges. A peer runs in a subprocess with a time limit and a
   memory limit; a line "> T s" means it did not finish in T seconds. The
   ratio is the peer's time over ours (above 1: we are faster). Our
   barcodes are compared with gudhi's (exactly) or else giotto-ph's (which
   computes in float32: to about 1e-7).
2. The edge collapse against the plain computation: the C++ bench
   (bench_ripser_computation, built with -DQM_BUILD_BENCH=ON) on the same
   clouds, collapse `auto` (the default) over `off`, on 1 and 4 workers.
3. A batch of 64 clouds of 100 points in R^3, max_dim 1 and 2, against the
   peers one cloud after the other and gudhi with n_jobs=-1.

The machine may be shared: the load average is printed with the figures.

Needs: pip install gudhi giotto-ph   (bench-only peers)
Run:   PYTHONPATH=build/dev/python python3 bench/bench_persistence.py
       [--quick] [--limit SECONDS] [--cpp PATH] [--workers N] [--only FAMILY]
       [--dims 1,2] [--counts 1,4] [--sections 1,2,3] [--skip FAMILY:POINTS,...]
       (--quick: the rows up to 1,000 points, max_dim 1; the long rows can be
       run in parts, e.g. --dims 2 --counts 1 beside --dims 2 --counts 4)
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


# ---------------------------------------------------------------- the clouds

def sphere(rng, n, dim=3):
    X = rng.standard_normal((n, dim))
    return X / np.linalg.norm(X, axis=1, keepdims=True)


def polygon(rng, n):
    t = 2 * np.pi * np.arange(n) / n
    return np.c_[np.cos(t), np.sin(t)]


def circle(rng, n):
    t = 2 * np.pi * rng.random(n)
    return np.c_[np.cos(t), np.sin(t)] + 0.05 * rng.standard_normal((n, 2))


def cube(rng, n):
    return rng.random((n, 3))


def torus(rng, n):
    a, b = 2 * np.pi * rng.random(n), 2 * np.pi * rng.random(n)
    X = np.c_[(2 + np.cos(b)) * np.cos(a), (2 + np.cos(b)) * np.sin(a), np.sin(b)]
    return X + 0.05 * rng.standard_normal((n, 3))


FAMILIES = {
    "sphere3": sphere,
    "sphere5": lambda rng, n: sphere(rng, n, 5),
    "polygon": polygon,
    "circle": circle,
    "cube": cube,
    "torus": torus,
}

# (family, points, max_dim)
ROWS = ([("sphere3", n, 1) for n in (500, 1000, 2000)]
        + [("sphere5", 1000, 1), ("polygon", 761, 1), ("circle", 2000, 1)]
        + [("cube", n, 1) for n in (500, 1000)] + [("torus", n, 1) for n in (1000, 4095)]
        + [("sphere3", n, 2) for n in (500, 1000)]
        + [("sphere5", 1000, 2), ("polygon", 761, 2)]
        + [("cube", n, 2) for n in (500, 1000)] + [("torus", 1000, 2)])


def cloud(family, n):
    return FAMILIES[family](np.random.default_rng(2026), n)


def load():
    return "%.1f" % os.getloadavg()[0]


# ---------------------------------------------------------------- the peers

def gudhi_diagrams(clouds, max_dim, n_jobs):
    """gudhi's default RipsPersistence (mod 2) of every cloud."""
    from gudhi.sklearn.rips_persistence import RipsPersistence
    return RipsPersistence(homology_dimensions=list(range(max_dim + 1)),
                           homology_coeff_field=2, n_jobs=n_jobs).fit_transform(clouds)


def peer_run(peer, family, n, max_dim, threads, out_path):
    """Subprocess body: one run of a peer; seconds and diagrams to out_path."""
    X = cloud(family, n)
    if peer == "gudhi":
        import gudhi.sklearn.rips_persistence  # noqa: F401  (its import is not its run)
        start = time.perf_counter()
        dgms = gudhi_diagrams([X], max_dim, threads)[0]
    else:
        from gph import ripser_parallel
        start = time.perf_counter()
        dgms = ripser_parallel(X, maxdim=max_dim, n_threads=threads,
                               collapse_edges=peer == "giotto-ph+collapse")["dgms"]
    secs = time.perf_counter() - start
    np.savez(out_path, secs=secs, *[np.asarray(d, dtype=np.float64).reshape(-1, 2) for d in dgms])


def limit_memory(gib):
    def apply():
        limit = int(gib * 2**30)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def run_peer(peer, family, n, max_dim, threads, args):
    """(seconds or None, note, diagrams or None)."""
    env = dict(os.environ)
    for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        env[var] = str(threads)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.npz")
        cmd = [sys.executable, os.path.abspath(__file__), "--peer", peer, "--family", family,
               "--points", str(n), "--max-dim", str(max_dim), "--threads", str(threads),
               "--out", out]
        try:
            done = subprocess.run(cmd, env=env, timeout=args.limit, capture_output=True,
                                  preexec_fn=limit_memory(args.memory))
        except subprocess.TimeoutExpired:
            return None, "> %d s" % args.limit, None
        if done.returncode != 0 or not os.path.exists(out):
            memory = b"MemoryError" in done.stderr or b"bad_alloc" in done.stderr
            return None, "out of memory" if memory else "failed", None
        data = np.load(out)
        dgms = [data["arr_%d" % d] for d in range(max_dim + 1)]
        return float(data["secs"]), "", dgms


# ---------------------------------------------------------------- ours

def cloud_tensor(qm, clouds):
    t = qm.PointCloud64Tensor(qm.Shape([len(clouds)]))
    for k, X in enumerate(clouds):
        t._set_element([k], qm.ndarray_to_tensor_64(X))
    return t


def ours(qm, t, max_dim):
    """Seconds from spawn to finish of the job over the clouds of tensor t,
    and the output tensor."""
    out = qm.persistence.Barcode64Tensor(qm.Shape([1]))
    start = time.perf_counter()
    job = qm.persistence.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(
        t, out, max_dim, True)
    while not job.wait_for(10):
        pass
    return time.perf_counter() - start, out


def best(fn):
    """Best of three when a run takes under two seconds."""
    secs, result = fn()
    if secs < 2:
        for _ in range(2):
            again, result = fn()
            secs = min(secs, again)
    return secs, result


def sorted_finite(a):
    a = np.asarray(a, dtype=np.float64).reshape(-1, 2)
    a = a[np.isfinite(a[:, 1]) & (a[:, 1] > a[:, 0])]
    return a[np.lexsort((a[:, 1], a[:, 0]))]


def check(out, dgms, max_dim, exact, k=0):
    """Whether our diagrams are gudhi's exactly, or (exact False) giotto-ph's
    as far as its single-precision values go: it measures distances in
    float32, so values agree to about 1e-7 and near-ties may pair otherwise."""
    for d in range(max_dim + 1):
        got = sorted_finite(np.asarray(out._get_element([k, d])))
        want = sorted_finite(dgms[d])
        same = (np.array_equal(got, want) if exact else
                got.shape == want.shape and np.allclose(got, want, rtol=1e-6, atol=1e-7))
        if not same:
            return False
    return True


# ---------------------------------------------------------------- the table

PEERS = ("gudhi", "giotto-ph", "giotto-ph+collapse")


def one_cloud_table(qm, rows, worker_counts, args):
    print("\n1. one cloud: seconds, peer / ours in brackets (above 1: we are faster)")
    header = "| cloud | max_dim | workers | ours | " + " | ".join(PEERS) + " | check | load |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    timings = {}
    for family, n, max_dim in rows:
        t = cloud_tensor(qm, [cloud(family, n)])
        for workers in worker_counts:
            qm.limit_cpus(workers)
            secs, out = best(lambda: ours(qm, t, max_dim))
            timings[(family, n, max_dim, workers)] = secs
            cells, verdict = [], "-"
            for peer in PEERS:
                psecs, note, dgms = run_peer(peer, family, n, max_dim, workers, args)
                if psecs is None:
                    cells.append(note)
                    continue
                cells.append("%.3f (%.2f)" % (psecs, psecs / secs))
                if verdict == "-":
                    exact = peer == "gudhi"
                    verdict = (("same" if exact else "same to float32") if
                               check(out, dgms, max_dim, exact) else
                               ("DIFFERS" if exact else "differs from float32 giotto-ph"))
            print("| %s %d | %d | %d | %.3f | %s | %s | %s |" % (
                family, n, max_dim, workers, secs, " | ".join(cells), verdict, load()),
                flush=True)
    qm.limit_cpus(os.cpu_count())
    speedups = [(f, n, d) for f, n, d in rows if (f, n, d) in
                (("torus", 1000, 1), ("sphere3", 2000, 1))]
    if speedups and len(worker_counts) > 1:
        print("\n one cloud on %d workers against 1:" % worker_counts[-1])
        for key in speedups:
            one = timings[key + (worker_counts[0],)]
            many = timings[key + (worker_counts[-1],)]
            print("  %s %d, max_dim %d: %.3f s / %.3f s = %.2f times as fast" % (
                key + (one, many, one / many)))


def cpp_seconds(cpp, path, n, max_dim, collapse, workers, limit):
    """Seconds of one run, None past the limit."""
    try:
        out = subprocess.run([cpp, str(n), str(max_dim), "1", collapse, str(workers), "0", path],
                             capture_output=True, text=True, check=True, timeout=limit).stdout
    except subprocess.TimeoutExpired:
        return None
    return float(out.split(": ")[1].split(" s")[0])


def collapse_table(rows, worker_counts, args):
    print("\n2. edge collapse (default) against the plain computation, C++ bench, best of"
          " seven alternate runs (three above 2,000 points or at max_dim 2; one when plain takes"
          " over a minute; none past %d s)"
          % args.cpp_limit)
    print("| cloud | max_dim | workers | plain | default | default / plain | load |")
    print("|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        for family, n, max_dim in rows:
            path = os.path.join(tmp, "%s%d.bin" % (family, n))
            np.ascontiguousarray(cloud(family, n), dtype=np.float64).tofile(path)
            for workers in worker_counts:
                runs = {"off": [], "auto": []}
                for _ in range(7 if n <= 2000 and max_dim == 1 else 3):
                    for how in runs:
                        runs[how].append(cpp_seconds(args.cpp, path, n, max_dim, how, workers,
                                                     args.cpp_limit))
                    if None in runs["off"] + runs["auto"] or runs["off"][0] > 60:
                        break
                if None in runs["off"] + runs["auto"]:
                    print("| %s %d | %d | %d | > %d s | | | %s |" % (
                        family, n, max_dim, workers, args.cpp_limit, load()), flush=True)
                    continue
                plain, auto = min(runs["off"]), min(runs["auto"])
                print("| %s %d | %d | %d | %.3f | %.3f | %.3f | %s |" % (
                    family, n, max_dim, workers, plain, auto, auto / plain, load()), flush=True)


def batch(qm, workers):
    from gph import ripser_parallel
    print("\n3. batch of 64 clouds, 100 points in R^3   (load %s)" % load())
    rng = np.random.default_rng(2026)
    clouds = [rng.random((100, 3)) for _ in range(64)]
    t = cloud_tensor(qm, clouds)

    def timed(fn):
        start = time.perf_counter()
        result = fn()
        return time.perf_counter() - start, result

    for max_dim in (1, 2):
        print(" max_dim %d" % max_dim)
        qm.limit_cpus(1)
        one, _ = best(lambda: ours(qm, t, max_dim))
        qm.limit_cpus(workers)
        allw, out = best(lambda: ours(qm, t, max_dim))
        gud1, dgms = timed(lambda: gudhi_diagrams(clouds, max_dim, 1))
        gudn, _ = timed(lambda: gudhi_diagrams(clouds, max_dim, -1))
        gph, _ = timed(lambda: [ripser_parallel(c, maxdim=max_dim) for c in clouds])
        same = all(check(out, dgms[k], max_dim, True, k) for k in range(64))
        print("  quillmoth, 1 worker                   %8.3f s" % one)
        print("  quillmoth, %d workers                  %8.3f s" % (workers, allw))
        for label, secs in (("gudhi RipsPersistence (n_jobs=1)", gud1),
                            ("gudhi RipsPersistence (n_jobs=-1)", gudn),
                            ("giotto-ph, one cloud after the other", gph)):
            print("  %-38s %8.3f s   peer / ours %6.2f" % (label, secs, secs / allw))
        print("  barcodes equal to gudhi's: %s   (load %s)" % (same, load()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--limit", type=int, default=300, help="seconds a peer may take")
    parser.add_argument("--memory", type=float, default=6, help="GiB a peer may take")
    parser.add_argument("--cpp-limit", type=int, default=120,
                        help="seconds a run of the C++ bench may take")
    parser.add_argument("--workers", type=int, default=4, help="the larger worker count")
    parser.add_argument("--cpp", default=os.path.join(HERE, "..", "build", "bench",
                                                      "bench_ripser_computation"))
    parser.add_argument("--only", help="rows of this family only")
    parser.add_argument("--skip", default="",
                        help="rows to leave out, e.g. sphere3:1000 or sphere3:1000,torus:4095")
    parser.add_argument("--dims", help="rows of these max_dim only, e.g. 2 or 1,2")
    parser.add_argument("--counts", help="worker counts to compare, e.g. 1 or 1,4 (default 1,WORKERS)")
    parser.add_argument("--sections", default="1,2,3", help="which of the three parts to run")
    parser.add_argument("--peer")  # subprocess mode
    parser.add_argument("--family")
    parser.add_argument("--points", type=int)
    parser.add_argument("--max-dim", type=int)
    parser.add_argument("--threads", type=int)
    parser.add_argument("--out")
    args = parser.parse_args()
    if args.peer:
        peer_run(args.peer, args.family, args.points, args.max_dim, args.threads, args.out)
        return
    from quillmoth import _qm_cpu as qm
    skip = {tuple(x.split(":")) for x in args.skip.split(",") if x}
    rows = [r for r in ROWS if (not args.only or r[0] == args.only)
            and (r[0], str(r[1])) not in skip]
    if args.dims:
        rows = [r for r in rows if str(r[2]) in args.dims.split(",")]
    if args.quick:
        rows = [r for r in rows if r[1] <= 1000 and r[2] == 1]
    worker_counts = (tuple(int(c) for c in args.counts.split(",")) if args.counts
                     else (1, args.workers))
    sections = args.sections.split(",")
    print("cores: %d, workers compared: %s, peer limits: %d s, %g GiB" % (
        os.cpu_count(), worker_counts, args.limit, args.memory))
    if "1" in sections:
        one_cloud_table(qm, rows, worker_counts, args)
    if "2" in sections:
        if os.path.exists(args.cpp):
            collapse_table(rows, worker_counts, args)
        else:
            print("\n2. skipped: no C++ bench at %s" % args.cpp)
    if "3" in sections and not args.only:
        batch(qm, args.workers)


if __name__ == "__main__":
    main()
