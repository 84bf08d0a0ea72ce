"""Two builds of quillmoth side by side: every row of the benches, old and
new called in turn, and a table of medians.

A row runs in pairs of processes, one per build, side by side on the given
cores with a pool of as many workers (limit_cpus). Each process prepares the
row's data once; then the driver has them run the call in turn, old, new,
new, old, ..., each turn the shortest of a few calls (other work on a shared
machine only ever slows a call down). Two neighbouring turns meet the same
state of the machine, so their ratio new / old is free of its drifts, which
on a virtual machine's host can slow every call by half for seconds at a
time (each process's calling thread stays on the first of the cores, so
that both builds' turns run on the same one); new/old in the table is the
median of those ratios over every turn of every pair of processes, and its
spread their middle half. A fresh pair of processes for each of
--alternations rounds brings the layouts of memory that differ from process
to process into the figure. The C++ benches run one process per turn.

The rows are the library's side of every bench/*.py (peers left out), the
C++ benches, and the calls whose cost lies mostly in a thin layer around
the work (polls, operand holds, many tiny elements, per-number writes). A
row the older build lacks shows "missing".

bench/compare_commits.sh builds the two and calls this script; to compare
builds you already have:

  python3 bench/compare_commits.py --old BUILD_DIR --new BUILD_DIR
      [--cpus 6,7] [--alternations 4] [--turns 8] [--rows REGEX] [--list]

(BUILD_DIR is a CMake build folder: its python/ holds the package, and the
C++ benches lie at its top when it was configured with -DQM_BUILD_BENCH=ON.)
"""

import argparse
import atexit
import io
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------- the rows
#
# A Python row is a function of the module that prepares its data and
# returns the call to time. Each runs in a fresh process; a missing name
# (AttributeError) marks the row missing for that build.

ROWS = {}


def row(name):
    def register(setup):
        ROWS[name] = setup
        return setup

    return register


def rows_on(make, label, calls):
    """One row per entry of calls ({name: call(qm, data)}, which returns the
    function to time), each on data made by make(qm)."""
    for name, call in calls.items():
        def setup(qm, call=call):
            return call(qm, make(qm))

        row(f"{name}, {label}")(setup)


def float_tensor(qm, values):
    t = qm.Float64Tensor(qm.Shape(list(values.shape)))
    import numpy as np

    np.asarray(t)[...] = values
    return t


def typed_tensor(qm, array):
    import numpy as np

    cls = {np.float64: "Float64Tensor", np.bool_: "BoolTensor", np.int64: "Int64Tensor"}[array.dtype.type]
    t = getattr(qm, cls)(qm.Shape(list(array.shape)))
    np.asarray(t)[...] = array
    return t


def random_points(rng, m):
    import numpy as np

    times = np.concatenate([[0.0], np.cumsum(rng.random(m - 1))])
    return np.column_stack([times, np.append(rng.random(m - 1), 0.0)])


def pcf_tensor(qm, point_arrays):
    t = qm.Pcf64Tensor(qm.Shape([len(point_arrays)]))
    for i, pts in enumerate(point_arrays):
        t._set_element([i], qm.Pcf_f64_f64(pts))
    return t


def serial_pcfs(qm, n, m, rng):
    """n Pcfs of m points each as one flat Pcf64Tensor, built in one call."""
    import numpy as np

    times = np.sort(rng.random((n, m)), axis=1)
    times[:, 0] = 0.0
    values = rng.random((n, m))
    starts = np.arange(n, dtype=np.int64) * m
    return qm.make_from_serial_content_64(np.column_stack([times.ravel(), values.ravel()]),
                                          np.stack([starts, starts + m], axis=1))


def run_job(start):
    job, result = start()
    while not job.wait_for(100):
        pass
    return result


def rng():
    import numpy as np

    return np.random.default_rng(0)


# Saves and loads (bench_io.py: 10^6 numbers).
@row("save 10^7 Float64Tensor to BytesIO")
def _(qm):
    t = float_tensor(qm, rng().random(10**7))
    return lambda: qm.IoOps.save_float64_tensor(t, io.BytesIO())


