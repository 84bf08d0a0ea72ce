"""Children forked from a thread other than the main one: the forking
thread is the child's only thread, and when its function ends (it returns,
or calls sys.exit, which ends only that thread) the child ends with status
0, as it does without the library. The pool's threads never keep it alive,
also while they run work, and a child forked from a native function that a
reduction runs on a pool worker is no pool worker there.

Each test runs a script in a fresh interpreter of a session of its own; the
script forks and reports how its children ended (status, what they wrote,
the CPU time their end took). The timeout only catches a hang: a child kept
alive by its pool's threads never ends."""

import json
import pathlib
import subprocess

import pytest
import quillmoth

from native_library import native_test_library
from test_fork import run_script as run_in_a_session

HANG_TIMEOUT = 300

# A process that never imported the library ends in a few milliseconds of
# CPU time once its last thread has ended; a watch that spins, or a teardown
# that waits for threads the fork did not copy, takes seconds.
END_CPU_BOUND = 0.25

PRELUDE = """
import ctypes, json, os, resource, sys, threading, time
import numpy as np
from quillmoth import {module} as qm
{configure}

TIMES = np.linspace(0, 2, 10)
# 600 Pcfs x 10 times: over the evaluation threshold, so evaluated on the pool.
ten = qm.Pcf64Tensor(qm.Shape([600]), qm.Pcf_f64_f64([[0, 1], [1, 0]]))
EXPECTED = np.tile(np.where(TIMES < 1, 1.0, 0.0), (600, 1))

def evaluates_right():
    return bool(np.array_equal(np.asarray(ten(TIMES)), EXPECTED))

def cpu_so_far():
    '''This process's CPU time and that of its children it waited for.'''
    own, children = (resource.getrusage(w) for w in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN))
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime

def fork_from_a_thread(child):
    '''Forks from a new thread, which runs child() in the child; returns the
    child's pid once the thread has ended in the parent.'''
    pid = []
    def run():
        p = os.fork()
        if p == 0:
            child()
        else:
            pid.append(p)
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return pid[0]

def wait_for_end(pid, cpu_file):
    '''The child's status and the CPU time it spent from the moment its last
    thread was about to end (written to cpu_file) to its end.'''
    _, status, usage = os.wait4(pid, 0)
    with open(cpu_file) as f:
        before = float(f.read())
    return os.waitstatus_to_exitcode(status), usage.ru_utime + usage.ru_stime - before

def end_thread(ending, cpu_file):
    with open(cpu_file, "w") as f:
        f.write(repr(cpu_so_far()))
    if ending == "sys.exit":
        sys.exit(5)  # ends only this thread: the process's status stays 0
"""


def run_script(code):
    """Runs code in a fresh interpreter of a session of its own; its stdout
    and stderr. A hang (a process that never ends) fails the test, once the
    whole session has been killed, with what the script wrote."""
    try:
        out = run_in_a_session(code, timeout=HANG_TIMEOUT)
    except subprocess.TimeoutExpired as hang:
        pytest.fail(f"a forked process never ended (killed after {HANG_TIMEOUT} s); "
                    f"stdout {hang.output!r}, stderr {hang.stderr!r}")
    return out.stdout, out.stderr


def prelude(module="_qm_cpu", configure=""):
    return PRELUDE.replace("{module}", module).replace("{configure}", configure)


# A child forked from a thread evaluates on its pool and then ends its
# thread; with depth 2 it first does the same from a thread of its own, as
# a grandchild. Each process that waited reports how its child ended.
ENDS = """
ENDING, DEPTH, tmp = {ending!r}, {depth}, {tmp!r}
if {parent_pool_started}:
    assert evaluates_right()  # oneTBB's workers start in the parent

def child(level):
    report = {{"level": level, "evaluates right": evaluates_right()}}
    if level < DEPTH:
        cpu_file = os.path.join(tmp, f"{{level + 1}}.cpu")
        pid = fork_from_a_thread(lambda: child(level + 1))
        report["child ended"] = wait_for_end(pid, cpu_file)
    os.write(1, (json.dumps(report) + "\\n").encode())
    end_thread(ENDING, os.path.join(tmp, f"{{level}}.cpu"))

pid = fork_from_a_thread(lambda: child(1))
print(json.dumps({{"level": 0, "child ended": wait_for_end(pid, os.path.join(tmp, "1.cpu"))}}), flush=True)
"""


def check_ends(stdout, depth):
    """Each process forked ran its calls right, and each ended with status 0
    within the CPU bound."""
    reports = sorted((json.loads(line) for line in stdout.splitlines()), key=lambda r: r["level"])
    assert [r["level"] for r in reports] == list(range(depth + 1)), stdout
    for report in reports:
        assert report.get("evaluates right", True), report
        if "child ended" in report:
            status, end_cpu = report["child ended"]
            assert status == 0, report
            assert end_cpu < END_CPU_BOUND, report


@pytest.mark.parametrize("parent_pool_started", [True, False], ids=["parent pool started", "parent pool idle"])
@pytest.mark.parametrize("depth", [1, 2], ids=["child", "grandchild"])
@pytest.mark.parametrize("ending", ["return", "sys.exit"])
def test_a_child_forked_from_a_thread_ends_with_its_thread(ending, depth, parent_pool_started, tmp_path):
    stdout, stderr = run_script(prelude() + ENDS.format(ending=ending, depth=depth, tmp=str(tmp_path),
                                                        parent_pool_started=parent_pool_started))
    assert stderr == ""
    check_ends(stdout, depth)


