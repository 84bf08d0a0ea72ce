"""Work that runs without the GIL next to Python code touching the same
tensors, and waits that answer Ctrl-C. A failure here used to crash or hang
the interpreter, so every case runs in a subprocess of its own."""

import subprocess
import sys
import textwrap

import numpy as np
import pytest

from conftest import subprocess_env
from ctrl_c import CPU_BOUND, run_child
from native_library import native_test_library


def run_python(code, timeout=300):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=subprocess_env(),
                          capture_output=True, text=True, timeout=timeout)


def check_output(code, expected, timeout=300):
    out = run_python(code, timeout)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == expected


HEADER = """
    import threading, time
    import numpy as np
    from quillmoth import _qm_cpu as qm
    P = qm.persistence
"""


# ------------------------------------------------------- job outputs and inputs

# Holds the pool's one worker with a native function (tests/native/
# pool_hold.c) until `release()`: work queued behind it cannot end meanwhile.
HOLD_THE_WORKER = """
    import ctypes
    lib = ctypes.CDLL({library!r})
    qm.limit_cpus(1)
    lib.qm_test_hold_arm()
    hold = ctypes.cast(lib.qm_test_hold_f64, ctypes.c_void_p).value
    held = [qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 0.0]]))] * 2
    holder = threading.Thread(target=qm.Backend_f64_f64.parallel_reduce, args=(held, hold))
    holder.start()
    assert lib.qm_test_hold_wait_holding() == 1
    def release():
        assert lib.qm_test_hold_release() == 1, "something waited on the held worker"
        holder.join()
"""


def with_library(code):
    return code.replace("{library!r}", repr(native_test_library()._name))


# One thread reads the output of a barcode summary job while it runs and
# tries to replace the job's input barcodes, which is refused until the job
# has ended: every element read is the default Pcf or the finished one. The
# first try comes while the job is queued behind the held worker.
SUMMARY_JOB = HEADER + HOLD_THE_WORKER + """
    S = P.PersistenceBarcodeSummary{bits}
    rng = np.random.default_rng(0)
    n = 3000
    originals = []
    barcodes = P.Barcode{bits}Tensor(qm.Shape([n]))
    for k in range(n):
        births = rng.random(300)
        b = P.Barcode{bits}(np.column_stack([births, births + rng.random(300)]))
        originals.append(b)
        barcodes._set_element([k], b)
    other = P.Barcode{bits}(np.array([[0.0, 9.0]]))
    out = qm.Pcf{bits}Tensor(qm.Shape([1]))
    job = S.spawn_barcode_{summary}_task(barcodes, out)
    seen, k, refused = [], 0, 0
    def try_to_replace(k):
        global refused
        try:
            barcodes._set_element([k], other)
        except RuntimeError as e:
            assert str(e) == "tensor is in use by a running computation"
            refused += 1
    try_to_replace(0)
    assert refused == 1
    release()
    while not job.wait_for(0):
        k = (k + 7) % n
        seen.append((k, np.asarray(out._get_element([k])).copy()))
        try_to_replace(k)
    barcodes._set_element([0], other)  # allowed once the job has ended
    final = [np.asarray(S.barcode_{summary}(b)) for b in originals]
    assert all(np.array_equal(np.asarray(out._get_element([k])), final[k]) for k in range(n))
    default = np.asarray(qm.Pcf_f{bits}_f{bits}())
    assert all(np.array_equal(a, default) or np.array_equal(a, final[k]) for k, a in seen)
    print("done")
"""


@pytest.mark.parametrize("bits, summary", [(32, "to_stable_rank"), (64, "to_betti_curve")])
def test_summary_job_output_read_and_input_replaced_while_running(bits, summary):
    code = SUMMARY_JOB.replace("{summary}", summary).replace("{bits}", str(bits))
    check_output(with_library(code), ["done"])


