"""Long tensor calls and the rest of the program. A call that walks for hours
on a thread other than the main one lets the other threads run at its polls:
the main thread answers Ctrl-C, keeps running, and the program exits with
its status while the walk goes on in a daemon thread. Meanwhile the call's
compound operands refuse writes and show whole elements. On the main
thread, walks over a few long elements answer Ctrl-C as walks over many
short ones do.

Every case runs in a child process (tests/ctrl_c.py). Its work cannot end
before it is stopped (views of 2**40 elements, or of 2**19 elements of
2**21 points each), and its Ctrl-C comes once the walking thread has spent
CPU time in the call, so the order of events is certain; the timeouts only
catch a hang."""

import os

import pytest

from ctrl_c import CPU_BOUND, UNWIND_CPU_BOUND, run_child

SETUP = """
import sys, threading, time
import numpy as np
from quillmoth import _qm_cpu as qm
P = qm.persistence

def pcf(values):
    values = np.asarray(values, dtype=float)
    return qm.Pcf_f64_f64(np.column_stack([np.arange(len(values), dtype=float), values]))

ONE = qm.Float64Tensor(qm.Shape([1]), 1.0)
"""

# A walk of 2**40 elements or more in each row; `base` names the tensor whose
# storage the call reads or writes, where the call has compound operands.
WORKER_CALLS = {
    "array_equal": ("v = ONE.broadcast_to([2**40])", "v.array_equal(v)"),
    "imul_number": ("v = ONE.broadcast_to([2**40])", "v.__imul__(1.0)"),
    "int32_imul_view": ("w = qm.Int32Tensor(qm.Shape([2]), 1).broadcast_to([2**63 - 1, 2])",
                        "w.__imul__(w)"),
    "allclose": ("v = ONE.broadcast_to([2**40])", "v.allclose(v)"),
    "masked_fill": ("v = ONE.broadcast_to([2**40])\n"
                    "mask = qm.BoolTensor(qm.Shape([1]), True).broadcast_to([2**40])",
                    "v.masked_fill(mask, 2.0)"),
    "pcf_array_equal": ("base = qm.Pcf64Tensor(qm.Shape([1]), pcf([1.0, 2.0]))\n"
                        "v = base.broadcast_to([2**40])", "v.array_equal(v)"),
    "pcf_iadd_number": ("base = qm.Pcf64Tensor(qm.Shape([1]), pcf([1.0, 2.0]))\n"
                        "v = base.broadcast_to([2**40])", "v.__iadd__(1.0)"),
    "pcf_setitem": ("base = qm.Pcf64Tensor(qm.Shape([1]), pcf([1.0, 2.0]))\n"
                    "v = base.broadcast_to([2**40])\n"
                    "src = qm.Pcf64Tensor(qm.Shape([1]), pcf([3.0]))", "v.__setitem__([], src)"),
    "barcode_array_equal": ("base = P.Barcode64Tensor(qm.Shape([1]), P.Barcode64(np.array([[0.0, 1.0]])))\n"
                            "v = base.broadcast_to([2**40])", "v.array_equal(v)"),
    "point_cloud_array_equal": ("base = qm.PointCloud64Tensor(qm.Shape([1]), qm.Float64Tensor(qm.Shape([2]), 1.0))\n"
                       "v = base.broadcast_to([2**40])", "v.array_equal(v)"),
}

# The worker arms the CPU-time watch on its own clock right before the call:
# SIGINT comes once the call has run for 50 ms of that thread's CPU time, and
# the main thread, waiting on an event, can only answer it if the walk lets
# go of the GIL. It then runs a hundred Python loops, each giving the GIL
# away and taking it back, while the walk goes on, and ends the program with
# status 7. (Not Thread.join: a join that Ctrl-C
# interrupts marks the running thread as ended.)
WORKER_THREAD = """
{setup}
outcome, delay, ended = interrupt_while_thread_busy(lambda: {call})
total = 0
for i in range(100):
    total += sum(range(100))
    time.sleep(0)  # lets go of the GIL: taking it back needs the walk to let go again
print(outcome, delay is not None and delay < {bound}, delay, total, not ended, flush=True)
sys.exit(7)
"""


