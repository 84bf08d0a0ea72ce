"""The largest CPU time a long call spends between two polls for Ctrl-C.

A call answers Ctrl-C at its next poll, so the longest stretch of CPU time
between two polls is how late it can answer on an idle core; on a loaded
core the wall time grows, the CPU time does not. Each call runs in a child
process of its own, measured one of three ways:

  main    on the main thread. Every poll runs Python's signal handlers; the
          test library's probe (tests/native/poll_probe.c) is the handler of
          a signal kept pending, so every poll notes the thread's CPU clock.
          Every gap is seen, from the call's start to its end; a call that
          never ends is stopped with KeyboardInterrupt after a CPU budget.
  pool    the work runs on the pool while the main thread waits. Ctrl-C is
          sent at many CPU times spread over the call (tests/ctrl_c.py);
          the figure is the most CPU time any one thread spent from the
          signal to the KeyboardInterrupt. It includes the wait's sleep of
          up to 100 ms between two checks, during which each worker runs on,
          so it bounds the workers' gaps from above.
  thread  on a thread other than the main one, which lets waiting threads
          take the interpreter at its polls. The main thread asks for it
          over and over and reads the walking thread's CPU clock each time
          it gets it: every gap between two polls that let go.

Then, in a second child, the call is interrupted late, where it has built
the most (Ctrl-C at half and at nine tenths of the CPU time it took, or of
its budget): "send to raise" is the CPU time the calling thread spent from
the signal to the KeyboardInterrupt, the larger of the two (for a thread
call, what the walking thread spent until the main thread's
KeyboardInterrupt). It is the gap to the next poll plus whatever the call
does on its way out: freeing what it built is left to the pool.

Inputs are those of the long-call tests, at sizes where the calls take
seconds. Memory: a few GB at the peak (one call at a time).

Run: PYTHONPATH=build/dev/python QM_TEST_NATIVE_LIB=build/dev/tests/libqm_test_native.so \\
         python3 bench/bench_poll_gaps.py [-k REGEX] [--samples N] [--runs N]
"""

import argparse
import json
import os
import pathlib
import re
import sys
import textwrap

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

from ctrl_c import run_child  # noqa: E402

COMMON = """
import io, json, os, sys, threading, time
import numpy as np
from quillmoth import _qm_cpu as qm
P = qm.persistence
S = P.PersistenceBarcodeSummary64
R = qm.Random_f64_f64
B = qm.Backend_f64_f64
D = qm.Distance_f64_f64


def rows(n, seed, dtype=np.float64):
    rng = np.random.default_rng(seed)
    times = np.concatenate([[0], np.sort(rng.choice(10 * n, n - 1, replace=False) + 1)])
    return np.column_stack([times, rng.integers(1, 9, n) / (4 if dtype != np.int64 else 1)]).astype(dtype)


def pcf(n, seed):
    return qm.Pcf_f64_f64(rows(n, seed))


def pcf_tensor(pcfs):
    t = qm.Pcf64Tensor(qm.Shape([len(pcfs)]))
    for k, p in enumerate(pcfs):
        t._set_element([k], p)
    return t


def barcode(n):
    rng = np.random.default_rng(0)
    births = rng.random(n)
    return P.Barcode64(np.column_stack([births, births + rng.random(n)]))


def floats(n):
    return qm.ndarray_to_tensor_64(np.random.default_rng(0).random(n))


ONE = qm.Float64Tensor(qm.Shape([1]), 1.0)
HUGE = ONE.broadcast_to([2**40])
HUGE_MASK = qm.BoolTensor(qm.Shape([1]), True).broadcast_to([2**40])
NATIVE = __import__("ctypes").cast(__import__("ctypes").CDLL(os.environ["QM_TEST_NATIVE_LIB"]).qm_test_first_f64,
                                   __import__("ctypes").c_void_p).value


def long_views():
    '''2**19 views of one Pcf of 2**21 points, of one barcode of 2**21 pairs.'''
    g = qm.Pcf_f64_f64(np.column_stack([np.arange(2.0**21), np.ones(2**21)]))
    t = qm.Pcf64Tensor(qm.Shape([1]), g).broadcast_to([2**19])
    pairs = np.column_stack([np.arange(2.0**21), np.arange(2.0**21) + 1])
    b = P.Barcode64Tensor(qm.Shape([1]), P.Barcode64(pairs)).broadcast_to([2**19])
    return g, t, b


def stopped(job):
    '''The job, stopped: it is returned, as freeing its copies is not part of the call.'''
    job.request_stop()
    job.wait_for(600000)
    return job
"""