# While a summary job runs, computations that would read its output without
# the GIL are refused; once it has ended they see the finished elements. The
# pool's one worker is held until the calls are done, so the summary job,
# queued behind it, cannot end meanwhile; the hold's own limit turns a call
# that waits on the held worker into a failure, not a hang.
# An operation refused for its second operand leaves the first one unpinned:
# afterwards that tensor takes writes again, and so do new tensors of its size.
OUTPUT_OF_A_RUNNING_JOB = HEADER + HOLD_THE_WORKER + """
    S = P.PersistenceBarcodeSummary64
    barcodes = P.Barcode64Tensor(qm.Shape([300]), P.Barcode64(np.array([[0.0, 1.0], [0.5, 2.0]])))
    out = qm.Pcf64Tensor(qm.Shape([1]))
    job = S.spawn_barcode_to_stable_rank_task(barcodes, out)
    a = qm.Pcf64Tensor(qm.Shape([300]))
    calls = [lambda: out(0.5), lambda: qm.Reductions_f64_f64.mean(out, 0), lambda: out + out,
             lambda: a + out, lambda: a == out, lambda: a != out, lambda: out - a]
    for call in calls:
        try:
            call()
            print("no error")
        except RuntimeError as e:
            print(str(e) == "tensor is being written by a running job; wait for the job first")
    release()
    while not job.wait_for(100):
        pass
    print(np.array_equal(out(0.5), np.full(300, 2.0)))
    f = qm.Pcf_f64_f64(np.array([[0.0, 2.0]]))
    a._set_element([0], f)
    for _ in range(20):
        qm.Pcf64Tensor(qm.Shape([300]))._set_element([0], f)
    print(np.asarray((a + out)._get_element([0])).tolist())
"""


def test_computations_on_the_output_of_a_running_job_are_refused():
    check_output(with_library(OUTPUT_OF_A_RUNNING_JOB),
                 ["True"] * 8 + ["[[0.0,", "4.0],", "[1.0,", "3.0],", "[1.5,", "2.0]]"])


# The inputs of a persistence job are replaced (and, for point clouds,
# overwritten through numpy) while it runs; the barcodes are those of the
# inputs at the start, and the output is read meanwhile.
PERSISTENCE_JOB = HEADER + """
    rng = np.random.default_rng(1)
    clouds = [rng.random((40, 3)) for _ in range(48)]
    def dist(X):
        return np.sqrt(((X[:, None, :] - X[None, :, :]) ** 2).sum(-1))
    def inputs():
        if "{road}" == "pcloud":
            t = qm.PointCloud64Tensor(qm.Shape([len(clouds)]))
            for k, c in enumerate(clouds):
                t._set_element([k], qm.ndarray_to_tensor_64(c.copy()))
            return t, P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task
        t = qm.DistanceMatrix64Tensor(qm.Shape([len(clouds)]))
        for k, c in enumerate(clouds):
            t._set_element([k], qm.DistanceMatrix_f64.from_dense(dist(c)))
        return t, P.PersistenceRipser64.spawn_ripser_distmat_task
    def barcodes(out):
        return [np.asarray(out._get_element([k, d])).tolist() for k in range(len(clouds))
                for d in range(2)]
    t, spawn = inputs()
    reference = P.Barcode64Tensor(qm.Shape([1]))
    job = spawn(t, reference, 1, False)
    while not job.wait_for(50):
        pass
    t, spawn = inputs()
    out = P.Barcode64Tensor(qm.Shape([1]))
    job = spawn(t, out, 1, False)
    k = 0
    while not job.wait_for(0):
        k = (k + 1) % len(clouds)
        if "{road}" == "pcloud":
            np.asarray(t._get_element([k]))[:] = 0.5
            t._set_element([k], qm.ndarray_to_tensor_64(np.zeros((3, 3))))
        else:
            t._set_element([k], qm.DistanceMatrix_f64(5))
        out._get_element([k, 0])
    print(barcodes(out) == barcodes(reference))
"""


@pytest.mark.parametrize("road", ["pcloud", "distmat"])
def test_persistence_job_inputs_replaced_while_running(road):
    check_output(PERSISTENCE_JOB.replace("{road}", road), ["True"])


# ------------------------------------------------ synchronous calls on the pool