@pytest.mark.parametrize("name", sorted(WORKER_CALLS))
def test_a_long_call_on_another_thread_lets_the_main_thread_answer_ctrl_c_run_and_exit(name):
    setup, call = WORKER_CALLS[name]
    out = run_child(WORKER_THREAD.format(setup=SETUP + setup, call=call, bound=CPU_BOUND), timeout=120)
    words = out.stdout.split()
    assert words[:2] == ["interrupted", "True"], (out.stdout, out.stderr)
    assert words[3:] == [str(100 * 4950), "True"], out.stdout
    assert out.returncode == 7, out.stderr
    assert "Fatal" not in out.stderr and "terminate" not in out.stderr, out.stderr


# While a worker walks over `base` (two Pcfs of values k % 2 + m after m
# additions), the main thread's writes to base are refused and what it reads
# is whole: each Pcf's values less k % 2 are all one number. A copy pins what
# it reads: beside a walk that writes base it is refused, since a copy on a
# thread that lets go inside an element would find that element replaced.
WORKER_WALKS = {
    "reading": ("view.array_equal(view)", "True"),
    "writing": ("view.__iadd__(1.0)", "tensor is in use by a running computation"),
}

PINNED = SETUP + """
base = qm.Pcf64Tensor(qm.Shape([2]), pcf(np.arange(1000) % 2))
view = base.broadcast_to([2**40, 2])
other = qm.Pcf64Tensor(qm.Shape([2]), pcf([5.0]))
mask = qm.BoolTensor(qm.Shape([2]), True)
positions = qm.Int64Tensor(qm.Shape([1]), 0)

WRITES = {{
    "set_element": lambda: base._set_element([0], pcf([5.0])),
    "setitem": lambda: base.__setitem__([], other),
    "masked_fill": lambda: base.masked_fill(mask, pcf([5.0])),
    "masked_assign": lambda: base.masked_assign(mask, other),
    "index_fill": lambda: base.index_fill(0, positions, pcf([5.0])),
    "iadd_number": lambda: base.__iadd__(1.0),
    "isub_pcf": lambda: base.__isub__(pcf([5.0])),
    "imul_tensor": lambda: base.__imul__(other),
}}

def whole(f):
    values = np.asarray(f)[:, 1] - np.arange(1000) % 2
    return bool(np.all(values == values[0]))

outcome, _, ended = interrupt_while_thread_busy(lambda: {walk})
if outcome != "interrupted":
    print("the walk ended", flush=True)
else:
    refused = []
    for name, write in WRITES.items():
        try:
            write()
        except RuntimeError as e:
            if str(e) == "tensor is in use by a running computation":
                refused.append(name)
    print("refused", sorted(refused) == sorted(WRITES), flush=True)
    reads = [whole(base._get_element([k % 2])) for k in range(200)]
    try:
        copies = all(whole(f) for _ in range(20) for f in (base.copy()._get_element([0]), base.copy()._get_element([1])))
    except RuntimeError as e:
        copies = str(e)
    print("whole", all(reads), not ended, flush=True)
    print(copies, flush=True)
    sys.exit(0)
"""


@pytest.mark.parametrize("walk", sorted(WORKER_WALKS))
def test_a_walk_on_another_thread_holds_its_compound_operands(walk):
    call, copies = WORKER_WALKS[walk]
    out = run_child(PINNED.format(walk=call), timeout=120)
    assert out.stdout.splitlines() == ["refused True", "whole True True", copies], (out.stdout, out.stderr)
    assert out.returncode == 0, out.stderr


# A job replaces its `out` tensor with its output when it starts. While a
# walk on another thread holds that tensor (the very object it walks, or a
# tensor sharing its storage), every spawn is refused before the job starts,
# and the walked tensor keeps its shape and its elements.
HELD_OUT = {
    "summaries": ("base = qm.Pcf64Tensor(qm.Shape([2]), pcf([1.0, 2.0]))",
                  ["S.spawn_barcode_to_stable_rank_task(bars, out)",
                   "S.spawn_barcode_to_betti_curve_task(bars, out)",
                   "S.spawn_barcode_to_accumulated_persistence_task(bars, out, 9.0)"]),
    "persistence": ("base = P.Barcode64Tensor(qm.Shape([2]), P.Barcode64(np.array([[0.0, 1.0]])))",
                    ["R.spawn_ripser_pcloud_euclidean_task(clouds, out, 1, False)",
                     "R.spawn_ripser_distmat_task(matrices, out, 1, False)"]),
}