@row("save 10^7 Float64Tensor to a file")
def _(qm):
    t = float_tensor(qm, rng().random(10**7))
    folder = tempfile.mkdtemp(prefix="qm-compare-")
    atexit.register(shutil.rmtree, folder, ignore_errors=True)  # 80 MB a run
    path = os.path.join(folder, "t.bin")

    def save():
        with open(path, "wb") as f:
            qm.IoOps.save_float64_tensor(t, f)

    return save


@row("load 10^6 Float64Tensor from BytesIO")
def _(qm):
    f = io.BytesIO()
    qm.IoOps.save_float64_tensor(float_tensor(qm, rng().random(10**6)), f)
    data = f.getvalue()
    return lambda: qm.IoOps.load_tensor_from_file(io.BytesIO(data))


@row("save (1000, 100) Pcf64Tensor of 20 points to BytesIO")
def _(qm):
    t = serial_pcfs(qm, 10**5, 20, rng()).reshape([1000, 100])
    return lambda: qm.IoOps.save_pcf64_tensor(t, io.BytesIO())


@row("save a transposed (100, 1000) Pcf64Tensor of 20 points to BytesIO")
def _(qm):
    t = serial_pcfs(qm, 10**5, 20, rng()).reshape([1000, 100]).transpose([1, 0])
    return lambda: qm.IoOps.save_pcf64_tensor(t, io.BytesIO())


@row("save a transposed (1000, 1000) Float64Tensor to BytesIO")
def _(qm):
    t = float_tensor(qm, rng().random((1000, 1000))).transpose([1, 0])
    return lambda: qm.IoOps.save_float64_tensor(t, io.BytesIO())


@row("load (1000, 100) Pcf64Tensor of 20 points from BytesIO")
def _(qm):
    f = io.BytesIO()
    qm.IoOps.save_pcf64_tensor(serial_pcfs(qm, 10**5, 20, rng()).reshape([1000, 100]), f)
    data = f.getvalue()
    return lambda: qm.IoOps.load_tensor_from_file(io.BytesIO(data))


@row("load one Pcf of 10^7 points from BytesIO")
def _(qm):
    f = io.BytesIO()
    qm.IoOps.save_pcf64_object(long_pcf(qm), f)
    data = f.getvalue()
    return lambda: qm.IoOps.load_object_from_file(io.BytesIO(data))


# One long Pcf.
def long_pcf(qm):
    return qm.Pcf_f64_f64(random_points(rng(), 10**7))


@row("L2 norm of one Pcf of 10^7 points")
def _(qm):
    f = long_pcf(qm)
    return lambda: qm.Backend_f64_f64.single_l2_norm(f)


@row("L1 norm of one Pcf of 10^7 points")
def _(qm):
    f = long_pcf(qm)
    return lambda: qm.Backend_f64_f64.single_l1_norm(f)


@row("f * 2.0, one Pcf of 10^7 points")
def _(qm):
    f = long_pcf(qm)
    return lambda: f * 2.0


@row("f + g, two Pcfs of 10^6 points")
def _(qm):
    r = rng()
    f, g = qm.Pcf_f64_f64(random_points(r, 10**6)), qm.Pcf_f64_f64(random_points(r, 10**6))
    return lambda: f + g


@row("iterate_rectangles, two Pcfs of 10^5 points")
def _(qm):
    r = rng()
    f, g = qm.Pcf_f64_f64(random_points(r, 10**5)), qm.Pcf_f64_f64(random_points(r, 10**5))
    return lambda: qm.Backend_f64_f64.iterate_rectangles(f, g)


# Many tiny Pcfs in one tensor.
def two_point_pcfs(qm):
    return serial_pcfs(qm, 10**6, 2, rng())


rows_on(two_point_pcfs, "10^6 two-point Pcfs", {
    "copy": lambda qm, t: t.copy,
    "t + t": lambda qm, t: lambda: t + t,
    "t * 2.0": lambda qm, t: lambda: t * 2.0,
    "concatenate of two": lambda qm, t: lambda: qm.Pcf64Tensor.concatenate([t, t]),
})