# Another thread writes to the Pcf tensor that a computation reads without
# the GIL: each write is refused while the computation runs (and otherwise
# leaves the values as they were), so every result equals the first one.
PINNED = HEADER + """
    qm.limit_cpus(2)
    qm.set_parallel_eval_threshold(0)
    rng = np.random.default_rng(2)
    n, m = 600, 400
    times = np.sort(rng.random((n, m)) * 100, axis=1)
    times[:, 0] = 0
    content = np.column_stack([times.ravel(), rng.standard_normal(n * m)]).astype(np.float{bits})
    t = qm.make_from_serial_content_{bits}(
        content, np.stack([np.arange(n) * m, (np.arange(n) + 1) * m], axis=1))
    g = t._get_element([0])
    zero = qm.Pcf_f{bits}_f{bits}()
    none = qm.BoolTensor(qm.Shape([n]), False)
    at = np.linspace(0, 120, 50)
    compute = {
        "eval": lambda: t(at),
        "mean": lambda: np.asarray(qm.Reductions_f{bits}_f{bits}.mean(t, 0)._get_element([0])),
        "max_time": lambda: np.asarray(qm.Reductions_f{bits}_f{bits}.max_time(t, 0)),
        "add": lambda: np.concatenate([np.asarray((t + t)._get_element([k])) for k in (0, n - 1)]),
    }["{compute}"]
    def write():
        {write}
    expected = compute()
    refused, other, stop = [0], [], [False]
    def writer():
        while not stop[0]:
            try:
                write()
            except Exception as e:
                if isinstance(e, RuntimeError) and str(e) == "tensor is in use by a running computation":
                    refused[0] += 1
                else:
                    other.append(repr(e))
                    return
    th = threading.Thread(target=writer)
    th.start()
    same = True
    # A short computation leaves the writer a short window: go on until a
    # write has been refused (the bound only catches writes never refused).
    deadline = time.monotonic() + 120
    try:
        i = 0
        while i < 30 or (not refused[0] and time.monotonic() < deadline):
            same = same and np.array_equal(compute(), expected)
            if refused[0] and i >= 2:
                break
            i += 1
    finally:
        stop[0] = True
        th.join()
    print(same, refused[0] > 0, other)
"""

WRITES = {
    "set_element": "t._set_element([0], g)",
    "setitem": "t[[qm.slice_range(0, 1, 1)]] = t[[qm.slice_range(0, 1, 1)]].copy()",
    "iadd_element": "t.__iadd__(zero)",
    "imul_number": "t.__imul__(1.0)",
    "masked_fill": "t.masked_fill(none, g)",
    "noisy_sin": "qm.Random_f{bits}_f{bits}.noisy_sin(t[[qm.slice_range(0, 0, 1)]], 3)",
}


@pytest.mark.parametrize("bits, compute, write", [
    (64, "eval", "set_element"), (32, "eval", "iadd_element"), (64, "mean", "setitem"),
    (32, "max_time", "masked_fill"), (64, "add", "imul_number"), (32, "add", "set_element"),
    (32, "eval", "noisy_sin"),
])
def test_writes_to_a_tensor_read_without_the_gil_are_refused(bits, compute, write):
    code = PINNED.replace("{compute}", compute).replace("{write}", WRITES[write])
    code = code.replace("{bits}", str(bits))
    check_output(code, ["True", "True", "[]"])


# Pcf tensor arithmetic on the pool while another thread's reduction calls a
# Python function on the workers: the arithmetic waits without the GIL.
ARITHMETIC_AND_CALLBACK = HEADER + """
    import ctypes
    qm.limit_cpus(2)
    t = qm.Pcf64Tensor(qm.Shape([512]), qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 2.0]])))
    fs = [qm.Pcf_f64_f64(np.array([[0.0, 1.0], [float(i + 1), 0.0]])) for i in range(200)]
    add = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double, ctypes.c_double, ctypes.c_double,
                           ctypes.c_double)(lambda l, r, f, g: f + g)
    address = ctypes.cast(add, ctypes.c_void_p).value
    done = threading.Event()
    def reduce():
        while not done.is_set():
            qm.Backend_f64_f64.parallel_reduce(fs, address)
    th = threading.Thread(target=reduce)
    th.start()
    # For a second, and at least one round however slow the machine.
    until = time.monotonic() + 1.0
    while True:
        for op in (t.__add__, t.__sub__, t.__mul__, t.__truediv__, t.__eq__, t.__ne__):
            op(t)
        if time.monotonic() >= until:
            break
    done.set()
    th.join()
    print("done")
"""