SPAWN_ON_HELD = SETUP + """
S, R = P.PersistenceBarcodeSummary64, P.PersistenceRipser64
bars = P.Barcode64Tensor(qm.Shape([3]), P.Barcode64(np.array([[0.0, 1.0]])))
clouds = qm.PointCloud64Tensor(qm.Shape([3]), qm.Float64Tensor(qm.Shape([4, 2]), 1.0))
matrices = qm.DistanceMatrix64Tensor(qm.Shape([3]), qm.DistanceMatrix_f64(4))
{setup}
view = base.broadcast_to([2**40, 2])
before = [np.asarray(base._get_element([k])).tolist() for k in range(2)]
outcome, _, ended = interrupt_while_thread_busy(lambda: view.array_equal(view))
refused = []
for out in (view, base):
    for spawn in [{spawns}]:
        try:
            spawn()
        except RuntimeError as e:
            refused.append(str(e) == "tensor is in use by a running computation")
kept = (view.shape == (2**40, 2) and base.shape == (2,) and
        [np.asarray(base._get_element([k])).tolist() for k in range(2)] == before)
print(outcome, sum(refused), kept, not ended, flush=True)
"""


@pytest.mark.parametrize("kind", sorted(HELD_OUT))
def test_a_job_refuses_an_out_tensor_that_a_walk_on_another_thread_holds(kind):
    setup, spawns = HELD_OUT[kind]
    code = SPAWN_ON_HELD.format(setup=setup, spawns=", ".join(f"lambda: {s}" for s in spawns))
    out = run_child(code, timeout=120)
    assert out.stdout.split() == ["interrupted", str(2 * len(spawns)), "True", "True"], (out.stdout, out.stderr)
    assert out.returncode == 0, out.stderr


# Walks over a few long elements on the main thread: 2**19 elements of 2**21
# points or pairs each, below one poll interval counted by elements. After
# the interrupt a small computation is right, the tensor the walk held takes
# writes again, and what an in-place walk wrote holds whole elements.
LONG = 2**21
MAIN_THREAD_CALLS = {
    "pcf_array_equal": "t.array_equal(t)",
    "pcf_iadd_number": "t.__iadd__(1.0)",
    "pcf_setitem": "t.__setitem__([], src)",
    "pcf_masked_fill": "t.masked_fill(mask, g)",
    "pcf_eq": "t.__eq__(t)",
    "barcode_array_equal": "b.array_equal(b)",
}

MAIN_THREAD = SETUP + f"""
g = pcf(np.ones({LONG}))
base = qm.Pcf64Tensor(qm.Shape([1]), g)
t = base.broadcast_to([2**19])
src = qm.Pcf64Tensor(qm.Shape([1]), pcf(np.full({LONG}, 2.0)))
mask = qm.BoolTensor(qm.Shape([1]), True).broadcast_to([2**19])
pairs = np.column_stack([np.arange({LONG}, dtype=float), np.arange({LONG}, dtype=float) + 1])
b = P.Barcode64Tensor(qm.Shape([1]), P.Barcode64(pairs)).broadcast_to([2**19])
""" + """
outcome, delay = interrupt_when_busy(lambda: {call}, pool={pool})
print(outcome, delay is not None and delay < {bound}, delay, flush=True)
values = np.asarray(base._get_element([0]))[:, 1]
print("whole", bool(np.all(values == values[0])), flush=True)
small = qm.Pcf64Tensor(qm.Shape([3]), pcf([1.0, 2.0]))
print("small", (small + small).array_equal(qm.Pcf64Tensor(qm.Shape([3]), pcf([2.0, 4.0]))), flush=True)
base._set_element([0], pcf([7.0]))
print("writable", np.asarray(base._get_element([0])).tolist() == [[0.0, 7.0]], flush=True)
"""


@pytest.mark.parametrize("name", sorted(MAIN_THREAD_CALLS))
def test_a_walk_over_a_few_long_elements_answers_ctrl_c(name):
    pool = name == "pcf_eq"  # many Pcfs are compared on the pool
    out = run_child(MAIN_THREAD.format(call=MAIN_THREAD_CALLS[name], pool=pool, bound=CPU_BOUND), timeout=300)
    words = out.stdout.split()
    assert words[:2] == ["interrupted", "True"], (out.stdout, out.stderr)
    assert words[3:] == ["whole", "True", "small", "True", "writable", "True"], out.stdout
    assert out.returncode == 0, out.stderr