MAIN = COMMON + """
import ctypes, signal
_probe = ctypes.PyDLL(os.environ["QM_TEST_NATIVE_LIB"])
_probe.qm_test_poll_probe.argtypes = [ctypes.c_int, ctypes.py_object]
_probe.qm_test_poll_probe.restype = None
_probe.qm_test_poll_probe_arm.argtypes = [ctypes.c_longlong]
for _f in ("largest_gap", "largest_gap_end", "total"):
    getattr(_probe, "qm_test_poll_probe_" + _f).restype = ctypes.c_double
_probe.qm_test_poll_probe_polls.restype = ctypes.c_longlong
signal.signal(signal.SIGUSR1, _probe.qm_test_poll_probe)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)  # debug_print writes megabytes
{setup}
worst = None
for _ in range({runs}):
    _probe.qm_test_poll_probe_arm(int({budget} * 1e9))
    try:
        result = {call}  # kept: freeing a large result is not part of the call
    except KeyboardInterrupt:
        pass
    _probe.qm_test_poll_probe_disarm()
    result = None
    got = [_probe.qm_test_poll_probe_largest_gap(), _probe.qm_test_poll_probe_largest_gap_end(),
           _probe.qm_test_poll_probe_total(), _probe.qm_test_poll_probe_polls()]
    worst = got if worst is None or got[0] > worst[0] else worst
print("RESULT", json.dumps(worst), file=sys.stderr, flush=True)
"""

POOL = COMMON + """
{setup}
# The signal times spread over the whole call: its CPU time on every thread.
start = time.process_time()
if {budget}:
    interrupt_when_busy(lambda: {call}, pool=True, cpu_ms={budget} * 1000)
else:
    {call}
span = time.process_time() - start
delays = []
for k in range({samples}):
    try:
        outcome, cpu = interrupt_when_busy(lambda: {call}, pool=True, cpu_ms=10 + (k + 0.5) * span * 1000 / {samples})
    except KeyboardInterrupt:  # sent as the call ended: nothing to measure
        continue
    if outcome == "interrupted":
        delays.append(cpu)
print("RESULT", json.dumps([max(delays), None, span, len(delays)]), file=sys.stderr, flush=True)
"""

THREAD = COMMON + """
{setup}
sys.setswitchinterval(1e-6)
started = threading.Event()


ended = []


def work():
    started.set()
    {call}
    ended.append(time.thread_time())  # its clock goes with the thread


th = threading.Thread(target=work, daemon=True)
th.start()
started.wait()
clock = time.pthread_getcpuclockid(th.ident)
marks = [time.clock_gettime(clock)]
while not ended and marks[-1] - marks[0] < {budget}:
    time.sleep(0)  # lets go; taking the interpreter back waits for the walk's next poll
    try:
        marks.append(time.clock_gettime(clock))
    except OSError:
        break
marks += ended
gaps = np.diff(marks)
k = int(np.argmax(gaps))
print("RESULT", json.dumps([float(gaps[k]), marks[k + 1] - marks[0], marks[-1] - marks[0], len(gaps)]),
      file=sys.stderr, flush=True)
os._exit(0)
"""

# Ctrl-C late in the call: at these fractions of `span`, the CPU time the
# first child found the call to take (its budget, for a call that does not
# end). A call that ends before the signal adds nothing.
LATE = (0.5, 0.9)