def test_pcf_tensor_arithmetic_next_to_a_python_callback_on_the_pool():
    check_output(ARITHMETIC_AND_CALLBACK, ["done"], timeout=600)


# ---------------------------------------------------------------- Ctrl-C

# Each case runs its call in a child with SIGINT sent once the call is known
# to be under way (tests/ctrl_c.py), so the signal can come neither before
# the call nor after it has ended, whatever the machine.
#   "calling": the call works on the calling thread; the signal comes once
#              that thread has spent some CPU time in it.
#   "pool":    the call waits while the pool works; the signal comes once the
#              process has spent some CPU time in it.
#   "blocked": the call waits for something that spends no CPU time; the
#              signal comes once the calling thread sleeps in that wait.
# Every call has work that cannot end before it is stopped, or (the times of
# an evaluation, the copy of many Pcfs) CPU time far beyond the threshold.


def interrupted_code(setup, call, when, after):
    """Runs setup, then call (a function body) with SIGINT sent as `when`
    says, prints the outcome, then runs after."""
    interrupt = {"calling": "interrupt_when_busy(call, cpu_ms=20)",
                 "pool": "interrupt_when_busy(call, pool=True, cpu_ms=20)",
                 "blocked": "interrupt_when_blocked(call)"}[when]
    body = textwrap.indent(textwrap.dedent(call).strip(), "    ")
    return "\n".join([
        textwrap.dedent(HEADER), textwrap.dedent(setup), "def call():", body,
        "outcome, delay = " + interrupt, "print(outcome, delay, flush=True)",
        textwrap.dedent(after)])


# The mean of one Pcf seen 2^40 times along the axis reduced.
HUGE_PCF_VIEW = """
    f = qm.Pcf_f64_f64(np.array([[0.0, 2.0], [1.0, 4.0], [3.0, 0.0]]))
    t = qm.Pcf64Tensor(qm.Shape([1, 1]), f).broadcast_to([2**40, 1])
"""

SMALL_MEAN_STILL_RIGHT = """
    small = qm.Pcf64Tensor(qm.Shape([3]), qm.Pcf_f64_f64(np.array([[0.0, 2.0], [1.0, 4.0]])))
    print(np.asarray(qm.Reductions_f64_f64.mean(small, 0)._get_element([0])).tolist())
"""

SMALL_MAX_TIME_STILL_RIGHT = """
    small = qm.Pcf64Tensor(qm.Shape([3]), qm.Pcf_f64_f64(np.array([[0.0, 2.0], [1.0, 4.0]])))
    print(np.asarray(qm.Reductions_f64_f64.max_time(small, 0)).tolist())
"""

# One element seen 2^40 times: a walk over it on the calling thread, with
# the GIL held, takes hours.
HUGE_VIEWS = """
    t = qm.Float64Tensor(qm.Shape([1]), 1.0).broadcast_to([2**40])
    mask = qm.BoolTensor(qm.Shape([1]), True).broadcast_to([2**40])
"""

SMALL_WALK_STILL_RIGHT = """
    small = qm.Float64Tensor(qm.Shape([3]), 2.0)
    small += 1
    print(small.array_equal(qm.Float64Tensor(qm.Shape([3]), 3.0)))
"""

# The check a summary job makes before it starts visits every barcode.
HUGE_BARCODE_VIEW = """
    S = P.PersistenceBarcodeSummary64
    bar = P.Barcode64(np.array([[0.0, 1.0]]))
    barcodes = P.Barcode64Tensor(qm.Shape([1]), bar).broadcast_to([2**40])
    out = qm.Pcf64Tensor(qm.Shape([2]))
"""

SMALL_SUMMARY_STILL_RIGHT = """
    print(out.shape)
    job = S.spawn_barcode_to_stable_rank_task(P.Barcode64Tensor(qm.Shape([2]), bar), out)
    print(job.wait_for(30000), np.asarray(out._get_element([1])).tolist())
"""

# Ten million times are collected and sorted before the Pcf is swept: about
# two seconds of CPU time, a hundred times the threshold.
MANY_TIMES = """
    f = qm.Pcf_f64_f64(np.column_stack([np.arange(1000.0), np.arange(1000.0) % 7]))
    t = qm.Pcf64Tensor(qm.Shape([1]), f)
    times = np.random.default_rng(0).random(10**7) * 1000
"""