# A result whose storage is too large for the heap (it is mapped, and its
# free merges nothing) and whose millions of freed blocks are merged as it
# is dropped, rather than by the next large call.
@row("t * 2.0 dropped, then t + t, 8*10^6 two-point Pcfs")
def _(qm):
    t = serial_pcfs(qm, 8 * 10**6, 2, rng())

    def calls():
        r = t * 2.0
        del r
        t + t

    return calls


@row("mean along axis 1, (1000, 1000) two-point Pcfs")
def _(qm):
    t = two_point_pcfs(qm).reshape([1000, 1000])
    return lambda: qm.Reductions_f64_f64.mean(t, 1)


@row("10^5 calls of t + t, one-element Pcf64Tensor")
def _(qm):
    t = serial_pcfs(qm, 1, 2, rng())

    def calls():
        for _ in range(10**5):
            t + t

    return calls


@row("10^5 calls of f + g, two-point Pcfs")
def _(qm):
    r = rng()
    f, g = qm.Pcf_f64_f64(random_points(r, 2)), qm.Pcf_f64_f64(random_points(r, 2))

    def calls():
        for _ in range(10**5):
            f + g

    return calls


@row("10^5 calls of f(times), two-point Pcf at 8 times")
def _(qm):
    import numpy as np

    f = qm.Pcf_f64_f64(random_points(rng(), 2))
    times = np.linspace(0.0, 2.0, 8)

    def calls():
        for _ in range(10**5):
            f(times)

    return calls


@row("10^5 calls of ndarray_to_tensor_64, 8 numbers")
def _(qm):
    import numpy as np

    a = np.linspace(0.0, 2.0, 8)

    def calls():
        for _ in range(10**5):
            qm.ndarray_to_tensor_64(a)

    return calls


# Pairwise matrices (bench_pdist.py).
def pdist_row(n, m):
    @row(f"pdist_l1, {n} Pcfs of {m} points")
    def _(qm):
        r = rng()
        t = pcf_tensor(qm, [random_points(r, m) for _ in range(n)])
        return lambda: run_job(lambda: qm.Distance_f64_f64.pdist_l1(t))


for n, m in [(4000, 10), (2000, 100), (1000, 1000)]:
    pdist_row(n, m)


@row("pdist_lp p=2.5, 1000 Pcfs of 100 points")
def _(qm):
    r = rng()
    t = pcf_tensor(qm, [random_points(r, 100) for _ in range(1000)])
    return lambda: run_job(lambda: qm.Distance_f64_f64.pdist_lp(t, 2.5))


@row("cdist_l1, 1000 x 1000 Pcfs of 100 points")
def _(qm):
    r = rng()
    a = pcf_tensor(qm, [random_points(r, 100) for _ in range(1000)])
    b = pcf_tensor(qm, [random_points(r, 100) for _ in range(1000)])
    return lambda: run_job(lambda: qm.Distance_f64_f64.cdist_l1(a, b))


@row("lp_distance_l1, one pair of 10^6 points")
def _(qm):
    r = rng()
    f, g = qm.Pcf_f64_f64(random_points(r, 10**6)), qm.Pcf_f64_f64(random_points(r, 10**6))
    return lambda: qm.Distance_f64_f64.lp_distance_l1(f, g)


@row("lp_distance_lp p=2.5, one pair of 10^6 points")
def _(qm):
    r = rng()
    f, g = qm.Pcf_f64_f64(random_points(r, 10**6)), qm.Pcf_f64_f64(random_points(r, 10**6))
    return lambda: qm.Distance_f64_f64.lp_distance_lp(f, g, 2.5)


def shared_grid(qm, n, m):
    import numpy as np

    r = rng()
    times = np.concatenate([[0.0], np.cumsum(r.random(m - 1) + 0.5)])
    return pcf_tensor(qm, [np.column_stack([times, np.append(r.random(m - 1), 0.0)]) for _ in range(n)])