# A signal handler runs at the polls of a walk on the main thread: its write
# to a tensor the walk holds is refused as another thread's would be.
HANDLER_WRITES = SETUP + f"""
import signal
base = qm.Pcf64Tensor(qm.Shape([1]), pcf(np.ones({LONG})))
t = base.broadcast_to([2**19])
seen = []

def handler(signum, frame):
    try:
        base._set_element([0], pcf([5.0]))
        seen.append("written")
    except RuntimeError as e:
        seen.append(str(e))
    raise KeyboardInterrupt

signal.signal(signal.SIGINT, handler)
""" + """
outcome, delay = interrupt_when_busy(lambda: {call})
print(outcome, seen == ["tensor is in use by a running computation"], flush=True)
"""


@pytest.mark.parametrize("call", ["t.array_equal(t)", "t.__iadd__(1.0)"])
def test_a_signal_handler_cannot_write_to_a_tensor_the_walk_holds(call):
    out = run_child(HANDLER_WRITES.format(call=call), timeout=300)
    assert out.stdout.split() == ["interrupted", "True"], (out.stdout, out.stderr)
    assert out.returncode == 0, out.stderr


# What a call has built when Ctrl-C comes, late in the call (after 1.5 s of
# its CPU time): millions of Pcfs, point clouds or bound objects. The
# KeyboardInterrupt comes at the next poll all the same; the elements are
# freed on the pool, and a list of bound objects left half made is dropped
# between the bytecodes that follow, a slice at a time. The interpreter and
# the pool then work as before.
n_rects = 5 * 10**6
BUILT = {
    "copy": ("", "view.copy()"),
    "mul_number": ("", "view * 2.0"),
    "plain_mul_number": ("t = view.copy()", "t * 2.0"),
    "concatenate": ("", "qm.Pcf64Tensor.concatenate([view, view], 0)"),
    "fill": ("", "qm.Pcf64Tensor(qm.Shape([10**8]), pcf([1.0, 2.0]))"),
    "cdist_l1": ("one = qm.Pcf64Tensor(qm.Shape([1]), pcf([1.0]))", "qm.Distance_f64_f64.cdist_l1(view, one)"),
    "ripser_point_clouds": (
        "clouds = qm.PointCloud64Tensor(qm.Shape([1]), qm.Float64Tensor(qm.Shape([5, 2]), 0.0))"
        ".broadcast_to([10**8])\nbars = P.Barcode64Tensor(qm.Shape([1]))",
        "P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(clouds, bars, 1, False)"),
    # Times apart, so that each point of either Pcf starts a rectangle.
    "iterate_rectangles": (
        f"f = qm.Pcf_f64_f64(np.column_stack([np.arange({n_rects}) * 2.0, np.ones({n_rects})]))\n"
        f"g = qm.Pcf_f64_f64(np.column_stack([np.r_[0.0, np.arange(1, {n_rects}) * 2.0 - 1], np.ones({n_rects})]))",
        "qm.Backend_f64_f64.iterate_rectangles(f, g)"),
}

BUILT_CALL = SETUP + """
view = qm.Pcf64Tensor(qm.Shape([1]), pcf([1.0, 2.0])).broadcast_to([2 * 10**7])
{setup}
blocks = sys.getallocatedblocks()
outcome, delay = interrupt_when_busy(lambda: {call}, cpu_ms=1500)
for _ in range(1000):
    pass
print(outcome, delay is not None and delay < {bound}, delay, flush=True)
print("dropped", sys.getallocatedblocks() - blocks < 10**4, flush=True)
small = qm.Pcf64Tensor(qm.Shape([3]), pcf([1.0, 2.0]))
print("small", (small + small).array_equal(qm.Pcf64Tensor(qm.Shape([3]), pcf([2.0, 4.0]))), flush=True)
"""


@pytest.mark.parametrize("name", sorted(BUILT))
def test_ctrl_c_late_in_a_call_does_not_wait_for_what_it_built_to_be_freed(name):
    setup, call = BUILT[name]
    out = run_child(BUILT_CALL.format(setup=setup, call=call, bound=UNWIND_CPU_BOUND), timeout=300)
    words = out.stdout.split()
    assert words[:2] == ["interrupted", "True"], (out.stdout, out.stderr)
    assert words[3:] == ["dropped", "True", "small", "True"], out.stdout
    assert out.returncode == 0, out.stderr