RAISE = COMMON + """
{setup}
worst = None
for frac in {late}:
    try:
        if {thread}:
            outcome, cpu, _ = interrupt_while_thread_busy(lambda: {call}, cpu_ms=frac * {span} * 1000)
        else:
            outcome, cpu = interrupt_when_busy(lambda: {call}, pool={pool}, cpu_ms=frac * {span} * 1000,
                                               caller=True)
    except KeyboardInterrupt:  # sent as the call ended: nothing to measure
        continue
    if outcome == "interrupted":
        worst = cpu if worst is None else max(worst, cpu)
    if {thread}:
        break  # the call runs on in its thread
print("RESULT", json.dumps(worst), file=sys.stderr, flush=True)
os._exit(0)
"""

# (name, input, mode, setup, call, budget): budget, seconds of CPU time after
# which a main-thread call is stopped (0: it runs to its end), the signal
# time of the pool calls' first run (which sets the span of the later
# signals; 0 lets it end), or how long the thread calls are watched.
CALLS = [
    # Random fills and barcodes.
    ("noisy_sin(out, 20000)", "out of 4,000", "main", "out = qm.Pcf64Tensor(qm.Shape([4000]))",
     "R.noisy_sin(out, 20000)", 0),
    ("noisy_cos(out, 2*10**7)", "out of 4", "main", "out = qm.Pcf64Tensor(qm.Shape([4]))",
     "R.noisy_cos(out, 2 * 10**7)", 6),
    ("barcode_to_betti_curve(b)", "10^7 pairs", "main", "b = barcode(10**7)", "S.barcode_to_betti_curve(b)", 0),
    ("barcode_to_stable_rank(b)", "10^7 pairs", "main", "b = barcode(10**7)", "S.barcode_to_stable_rank(b)", 0),
    ("barcode_to_accumulated_persistence(b)", "10^7 pairs", "main", "b = barcode(10**7)",
     "S.barcode_to_accumulated_persistence(b)", 0),
    ("b.is_isomorphic_to(b)", "2*10^7 pairs", "main", "b = barcode(2 * 10**7)", "b.is_isomorphic_to(b)", 0),
    ("str(b)", "10^7 pairs", "main", "b = barcode(10**7)", "str(b)", 4),
    ("Barcode64(values)", "5*10^7 pairs", "main", "v = np.random.default_rng(0).random((5 * 10**7, 2))",
     "P.Barcode64(v)", 0),
    # Single Pcfs.
    ("f * g", "3*10^7 points each", "main", "f, g = pcf(3 * 10**7, 1), pcf(3 * 10**7, 2)", "f * g", 0),
    ("f32 + g32", "2^23 points each", "main",
     "f, g = qm.Pcf_f32_f32(rows(2**23, 3, np.float32)), qm.Pcf_f32_f32(rows(2**23, 4, np.float32))", "f + g", 0),
    ("i / j (integers)", "2^23 points each", "main",
     "i, j = qm.Pcf_i64_i64(rows(2**23, 5, np.int64)), qm.Pcf_i64_i64(rows(2**23, 6, np.int64))", "i / j", 0),
    ("f * 2.5", "2^23 points", "main", "f = pcf(2**23, 1)", "f * 2.5", 0),
    ("3.0 - f", "2^23 points", "main", "f = pcf(2**23, 1)", "3.0 - f", 0),
    ("-f", "2^23 points", "main", "f = pcf(2**23, 1)", "-f", 0),
    ("f ** 1.5", "2^23 points", "main", "f = pcf(2**23, 1)", "f ** 1.5", 0),
    ("f.copy()", "2^23 points", "main", "f = pcf(2**23, 1)", "f.copy()", 0),
    ("single_l1_norm(f)", "2^23 points", "main", "f = pcf(2**23, 1)", "B.single_l1_norm(f)", 0),
    ("single_l2_norm(f)", "2^23 points", "main", "f = pcf(2**23, 1)", "B.single_l2_norm(f)", 0),
    ("single_lp_norm(f, 2.5)", "2^23 points", "main", "f = pcf(2**23, 1)", "B.single_lp_norm(f, 2.5)", 0),
    ("single_linfinity_norm(f)", "2^23 points", "main", "f = pcf(2**23, 1)", "B.single_linfinity_norm(f)", 0),
    ("f(times)", "2^23 points, 2^16 times", "main",
     "f = pcf(2**23, 1)\ntimes = np.random.default_rng(10).random(2**16) * 10 * 2**23", "f(times)", 0),
    ("Pcf_f64_f64(array)", "3*10^7 points", "main", "a = rows(3 * 10**7, 9)", "qm.Pcf_f64_f64(a)", 0),
    ("combine(f, g, native)", "2^23 points each", "main", "f, g = pcf(2**23, 1), pcf(2**23, 2)",
     "B.combine(f, g, NATIVE)", 0),
    ("iterate_rectangles(f, g)", "3*10^6 points each", "main", "f, g = pcf(3 * 10**6, 1), pcf(3 * 10**6, 2)",
     "B.iterate_rectangles(f, g)", 0),
    ("average([f, g]) (its copies)", "2^23 points each", "main", "f, g = pcf(2**23, 1), pcf(2**23, 2)",
     "B.average([f, g])", 0),
    ("debug_print(f)", "2^21 points", "main", "f = pcf(2**21, 1)", "f.debug_print()", 3),
    ("lp_distance_l1(f, g)", "2^23 points each", "main", "f, g = pcf(2**23, 1), pcf(2**23, 2)",
     "D.lp_distance_l1(f, g)", 0),
    ("lp_distance_lp(f, g, 2.5)", "2^23 points each", "main", "f, g = pcf(2**23, 1), pcf(2**23, 2)",
     "D.lp_distance_lp(f, g, 2.5)", 0),
    # Pcf tensors.
    ("t * t * t (Pcf tensor)", "4 Pcfs of 10^7 points", "main",
     "t = pcf_tensor([pcf(10**7, 11 + k) for k in range(4)])", "t * t * t", 0),
    ("Pcf64Tensor(shape, f) fill", "10^7 elements", "main", "f = pcf(4, 1)",
     "qm.Pcf64Tensor(qm.Shape([10**7]), f)", 0),
    # Pcf tensors of millions of short elements, made anew: a late Ctrl-C
    # meets millions of Pcfs built.
    ("many: v.copy()", "view of 2*10^7 Pcfs", "main", "v = pcf_tensor([pcf(2, 1)]).broadcast_to([2 * 10**7])",
     "v.copy()", 0),
    ("many: v * 2.0", "view of 2*10^7 Pcfs", "main", "v = pcf_tensor([pcf(2, 1)]).broadcast_to([2 * 10**7])",
     "v * 2.0", 0),
    ("many: t * 2.0", "4*10^6 Pcfs", "main", "t = qm.Pcf64Tensor(qm.Shape([4 * 10**6]), pcf(2, 1))", "t * 2.0", 0),
    ("many: Pcf64Tensor.concatenate([v, v])", "view of 2*10^7 Pcfs", "main",
     "v = pcf_tensor([pcf(2, 1)]).broadcast_to([2 * 10**7])", "qm.Pcf64Tensor.concatenate([v, v], 0)", 0),
    ("many: cdist_l1(v, one) setup", "view of 2*10^7 x 1 Pcfs", "main",
     "v = pcf_tensor([pcf(2, 1)]).broadcast_to([2 * 10**7])\none = pcf_tensor([pcf(2, 2)])",
     "stopped(D.cdist_l1(v, one)[0])", 0),
    # Pcf and barcode tensors of one long element, copied whole by plain walks.
    ("long: t.copy()", "1 Pcf of 3*10^7 points", "main", "t = pcf_tensor([pcf(3 * 10**7, 1)])", "t.copy()", 0),
    ("long: Pcf64Tensor(shape, f) fill", "2 copies of 3*10^7 points", "main", "f = pcf(3 * 10**7, 1)",
     "qm.Pcf64Tensor(qm.Shape([2]), f)", 0),
    ("long: Pcf64Tensor.concatenate([t, t])", "1 Pcf of 3*10^7 points", "main",
     "t = pcf_tensor([pcf(3 * 10**7, 1)])", "qm.Pcf64Tensor.concatenate([t, t], 0)", 0),
    ("long: t[...] = src", "1 Pcf of 3*10^7 points", "main",
     "t = pcf_tensor([pcf(4, 1)])\nsrc = pcf_tensor([pcf(3 * 10**7, 2)])", "t.__setitem__([], src)", 0),
    ("long: cast_pcf64_pcf32(t)", "1 Pcf of 3*10^7 points", "main", "t = pcf_tensor([pcf(3 * 10**7, 1)])",
     "qm.cast_pcf64_pcf32(t)", 0),
    ("long: cdist_l1 setup", "1 x 1 Pcfs of 3*10^7 points", "main",
     "x, y = pcf_tensor([pcf(3 * 10**7, 1)]), pcf_tensor([pcf(4, 2)])", "stopped(D.cdist_l1(x, y)[0])", 0),
    ("long: barcode tensor copy", "1 barcode of 3*10^7 pairs", "main",
     "b = P.Barcode64Tensor(qm.Shape([1]), barcode(3 * 10**7))", "b.copy()", 0),
    ("make_from_serial_content_64", "2*10^7 rows, 2 Pcfs", "main",
     "content = rows(2 * 10**7, 1)\nranges = np.array([[0, 10**7], [10**7, 2 * 10**7]])",
     "qm.make_from_serial_content_64(content, ranges)", 0),
    ("views: t.array_equal(t)", "2^19 x 2^21 points", "main", "g, t, b = long_views()", "t.array_equal(t)", 2),
    ("views: t += 1.0", "2^19 x 2^21 points", "main", "g, t, b = long_views()", "t.__iadd__(1.0)", 2),
    ("views: t[...] = src", "2^19 x 2^21 points", "main",
     "g, t, b = long_views()\nsrc = qm.Pcf64Tensor(qm.Shape([1]), g * 2.0)", "t.__setitem__([], src)", 2),
    ("views: t.masked_fill(mask, g)", "2^19 x 2^21 points", "main",
     "g, t, b = long_views()\nmask = qm.BoolTensor(qm.Shape([1]), True).broadcast_to([2**19])",
     "t.masked_fill(mask, g)", 2),
    ("views: b.array_equal(b) (barcodes)", "2^19 x 2^21 pairs", "main", "g, t, b = long_views()",
     "b.array_equal(b)", 2),
    # Numeric tensors.
    ("HUGE.array_equal(HUGE)", "2^40 view", "main", "", "HUGE.array_equal(HUGE)", 1),
    ("HUGE.allclose(HUGE)", "2^40 view", "main", "", "HUGE.allclose(HUGE)", 1),
    ("HUGE += 1", "2^40 view", "main", "", "HUGE.__iadd__(1)", 1),
    ("HUGE **= 2", "2^40 view", "main", "", "HUGE.__ipow__(2)", 1),
    ("HUGE.masked_fill(mask, 2.0)", "2^40 views", "main", "", "HUGE.masked_fill(HUGE_MASK, 2.0)", 1),
    ("Float64Tensor.concatenate([a, a])", "a of 6*10^7", "main", "a = floats(6 * 10**7)",
     "qm.Float64Tensor.concatenate([a, a], 0)", 0),
    ("a.copy()", "6*10^7", "main", "a = floats(6 * 10**7)", "a.copy()", 0),
    ("a.masked_select(mask)", "6*10^7", "main",
     "a = floats(6 * 10**7)\nmask = qm.ndarray_to_bool_tensor(np.random.default_rng(1).random(6 * 10**7) < 0.5)",
     "a.masked_select(mask)", 0),
    ("a.index_select(0, idx)", "6*10^7", "main",
     "a = floats(6 * 10**7)\nidx = qm.ndarray_to_tensor_i64(np.random.default_rng(1).integers(0, 6 * 10**7, 6 * 10**7))",
     "a.index_select(0, idx)", 0),
    ("cast_f64_i32(a)", "6*10^7", "main", "a = floats(6 * 10**7)", "qm.cast_f64_i32(a)", 0),
    ("ndarray_to_tensor_64(array)", "6*10^7", "main", "x = np.random.default_rng(0).random(6 * 10**7)",
     "qm.ndarray_to_tensor_64(x)", 0),
    ("BoolTensor(shape, True)", "6*10^8", "main", "", "qm.BoolTensor(qm.Shape([6 * 10**8]), True)", 0),
    ("Float64Tensor.array_split(a, 3*10^6)", "a of 6*10^6", "main", "a = floats(6 * 10**6)",
     "qm.Float64Tensor.array_split(a, 3 * 10**6)", 0),
    ("Float64Tensor.split_indices(a, 3*10^6 cuts)", "a of 6*10^6", "main",
     "a = floats(6 * 10**6)\ncuts = list(range(0, 6 * 10**6, 2))", "qm.Float64Tensor.split_indices(a, cuts)", 0),
    # Matrices and files.
    ("SymmetricMatrix_f64(n, 1.0)", "n = 10^4", "main", "", "qm.SymmetricMatrix_f64(10**4, 1.0)", 0),
    ("DistanceMatrix_f64.from_dense(x)", "6000 x 6000", "main",
     "x = np.random.default_rng(0).random((6000, 6000))\nx = x + x.T\nnp.fill_diagonal(x, 0)",
     "qm.DistanceMatrix_f64.from_dense(x)", 0),
    ("m.to_dense()", "order 6000", "main", "m = qm.DistanceMatrix_f64(6000)", "m.to_dense()", 0),
    ("m.allclose(m) (matrix)", "order 6000", "main", "m = qm.DistanceMatrix_f64(6000)", "m.allclose(m)", 0),
    ("save_float64_tensor to BytesIO", "10^8 values (view)", "main",
     "v = ONE.broadcast_to([10**8])", "qm.IoOps.save_float64_tensor(v, io.BytesIO())", 2),
    ("load_tensor_from_file", "10^7 values", "main",
     "f = io.BytesIO()\nqm.IoOps.save_float64_tensor(floats(10**7), f)\ndata = f.getvalue()",
     "qm.IoOps.load_tensor_from_file(io.BytesIO(data))", 0),
    ("load_object_from_file (Pcf)", "5*10^6 points", "main",
     "f = io.BytesIO()\nqm.IoOps.save_pcf64_object(pcf(5 * 10**6, 1), f)\ndata = f.getvalue()",
     "qm.IoOps.load_object_from_file(io.BytesIO(data))", 0),
    # What a job checks and copies before it starts (the job is stopped at once).
    ("spawn_ripser_pcloud_euclidean_task checks", "10^7 clouds (view)", "main",
     "c = qm.PointCloud64Tensor(qm.Shape([1]), qm.ndarray_to_tensor_64(np.zeros((5, 2)))).broadcast_to([10**7])\n"
     "bars = P.Barcode64Tensor(qm.Shape([1]))",
     "stopped(P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(c, bars, 1, False))", 0),
    ("spawn_ripser_distmat_task checks", "10^7 matrices (view)", "main",
     "m = qm.DistanceMatrix64Tensor(qm.Shape([1]), qm.DistanceMatrix_f64(3)).broadcast_to([10**7])\n"
     "bars = P.Barcode64Tensor(qm.Shape([1]))",
     "stopped(P.PersistenceRipser64.spawn_ripser_distmat_task(m, bars, 1, False))", 0),
    ("spawn_barcode_to_betti_curve_task checks", "2^40 view", "main",
     "bars = P.Barcode64Tensor(qm.Shape([1]), P.Barcode64(np.array([[0.0, 1.0]]))).broadcast_to([2**40])\n"
     "out = qm.Pcf64Tensor(qm.Shape([1]))",
     "stopped(S.spawn_barcode_to_betti_curve_task(bars, out))", 1),
    ("spawn_barcode_to_stable_rank_task checks", "2^40 view", "main",
     "bars = P.Barcode64Tensor(qm.Shape([1]), P.Barcode64(np.array([[0.0, 1.0]]))).broadcast_to([2**40])\n"
     "out = qm.Pcf64Tensor(qm.Shape([1]))",
     "stopped(S.spawn_barcode_to_stable_rank_task(bars, out))", 1),
    ("pdist_l1 setup", "2 Pcfs of 2^23 points", "main", "t = pcf_tensor([pcf(2**23, 1), pcf(2**23, 2)])",
     "stopped(D.pdist_l1(t)[0])", 0),
    ("cdist_l1 setup", "1 x 1 Pcfs of 2^23 points", "main",
     "x, y = pcf_tensor([pcf(2**23, 1)]), pcf_tensor([pcf(2**23, 2)])", "stopped(D.cdist_l1(x, y)[0])", 0),
    ("InnerProduct l2 setup", "2 Pcfs of 2^23 points", "main", "t = pcf_tensor([pcf(2**23, 1), pcf(2**23, 2)])",
     "stopped(qm.InnerProduct_f64_f64.l2(t)[0])", 0),
    # Calls that wait for the pool.
    ("t == t (Pcf tensor, pool)", "2^19 x 2^21 points", "pool", "g, t, b = long_views()", "t == t", 2),
    ("mean(t, 0)", "2^40 view", "pool",
     "t = qm.Pcf64Tensor(qm.Shape([1, 1]), pcf(3, 1)).broadcast_to([2**40, 1])",
     "qm.Reductions_f64_f64.mean(t, 0)", 1),
    ("evaluation t(times)", "10^7 times", "pool",
     "t = qm.Pcf64Tensor(qm.Shape([1]), pcf(1000, 1))\ntimes = np.random.default_rng(0).random(10**7) * 10000",
     "t(times)", 0),
    ("average of 8*10^6 Pcfs", "8*10^6 Pcfs", "pool", "fs = [qm.Pcf_f64_f64(np.array([[0.0, 1.0]]))] * 8_000_000",
     "B.average(fs)", 0),
    ("sample_poisson (slots)", "10^7 clouds", "pool",
     "out = qm.PointCloud64Tensor(qm.Shape([10**7]))\ng = qm.RandomGenerator(1)",
     "qm.point_process.Poisson64.sample_poisson(out, 1, 2.0, [0.0], [1.0], g)", 0),
    # On a thread other than the main one.
    ("thread: HUGE.array_equal(HUGE)", "2^40 view", "thread", "", "HUGE.array_equal(HUGE)", 1),
    ("thread: HUGE *= 1.0", "2^40 view", "thread", "", "HUGE.__imul__(1.0)", 1),
    ("thread: HUGE.allclose(HUGE)", "2^40 view", "thread", "", "HUGE.allclose(HUGE)", 1),
    ("thread: Int32 w *= w", "(2^63 - 1) x 2 view", "thread",
     "w = qm.Int32Tensor(qm.Shape([2]), 1).broadcast_to([2**63 - 1, 2])", "w.__imul__(w)", 1),
    ("thread: HUGE.masked_fill(mask, 2.0)", "2^40 views", "thread", "", "HUGE.masked_fill(HUGE_MASK, 2.0)", 1),
    ("thread: Pcf tensor t += 1.0", "2^40 view", "thread",
     "t = qm.Pcf64Tensor(qm.Shape([1]), pcf(2, 1)).broadcast_to([2**40])", "t.__iadd__(1.0)", 1),
    ("thread: Pcf tensor t.array_equal(t)", "2^40 view", "thread",
     "t = qm.Pcf64Tensor(qm.Shape([1]), pcf(2, 1)).broadcast_to([2**40])", "t.array_equal(t)", 1),
    ("thread: Pcf tensor t[...] = src", "2^40 view", "thread",
     "t = qm.Pcf64Tensor(qm.Shape([1]), pcf(2, 1)).broadcast_to([2**40])\n"
     "src = qm.Pcf64Tensor(qm.Shape([1]), pcf(1, 2))", "t.__setitem__([], src)", 1),
    ("thread: barcode tensor b.array_equal(b)", "2^40 view", "thread",
     "b = P.Barcode64Tensor(qm.Shape([1]), P.Barcode64(np.array([[0.0, 1.0]]))).broadcast_to([2**40])",
     "b.array_equal(b)", 1),
    ("thread: point cloud tensor c.array_equal(c)", "2^40 view", "thread",
     "c = qm.PointCloud64Tensor(qm.Shape([1]), qm.Float64Tensor(qm.Shape([2]), 1.0)).broadcast_to([2**40])",
     "c.array_equal(c)", 1),
    ("thread: views t.array_equal(t)", "2^19 x 2^21 points", "thread", "g, t, b = long_views()",
     "t.array_equal(t)", 2),
    ("thread: f * g", "3*10^7 points each", "thread", "f, g = pcf(3 * 10**7, 1), pcf(3 * 10**7, 2)", "f * g", 3),
    ("thread: noisy_sin(out, 1000) endless", "2^40 view", "thread",
     "out = qm.Pcf64Tensor(qm.Shape([1])).broadcast_to([2**40])", "R.noisy_sin(out, 1000)", 1),
    ("thread: noisy_cos(out, 10^7)", "out of 4", "thread", "out = qm.Pcf64Tensor(qm.Shape([4]))",
     "R.noisy_cos(out, 10**7)", 3),
    ("thread: barcode_to_betti_curve(b)", "10^7 pairs", "thread", "b = barcode(10**7)",
     "S.barcode_to_betti_curve(b)", 5),
    ("thread: b.is_isomorphic_to(b)", "2*10^7 pairs", "thread", "b = barcode(2 * 10**7)",
     "b.is_isomorphic_to(b)", 10),
    ("thread: spawn_barcode_to_stable_rank_task checks", "2^40 view", "thread",
     "bars = P.Barcode64Tensor(qm.Shape([1]), P.Barcode64(np.array([[0.0, 1.0]]))).broadcast_to([2**40])\n"
     "out = qm.Pcf64Tensor(qm.Shape([1]))", "S.spawn_barcode_to_stable_rank_task(bars, out)", 1),
    ("thread: save_bool_tensor to BytesIO", "2^40 view", "thread",
     "flags = qm.BoolTensor(qm.Shape([1]), True).broadcast_to([2**40])",
     "qm.IoOps.save_bool_tensor(flags, io.BytesIO())", 1),
]