@row("pdist_l1 on a shared grid, 2000 Pcfs of 1000 points")
def _(qm):
    t = shared_grid(qm, 2000, 1000)
    return lambda: run_job(lambda: qm.Distance_f64_f64.pdist_l1(t))


@row("l2 kernel on a shared grid, 2000 Pcfs of 1000 points")
def _(qm):
    t = shared_grid(qm, 2000, 1000)
    return lambda: run_job(lambda: qm.InnerProduct_f64_f64.l2(t))


# Pcf tensors (bench_tensor_arithmetic.py, bench_pcf_tensor_family.py,
# bench_pcf_reductions.py, bench_pcf_tensor_eval.py).
@row("Pcf64Tensor + Pcf64Tensor, 10^4 Pcfs of 100 points")
def _(qm):
    r = rng()
    a, b = serial_pcfs(qm, 10**4, 100, r), serial_pcfs(qm, 10**4, 100, r)
    return lambda: a + b


def pcf_family(qm):
    return serial_pcfs(qm, 10**5, 20, rng()).reshape([1000, 100])


rows_on(pcf_family, "(1000, 100) Pcfs of 20 points", {
    "copy": lambda qm, t: t.copy,
    "concatenate of two": lambda qm, t: lambda: qm.Pcf64Tensor.concatenate([t, t]),
})


@row("index_select of half the rows, (1000, 100) Pcfs of 20 points")
def _(qm):
    import numpy as np

    t = pcf_family(qm)
    half = typed_tensor(qm, rng().choice(1000, 500, replace=False).astype(np.int64))
    return lambda: t.index_select(0, half)


@row("index_fill of 10 rows, (1000, 100) Pcfs of 20 points")
def _(qm):
    import numpy as np

    t = pcf_family(qm)
    ten = typed_tensor(qm, rng().choice(1000, 10, replace=False).astype(np.int64))
    fill = qm.Pcf_f64_f64(random_points(rng(), 20))
    return lambda: t.index_fill(0, ten, fill)


def dyadic_pcfs(qm, n, m, span):
    """Pcfs with dyadic times in [0, span), as the reduction and evaluation
    benches build them."""
    import numpy as np

    r = rng()
    times = np.sort(np.floor(r.random((n, m)) * span * 2**20) / 2**20, axis=1)
    times[:, 0] = 0.0
    values = np.floor(r.standard_normal((n, m)) * 2**10) / 2**10
    starts = np.arange(n, dtype=np.int64) * m
    return qm.make_from_serial_content_64(np.column_stack([times.ravel(), values.ravel()]),
                                          np.stack([starts, starts + m], axis=1))


@row("mean along axis 1, (64, 64) Pcfs of 64 points")
def _(qm):
    t = dyadic_pcfs(qm, 64 * 64, 64, 1024.0).reshape([64, 64])
    return lambda: qm.Reductions_f64_f64.mean(t, 1)


@row("max_time along axis 1, (64, 64) Pcfs of 64 points")
def _(qm):
    t = dyadic_pcfs(qm, 64 * 64, 64, 1024.0).reshape([64, 64])
    return lambda: qm.Reductions_f64_f64.max_time(t, 1)


def eval_row(name, threshold):
    @row(name)
    def _(qm):
        import numpy as np

        t = dyadic_pcfs(qm, 1000, 200, 1024.0)
        times = np.floor(rng().random(10_000) * 1024.0 * 2**20) / 2**20
        qm.set_parallel_eval_threshold(threshold)
        return lambda: t(times)


eval_row("evaluate 1000 Pcfs of 200 points at 10^4 times, calling thread", 10**18)
eval_row("evaluate 1000 Pcfs of 200 points at 10^4 times, pool", 0)


# Number tensors (bench_tensor_arithmetic.py, bench_tensor_family.py).
def numbers(qm):
    r = rng()
    return float_tensor(qm, r.random(10**7)), float_tensor(qm, r.random(10**7))