# Millions of small blocks freed on the pool (the copies `average` makes of
# its Pcfs, or what an interrupted copy had built) are merged into the heap
# as they are freed: glibc otherwise merges them at the next large
# allocation from the same heap, on the thread that makes it, which then
# spent 0.25-0.45 s there in one stretch, between two of its polls. The next
# call, interrupted as soon as it runs, answers within the bound. The pool's
# frees have ended before it starts: limit_cpus returns once the pool it
# replaces is idle.
EARLIER_FREES = {
    "average": "fs = [pcf([1.0])] * (2 * 10**7)\nqm.Backend_f64_f64.average(fs)\ndel fs",
    "interrupted copy": "built = qm.Pcf64Tensor(qm.Shape([1]), pcf([1.0, 2.0])).broadcast_to([3 * 10**7])\n"
                        "assert interrupt_when_busy(lambda: built.copy(), cpu_ms=2000)[0] == 'interrupted'",
}

AFTER_FREES_ON_THE_POOL = SETUP + """
import os
{earlier}
qm.limit_cpus(os.cpu_count())
view = qm.Pcf64Tensor(qm.Shape([1]), pcf([1.0])).broadcast_to([10**8])
one = qm.Pcf64Tensor(qm.Shape([1]), pcf([1.0]))
outcome, delay = interrupt_when_busy(lambda: {call}, cpu_ms=1)
print(outcome, delay is not None and delay < {bound}, delay, flush=True)
"""


# A sanitizer's allocator, in place of glibc's, frees and reuses blocks its
# own way, several times slower.
measures_glibc_malloc = pytest.mark.skipif(
    any(name in os.environ.get("LD_PRELOAD", "") for name in ("libasan", "libtsan")),
    reason="measures glibc's allocator")


@measures_glibc_malloc
@pytest.mark.parametrize("earlier", sorted(EARLIER_FREES))
@pytest.mark.parametrize("call", ["view.copy()", "qm.Distance_f64_f64.cdist_lp(view, one, 2.0)"])
def test_ctrl_c_right_after_the_pool_freed_millions_of_blocks(call, earlier):
    out = run_child(AFTER_FREES_ON_THE_POOL.format(earlier=EARLIER_FREES[earlier], call=call,
                                                   bound=UNWIND_CPU_BOUND), timeout=300)
    assert out.stdout.split()[:2] == ["interrupted", "True"], (out.stdout, out.stderr)
    assert out.returncode == 0, out.stderr


# Millions of blocks freed by dropping results are merged into the heap: a
# huge result's at once, and whatever the fast lists hold before a fork.
# glibc otherwise merged them at the next large allocation, inside the next
# call and between two of its polls: 0.33-0.48 s of CPU after 4*10^7 Pcfs,
# and in a child forked after the drops, which copies every page that merge
# writes, 0.4-0.5 s after 10^7 (one result, or three of 3*10^6 dropped one
# after the other). The first call is interrupted as soon as it runs.
AFTER_DROPPED_RESULTS = SETUP + """
import os
huge = qm.Pcf32Tensor(qm.Shape([1]), qm.Pcf_f32_f32([[0, 1], [1, 0]])).broadcast_to([{count}])
results = [huge * 2.0 for _ in range({results})]
results = None

def first_call():
    outcome, delay = interrupt_when_busy(lambda: huge + huge, cpu_ms=1)
    print(outcome, delay is not None and delay < {bound}, delay, flush=True)

if {fork}:
    pid = os.fork()
    if pid == 0:
        first_call()
        os._exit(0)
    print("child", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), flush=True)
else:
    first_call()
"""


@measures_glibc_malloc
@pytest.mark.parametrize("fork, count, results", [(False, 4 * 10**7, 1), (True, 10**7, 1), (True, 3 * 10**6, 3)],
                         ids=["process", "forked child", "forked child after three drops"])
def test_ctrl_c_in_the_first_call_after_huge_results_were_dropped(fork, count, results):
    out = run_child(AFTER_DROPPED_RESULTS.format(count=count, results=results, fork=fork, bound=UNWIND_CPU_BOUND),
                    timeout=300)
    words = out.stdout.split()
    assert words[:2] == ["interrupted", "True"], (out.stdout, out.stderr)
    assert words[3:] == (["child", "0"] if fork else []), out.stdout
    assert out.returncode == 0, out.stderr