# Eight million Pcfs are copied before the reduction starts: seconds of CPU
# time, a hundred times the threshold.
MANY_PCFS = """
    fs = [qm.Pcf_f64_f64(np.array([[0.0, 1.0]]))] * 8_000_000
"""

INTERRUPTS = {
    # The job is asked to stop, so it ends at once.
    "job_wait_for": ("job = qm._create_gated_task(1)", "job.wait_for(600000)", "blocked",
                     "print('stopped', job.wait_for(5000))", ["stopped", "True"]),
    "mean": (HUGE_PCF_VIEW, "qm.Reductions_f64_f64.mean(t, 0)", "pool", SMALL_MEAN_STILL_RIGHT,
             ["[[0.0,", "2.0],", "[1.0,", "4.0]]"]),
    "max_time": (HUGE_PCF_VIEW, "qm.Reductions_f64_f64.max_time(t, 0)", "pool",
                 SMALL_MAX_TIME_STILL_RIGHT, ["[1.0]"]),
    # The old pool stays busy with the gated job until it is stopped.
    "limit_cpus": ("job = qm._create_gated_task(1)", "qm.limit_cpus(2)", "blocked",
                   "job.request_stop(); print('stopped', job.wait_for(5000))", ["stopped", "True"]),
    "array_equal": (HUGE_VIEWS, "t.array_equal(t)", "calling", SMALL_WALK_STILL_RIGHT, ["True"]),
    "allclose": (HUGE_VIEWS, "t.allclose(t)", "calling", SMALL_WALK_STILL_RIGHT, ["True"]),
    "in_place_add": (HUGE_VIEWS, "global t\nt += 1", "calling", SMALL_WALK_STILL_RIGHT, ["True"]),
    "in_place_power": (HUGE_VIEWS, "global t\nt **= 2", "calling", SMALL_WALK_STILL_RIGHT, ["True"]),
    "masked_fill": (HUGE_VIEWS, "t.masked_fill(mask, 2.0)", "calling", SMALL_WALK_STILL_RIGHT,
                    ["True"]),
    "summary_check": (HUGE_BARCODE_VIEW, "S.spawn_barcode_to_stable_rank_task(barcodes, out)",
                      "calling", SMALL_SUMMARY_STILL_RIGHT,
                      ["Shape(2)", "True", "[[0.0,", "1.0],", "[1.0,", "0.0]]"]),
    "evaluation": (MANY_TIMES, "t(times)", "pool", "print(t(np.array([2.5])).tolist())", ["[[2.0]]"]),
    # A dropped job waits for its run to end; that run is queued behind a
    # gated job that holds the one worker, so it cannot end before the gate
    # opens. Nothing can be raised from a deallocation: the interrupt comes
    # at the interpreter's next check after the drop (here, the call of len).
    "drop_running_job": ("qm.limit_cpus(1)\nholder = qm._create_gated_task(1)\n"
                         "while not holder.at_gate(): time.sleep(0.001)\n"
                         "job = qm._create_gated_task(1)", "global job\ndel job\nlen(())", "blocked",
                         "holder.advance(); print('ended', holder.wait_for(60000))\n"
                         "small = qm._create_gated_task(1); small.advance()\n"
                         "print(small.wait_for(60000)); del small", ["ended", "True", "True"]),
    "average": (MANY_PCFS, "qm.Backend_f64_f64.average(fs)", "pool",
                "print(np.asarray(qm.Backend_f64_f64.average(fs[:3])).tolist())", ["[[0.0,", "1.0]]"]),
}


@pytest.mark.parametrize("name", sorted(INTERRUPTS))
def test_ctrl_c_ends_a_long_wait_within_a_second(name):
    setup, call, when, after, expected = INTERRUPTS[name]
    out = run_child(interrupted_code(setup, call, when, after))
    assert out.returncode == 0, out.stderr
    words = out.stdout.split()
    assert words[0] == "interrupted", out.stdout + out.stderr
    assert float(words[1]) < CPU_BOUND, words[1]  # CPU time from the signal to the KeyboardInterrupt
    assert words[2:] == expected