rows_on(numbers, "10^7 float64", {
    "a + b": lambda qm, ab: lambda: ab[0] + ab[1],
    "t * 2.0": lambda qm, ab: lambda: ab[0] * 2.0,
    "t += u": lambda qm, ab: lambda: ab[0].__iadd__(ab[1]),
    "a < b": lambda qm, ab: lambda: ab[0] < ab[1],
    "contiguous copy": lambda qm, ab: ab[0].copy,
})


@row("(4000, 1) + (1, 2500) float64")
def _(qm):
    r = rng()
    col, line = float_tensor(qm, r.random((4000, 1))), float_tensor(qm, r.random((1, 2500)))
    return lambda: col + line


@row("4-way concatenate, 10^7 float64")
def _(qm):
    import numpy as np

    quarters = [float_tensor(qm, q) for q in np.split(rng().random(10**7), 4)]
    return lambda: qm.Float64Tensor.concatenate(quarters)


@row("copy of a transposed (1000, 10000) float64")
def _(qm):
    t = float_tensor(qm, rng().random((1000, 10000)))
    return lambda: t.transpose().copy()


@row("masked_select, 10^7 float64, half true")
def _(qm):
    r = rng()
    t, mask = float_tensor(qm, r.random(10**7)), typed_tensor(qm, r.random(10**7) < 0.5)
    return lambda: t.masked_select(mask)


@row("index_select of 10^4 rows, (10^4, 10^3) float64")
def _(qm):
    import numpy as np

    r = rng()
    t = float_tensor(qm, r.random((10**4, 10**3)))
    take = typed_tensor(qm, r.integers(0, 10**4, 10**4).astype(np.int64))
    return lambda: t.index_select(0, take)


@row("index_fill of 100 rows, (10^4, 10^3) float64")
def _(qm):
    import numpy as np

    r = rng()
    t = float_tensor(qm, r.random((10**4, 10**3)))
    rows = typed_tensor(qm, r.choice(10**4, 100, replace=False).astype(np.int64))
    return lambda: t.index_fill(0, rows, 1.5)


@row("fill constructor, 10^7 int64")
def _(qm):
    shape = qm.Shape([10**7])
    return lambda: qm.Int64Tensor(shape, 3)


@row("masked_fill, 10^7 int64, half true")
def _(qm):
    import numpy as np

    t = typed_tensor(qm, np.zeros(10**7, dtype=np.int64))
    mask = typed_tensor(qm, rng().random(10**7) < 0.5)
    return lambda: t.masked_fill(mask, 3)


# One number into a tensor of 8: the cost lies in taking the number.
def small_numbers(qm):
    import types

    import numpy as np

    return types.SimpleNamespace(i=typed_tensor(qm, np.zeros(8, dtype=np.int64)),
                                 f=float_tensor(qm, np.zeros(8)),
                                 rows=typed_tensor(qm, np.array([1, 5], dtype=np.int64)),
                                 np_int=np.int64(3), np_float=np.float64(0.5))


def calls_of(write):
    def call(qm, d):
        def calls():
            for _ in range(10**5):
                write(qm, d)

        return calls

    return call


rows_on(small_numbers, "8 numbers", {
    "10^5 calls of _set_element, int into int64": calls_of(lambda qm, d: d.i._set_element([1], 3)),
    "10^5 calls of _set_element, np.int64 into int64":
        calls_of(lambda qm, d: d.i._set_element([1], d.np_int)),
    "10^5 calls of _set_element, float into float64":
        calls_of(lambda qm, d: d.f._set_element([1], 0.5)),
    "10^5 calls of _set_element, np.float64 into float64":
        calls_of(lambda qm, d: d.f._set_element([1], d.np_float)),
    "10^5 calls of index_fill, int into int64": calls_of(lambda qm, d: d.i.index_fill(0, d.rows, 3)),
    "10^5 fill constructors, int into int64": calls_of(lambda qm, d: qm.Int64Tensor(d.i.shape, 3)),
})