TEMPLATES = {"main": MAIN, "pool": POOL, "thread": THREAD}


def result_of(code):
    proc = run_child(textwrap.dedent(code), timeout=1800)
    for line in proc.stderr.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    raise RuntimeError(f"no result (status {proc.returncode}):\n{proc.stderr[-2000:]}")


def measure(mode, setup, call, budget, samples, runs):
    return result_of(TEMPLATES[mode].format(setup=setup, call=call, budget=budget, samples=samples,
                                            runs=runs if budget == 0 else 1))


def send_to_raise(mode, setup, call, budget, total):
    """The calling thread's CPU time from a late Ctrl-C to the KeyboardInterrupt."""
    span = budget if budget and mode != "pool" else total
    return result_of(RAISE.format(setup=setup, call=call, late=LATE, span=span, pool=mode == "pool",
                                  thread=mode == "thread"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-k", default="", help="only the calls whose name this regular expression finds")
    parser.add_argument("--samples", type=int, default=16, help="signals per pool call")
    parser.add_argument("--runs", type=int, default=1, help="runs of each main-thread call that ends, in one interpreter")
    args = parser.parse_args()
    if "QM_TEST_NATIVE_LIB" not in os.environ:
        sys.exit("set QM_TEST_NATIVE_LIB to the test library (build/dev/tests/libqm_test_native.so)")
    print(f"load average at the start: {open('/proc/loadavg').read().split()[:3]}")
    print("| call | input | how | largest gap (CPU s) | at (CPU s) | call's CPU (s) | polls | send to raise (CPU s) |")
    print("|---|---|---|---|---|---|---|---|")
    for name, size, mode, setup, call, budget in CALLS:
        if not re.search(args.k, name):
            continue
        gap, at, total, count = measure(mode, setup, call, budget, args.samples, args.runs)
        late = send_to_raise(mode, setup, call, budget, total)
        where = "-" if at is None else f"{at:.2f}"
        raised = "-" if late is None else f"{late:.3f}"
        print(f"| `{name}` | {size} | {mode} | {gap:.3f} | {where} | {total:.2f} | {count} | {raised} |", flush=True)
    print(f"load average at the end: {open('/proc/loadavg').read().split()[:3]}")


if __name__ == "__main__":
    main()