# The times of an evaluation are collected and sorted on the pool, and the
# call waits for that without the GIL, as for the sweep.
def test_other_threads_run_while_many_times_are_sorted():
    from quillmoth import _qm_cpu as qm

    from pcf_tensors import assert_other_threads_run

    f = qm.Pcf_f64_f64(np.column_stack([np.arange(1000.0), np.arange(1000.0) % 7]))
    t = qm.Pcf64Tensor(qm.Shape([1]), f)
    times = np.random.default_rng(0).random(10**6) * 1000
    assert_other_threads_run(lambda: t(times))


# A pool call interrupted while its run waits in the queue behind other work
# that holds the pool's one worker, work that cannot end before the test
# lets it: the call gives up its run, which never begins, and raises at once;
# only then is the holder let go, and the pool serves the same call in full.
# Without that, the call waited for the worker (here for the hold's limit of
# a minute, after which the hold reports that it gave up).
BESIDE_HOLDERS = {
    # Another thread's reduction, whose native function holds the worker.
    "another thread's call": (HOLD_THE_WORKER, "release()"),
    # A job whose run waits at its gate on the worker.
    "a job": ("qm.limit_cpus(1)\nholder = qm._create_gated_task(1)\n"
              "while not holder.at_gate(): time.sleep(0.001)",
              "holder.advance(); assert holder.wait_for(60000)"),
}

BESIDE_SETUP = """
    qm.set_parallel_eval_threshold(0)
    f = qm.Pcf_f64_f64(np.array([[0.0, 2.0], [1.0, 4.0], [3.0, 0.0]]))
    t = qm.Pcf64Tensor(qm.Shape([3, 1]), f)
    t32 = qm.Pcf32Tensor(qm.Shape([3, 1]), qm.Pcf_f32_f32(np.array([[0.0, 2.0], [1.0, 4.0]], np.float32)))
    clouds = qm.PointCloud64Tensor(qm.Shape([3]))
"""

# (call, what its result prints as)
BESIDE_CALLS = {
    "mean": ("np.asarray(qm.Reductions_f64_f64.mean(t, 0)._get_element([0])).tolist()",
             "[[0.0, 2.0], [1.0, 4.0], [3.0, 0.0]]"),
    "max_time": ("np.asarray(qm.Reductions_f32_f32.max_time(t32, 0)).tolist()", "[1.0]"),
    "evaluation": ("t(np.array([0.5, 2.0])).tolist()", "[[[2.0, 4.0]], [[2.0, 4.0]], [[2.0, 4.0]]]"),
    "average": ("np.asarray(qm.Backend_f64_f64.average([f, f])).tolist()",
                "[[0.0, 2.0], [1.0, 4.0], [3.0, 0.0]]"),
    "sample_poisson": ("qm.point_process.Poisson64.sample_poisson(clouds, 1, 0.0, [0.0], [1.0], "
                       "qm.RandomGenerator(1)) or str(clouds._get_element([2]).shape)", "Shape(0, 1)"),
}

BESIDE_CASES = [(call, "another thread's call") for call in sorted(BESIDE_CALLS)] + [("mean", "a job")]


@pytest.mark.parametrize("call, holder", BESIDE_CASES)
def test_ctrl_c_beside_work_that_holds_the_pool(call, holder):
    hold, release = BESIDE_HOLDERS[holder]
    expression, expected = BESIDE_CALLS[call]
    code = with_library(textwrap.dedent(HEADER) + textwrap.dedent(hold) + textwrap.dedent(BESIDE_SETUP) + f"""
outcome, delay = interrupt_when_blocked(lambda: {expression})
print(outcome, delay, flush=True)
{release}
print({expression}, flush=True)
""")
    # The timeout only catches a hang (a job holder never lets go by itself).
    out = run_child(code, timeout=180)
    assert out.returncode == 0, out.stderr
    head, _, result = out.stdout.partition("\n")
    assert head.split()[0] == "interrupted", out.stdout + out.stderr
    assert float(head.split()[1]) < CPU_BOUND, head  # CPU time from the signal to the KeyboardInterrupt
    assert result.strip() == expected