# Random functions and persistence (bench_poisson.py, bench_persistence.py).
@row("sample_poisson, 2000 clouds of mean 500 points in 3-d")
def _(qm):
    def sample():
        out = qm.PointCloud64Tensor(qm.Shape([2000]))
        qm.point_process.Poisson64.sample_poisson(out, 3, 500.0, [0.0] * 3, [1.0] * 3, qm.RandomGenerator(1))

    return sample


def persistence_cloud(qm, arrays, max_dim):
    from bench_persistence import cloud_tensor

    t = cloud_tensor(qm, arrays)
    ripser = qm.persistence.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task
    n = len(arrays)

    def run():
        out = qm.persistence.Barcode64Tensor(qm.Shape([n]))
        job = ripser(t, out, max_dim, True)
        while not job.wait_for(100):
            pass

    return run


@row("persistence, 500 points in the unit cube, max_dim 1")
def _(qm):
    return persistence_cloud(qm, [rng().random((500, 3))], 1)


@row("persistence, 64 clouds of 100 points, max_dim 2")
def _(qm):
    r = rng()
    return persistence_cloud(qm, [r.random((100, 3)) for _ in range(64)], 2)


# The C++ benches: the program's arguments and a pattern whose first group
# is the row's seconds.
CPP_ROWS = {
    "C++ bench_pcf_integrals, L1 of 150 float Pcfs pairwise":
        (["bench_pcf_integrals", "150", "3"], r"float.*?\n\s*library .*?\(([\d.]+) s\)"),
    "C++ bench_pcf_integrals, L1 of 150 double Pcfs pairwise":
        (["bench_pcf_integrals", "150", "3"], r"double.*?\n\s*library .*?\(([\d.]+) s\)"),
    "C++ bench_pdist, 2000 Pcfs of 100 points, 1 worker":
        (["bench_pdist", "2000", "100"], r"workers=1: ([\d.]+) s"),
    "C++ bench_ripser_computation, 500 points, max_dim 2, 1 worker":
        (["bench_ripser_computation", "500", "2", "3", "auto", "1"], r"workers: ([\d.]+) s"),
}


# ---------------------------------------------------------------- one process

# A turn takes the shortest of as many calls as fill this many seconds.
TURN_SECONDS = 0.02


def shortest(call, n):
    best = float("inf")
    for _ in range(n):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def serve(name, workers):
    """The child process: prepares the row, warms it, says how long a call
    takes, then answers each line "n" on stdin with the shortest of n calls."""
    from quillmoth import _qm_cpu as qm

    qm.limit_cpus(workers)
    try:
        call = ROWS[name](qm)
    except AttributeError as e:
        print(json.dumps({"missing": str(e)}), flush=True)
        return
    ready = shortest(call, 2)  # the first warms pages and caches, and starts the pool's workers
    # The calling thread stays on the first core from now on, as the other
    # build's does: a virtual machine's cores are not equally fast at any one
    # time, and its scheduler moves a thread between them only now and then.
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    print(json.dumps({"ready": ready}), flush=True)
    for line in sys.stdin:
        print(json.dumps({"seconds": shortest(call, int(line))}), flush=True)