def test_a_child_forked_from_a_thread_ends_with_it_beside_its_cuda_pool(tmp_path):
    """The CUDA pool's threads (one per device, made with the child's pools)
    are daemons too: the simulated CUDA build, with two devices."""
    if not list(pathlib.Path(quillmoth.__file__).parent.glob("_qm_cudasim*.so")):
        pytest.skip("_qm_cudasim is built with the tests only")
    code = prelude("_qm_cudasim", "qm._sim.configure([(1 << 20, 4)] * 2, 0)") + ENDS.format(
        ending="return", depth=1, tmp=str(tmp_path), parent_pool_started=True)
    stdout, stderr = run_script(code + "assert qm.get_ngpus() == 2\n")
    assert stderr == ""
    check_ends(stdout, 1)


# The child's thread starts a job that runs until it is stopped (persistent
# homology of 2**15 point clouds, a few milliseconds each, whose results go
# over to Python in batches as they come) and ends once an item is done. The
# child ends at once all the same: its end stops the job, whose last batch
# goes over after the child's last thread state has gone.
WORK_RUNNING = """
cpu_file = os.path.join({tmp!r}, "child.cpu")
P = qm.persistence
one = qm.PointCloud64Tensor(qm.Shape([1]))
one._set_element([0], qm.ndarray_to_tensor_64(np.random.default_rng(3).random((150, 3))))
clouds = one.broadcast_to([2**15])

def child():
    global job, bars  # dropped with the thread, the job would be stopped and waited for
    bars = P.Barcode64Tensor(qm.Shape([1]))
    job = P.PersistenceRipser64.spawn_ripser_pcloud_euclidean_task(clouds, bars, 1, False)
    while job.work_completed() == 0:
        time.sleep(0.001)
    os.write(1, b"running\\n")
    end_thread("return", cpu_file)

pid = fork_from_a_thread(child)
status, _ = wait_for_end(pid, cpu_file)
print(json.dumps(status), flush=True)
"""


def test_a_child_whose_thread_ends_while_its_pool_runs_work_ends(tmp_path):
    stdout, stderr = run_script(prelude() + WORK_RUNNING.format(tmp=str(tmp_path)))
    assert (stdout, stderr) == ("running\n0\n", "")


# A native function that the reduction runs on pool workers forks, once.
# In the child the forking thread is no pool worker: its calls run on the
# child's own pool. The function then ends as given; the child's copy of
# the worker ends with it, and the child with status 0, as a child forked
# from a ctypes function on any other thread does once that thread's
# function returns. The parent's reduction ends with its right result.
FROM_A_CALLBACK = """
ENDING = {ending!r}
assert evaluates_right()
native = ctypes.CDLL({lib!r})
diff = ctypes.cast(native.qm_test_diff_f64, ctypes.c_void_p).value
terms = [qm.Pcf_f64_f64([[0, k], [1, 0]]) for k in range(40)]
by_the_parent = np.asarray(qm.Backend_f64_f64.parallel_reduce(terms, diff)).tolist()
lock = threading.Lock()
forked = []

def in_child():
    reduced = np.asarray(qm.Backend_f64_f64.parallel_reduce(terms, diff)).tolist()
    report = {{"evaluates right": evaluates_right(), "reduces as the parent": reduced == by_the_parent}}
    job, dist = qm.Distance_f64_f64.pdist_l1(ten)
    report["job"] = bool(job.wait_for(60_000)) and float(np.asarray(dist.to_dense()).max())
    os.write(1, (json.dumps(report) + "\\n").encode())
    if ENDING == "sys.exit":
        sys.exit(4)  # ctypes reports it and returns from the function

@ctypes.CFUNCTYPE(*[ctypes.c_double] * 5)
def add(left, right, f, g):
    with lock:
        fork = not forked
        if fork:
            forked.append(os.fork())
    if fork and forked[0] == 0:
        in_child()
    return f + g

reduced = np.asarray(qm.Backend_f64_f64.parallel_reduce(terms, ctypes.cast(add, ctypes.c_void_p).value))
_, status = os.waitpid(forked[0], 0)
print(json.dumps([reduced.tolist(), os.waitstatus_to_exitcode(status)]), flush=True)
"""


@pytest.mark.parametrize("ending", ["return", "sys.exit"])
def test_a_child_forked_from_a_native_function_on_a_pool_worker(ending):
    stdout, stderr = run_script(prelude() + FROM_A_CALLBACK.format(ending=ending, lib=native_test_library()._name))
    child, parent = (json.loads(line) for line in stdout.splitlines())
    # The Pcfs of the job's distances are all equal.
    assert child == {"evaluates right": True, "reduces as the parent": True, "job": 0.0}, stderr
    assert parent == [[[0.0, 780.0], [1.0, 0.0]], 0], stderr
    if ending == "sys.exit":
        assert "SystemExit: 4" in stderr and "Fatal Python error" not in stderr, stderr
    else:
        assert stderr == ""