class Server:
    def __init__(self, build, name, cpus, workers):
        env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
        self.build = build
        self.proc = subprocess.Popen(
            ["taskset", "-c", cpus, sys.executable, os.path.abspath(__file__), "--serve", name,
             "--workers", str(workers)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def answer(self):
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait()
            print(f"the row failed in {self.build} (status {self.proc.returncode})", file=sys.stderr)
            return None
        return json.loads(line)

    def turn(self, calls):
        self.proc.stdin.write(f"{calls}\n")
        self.proc.stdin.flush()
        answer = self.answer()
        return None if answer is None else answer["seconds"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def alternate(turns, measure):
    """[(old s, new s)] for each turn, the builds measured in turn (old, new,
    new, old, ...) by measure(which); None once a measurement is None."""
    pairs = []
    for k in range(turns):
        got = {}
        for which in (("old", "new") if k % 2 == 0 else ("new", "old")):
            got[which] = measure(which)
            if got[which] is None:
                return None
        pairs.append((got["old"], got["new"]))
    return pairs


def python_turns(builds, name, cpus, workers, turns):
    """One pair of processes: [(old s, new s)] for each turn, or None when a
    build lacks the row or fails it."""
    servers = {which: Server(build, name, cpus, workers) for which, build in builds.items()}
    try:
        ready = {which: server.answer() for which, server in servers.items()}
        if any(r is None or "ready" not in r for r in ready.values()):
            return None
        calls = max(1, round(TURN_SECONDS / max(1e-9, ready["old"]["ready"])))
        return alternate(turns, lambda which: servers[which].turn(calls))
    finally:
        for server in servers.values():
            if server.proc.poll() is None:
                server.close()


def cpp_seconds(build, name, cpus):
    args, pattern = CPP_ROWS[name]
    exe = os.path.join(build, args[0])
    if not os.path.exists(exe):
        return None
    out = subprocess.run(["taskset", "-c", cpus, exe, *args[1:]], capture_output=True, text=True,
                         check=True).stdout
    return float(re.search(pattern, out, re.S).group(1))


def cpp_turns(builds, name, cpus, turns):
    return alternate(turns, lambda which: cpp_seconds(builds[which], name, cpus))


# ---------------------------------------------------------------- the table

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--old", help="build folder of the older commit")
    ap.add_argument("--new", help="build folder of the newer commit or working tree")
    ap.add_argument("--cpus", default="6,7", help="cores the rows run on (taskset list)")
    ap.add_argument("--alternations", type=int, default=4,
                    help="pairs of processes per row, one after the other")
    ap.add_argument("--turns", type=int, default=8, help="turns of each build per pair of processes")
    ap.add_argument("--rows", default="", help="only rows whose name matches this regex")
    ap.add_argument("--list", action="store_true", help="list the rows and stop")
    ap.add_argument("--json", help="also write every turn's (old, new) seconds to this file")
    ap.add_argument("--serve", help=argparse.SUPPRESS)
    ap.add_argument("--workers", type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.serve:
        serve(args.serve, args.workers)
        return
    names = [n for n in [*ROWS, *CPP_ROWS] if re.search(args.rows, n)]
    if args.list:
        print("\n".join(names))
        return
    if not (args.old and args.new):
        ap.error("--old and --new are needed")
    workers = len(cpus_of(args.cpus))
    builds = {"old": args.old, "new": args.new}
    print(f"old: {args.old}\nnew: {args.new}\n{args.alternations} pairs of processes per row, "
          f"{args.turns} turns each, cores {args.cpus}, limit_cpus({workers}); load before: {loadavg()}",
          flush=True)
    print(f"{'row':64s} {'old s':>10s} {'new s':>10s} {'new/old':>8s} {'middle half':>13s}  load", flush=True)
    figures = {}
    for name in names:
        pairs = []
        for _ in range(args.alternations):
            got = (cpp_turns(builds, name, args.cpus, args.turns) if name in CPP_ROWS
                   else python_turns(builds, name, args.cpus, workers, args.turns))
            if got is None:
                pairs = None
                break
            pairs += got
        figures[name] = pairs
        print(table_line(name, pairs), flush=True)
    print(f"load after: {loadavg()}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)


def table_line(name, pairs):
    if pairs is None:
        return f"{name:64s} {'missing or failed (see above)':>10s}"
    old = statistics.median(o for o, _ in pairs)
    new = statistics.median(n for _, n in pairs)
    ratios = sorted(n / o for o, n in pairs)
    q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [ratios[0]] * 3
    return (f"{name:64s} {old:10.5f} {new:10.5f} {q[1]:8.3f} {q[0]:6.3f}-{q[2]:.3f}  {loadavg()}")


def cpus_of(text):
    out = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        out.update(range(int(lo), int(hi or lo) + 1))
    return sorted(out)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


if __name__ == "__main__":
    main()
