"""Processes forked after the pool has started (os.fork, multiprocessing's
fork context, ProcessPoolExecutor): the child runs every call on a pool of
its own, answers Ctrl-C, and exits as any process does, with its status and
nothing on stderr, whatever the parent was doing when it forked.

Each test runs a script in a fresh interpreter that sets up the parent's
state, forks and reports what the children did. Timeouts only catch a hang
(a child that waits for pool threads the fork did not copy); the exit is
bounded by the CPU time the child spends in it, and a wait that ends at a
bound of its own says so on stderr."""

import json
import os
import pathlib
import signal
import subprocess
import sys
import textwrap

import pytest

from conftest import subprocess_env
from ctrl_c import CPU_BOUND, child_prelude
from native_library import native_test_library

TESTS = str(pathlib.Path(__file__).resolve().parent)

PRELUDE = f"""
import ctypes, json, os, resource, sys, threading, time
import numpy as np
sys.path.insert(0, {TESTS!r})
from quillmoth import _qm_cpu as qm
import fork_calls
LIB = {{lib!r}}
native = ctypes.CDLL(LIB)
expected = fork_calls.every_call(qm, LIB)   # the parent has used the pool
sub = qm.Pcf64Tensor(qm.Shape([40]), qm.Pcf_f64_f64([[0, 1], [1, 0]]))
"""

# What the parent is doing when it forks: set-up, and what it does after its
# children have ended (its own work must end with its right result).
STATES = {
    "idle pool": ("", ""),
    "finished job held": (
        "job, dist = qm.Distance_f64_f64.pdist_l1(sub)\nassert job.wait_for(60_000)",
        "assert job.wait_for(0) and dist.to_dense().shape == (40, 40)"),
    "job running": (
        "job = qm._create_gated_task(1)\nwhile not job.at_gate(): time.sleep(0.001)",
        "job.advance()\nassert job.wait_for(60_000)"),
    "thread waiting for a running job": (
        """job = qm._create_gated_task(1)
while not job.at_gate(): time.sleep(0.001)
def poll():
    while not job.wait_for(1): pass
waiter = threading.Thread(target=poll)
waiter.start()""",
        "job.advance()\nwaiter.join()\nassert job.wait_for(0)"),
    # Another thread's reduction holds a worker in a native function
    # (tests/native/pool_hold.c) until the parent lets it go.
    "pool call on another thread": (
        """native.qm_test_hold_arm()
hold = ctypes.cast(native.qm_test_hold_f64, ctypes.c_void_p).value
terms = [qm.Pcf_f64_f64([[0, k], [1, 0]]) for k in range(40)]
reduced = []
caller = threading.Thread(target=lambda: reduced.append(qm.Backend_f64_f64.parallel_reduce(terms, hold)))
caller.start()
assert native.qm_test_hold_wait_holding() == 1""",
        """assert native.qm_test_hold_release() == 1
caller.join()
assert np.asarray(reduced[0]).tolist() == [[0.0, 780.0], [1.0, 0.0]]"""),
}
RUNNING = {"job running", "thread waiting for a running job"}

FORKED_TEXT = ("forked while quillmoth's pool was running work", "'spawn'", "'forkserver'")


def run_script(code, env=None, timeout=300, status=0):
    """Runs code in a fresh interpreter of a session of its own; the
    completed process, which must end with `status`. On a hang the whole
    session is killed, forked children included, and the timeout raised."""
    with subprocess.Popen([sys.executable, "-c", code], env=env or subprocess_env(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          start_new_session=True) as proc:
        try:
            stdout, stderr = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            raise
    out = subprocess.CompletedProcess(proc.args, proc.returncode, stdout, stderr)
    assert out.returncode == status, (out.stdout, out.stderr)
    return out


def prelude():
    return PRELUDE.format(lib=native_test_library()._name)


# The child checks every call against the parent's results, limit_cpus too,
# and a job that was running at the fork raises what says so; then it exits
# through sys.exit with status 0.
CHILD_CALLS = """
pid = os.fork()
if pid == 0:
    report = {{"diff": fork_calls.differences(expected, fork_calls.every_call(qm, LIB))}}
    qm.limit_cpus(2)
    report["diff after limit_cpus"] = fork_calls.differences(expected, fork_calls.every_call(qm, LIB))
    if {running}:
        try:
            job.wait_for(100)
            report["lost job"] = "wait_for returned"
        except RuntimeError as e:
            report["lost job"] = str(e)
        job.request_stop()
        report["lost job counters"] = job.work_total()
        del job
    print(json.dumps(report), flush=True)
    sys.exit(0)
_, status = os.waitpid(pid, 0)
{after}
print(json.dumps({{"status": os.waitstatus_to_exitcode(status),
                   "parent diff": fork_calls.differences(expected, fork_calls.every_call(qm, LIB))}}),
      flush=True)
"""


@pytest.mark.parametrize("state", sorted(STATES))
def test_an_os_fork_child_runs_every_call(state):
    setup, after = STATES[state]
    running = state in RUNNING
    out = run_script(prelude() + setup + CHILD_CALLS.format(running=running, after=after))
    child, parent = (json.loads(line) for line in out.stdout.splitlines())
    assert child["diff"] == [] and child["diff after limit_cpus"] == [], child
    if running:
        assert all(part in child["lost job"] for part in FORKED_TEXT), child["lost job"]
        assert child["lost job counters"] == 1
    assert parent == {"status": 0, "parent diff": []}
    assert out.stderr == ""


MULTIPROCESSING = """
import concurrent.futures, multiprocessing

def differences(_):
    return fork_calls.differences(expected, fork_calls.every_call(qm, LIB))

fork = multiprocessing.get_context("fork")
with fork.Pool(2) as pool:
    print(json.dumps(pool.map(differences, range(4))), flush=True)
with concurrent.futures.ProcessPoolExecutor(2, mp_context=fork) as executor:
    print(json.dumps(list(executor.map(differences, range(3)))), flush=True)
process = fork.Process(target=lambda: sys.exit(fork_calls.same(expected, fork_calls.every_call(qm, LIB)) + 6))
process.start()
process.join()
{after}
print(process.exitcode, json.dumps(differences(0)), flush=True)
"""


@pytest.mark.parametrize("state", ["idle pool", "job running", "pool call on another thread"])
def test_multiprocessing_fork_workers_run_every_call(state):
    setup, after = STATES[state]
    out = run_script(prelude() + setup + MULTIPROCESSING.format(after=after))
    assert out.stdout.splitlines() == ["[[], [], [], []]", "[[], [], []]", "7 []"], out.stderr
    assert out.stderr == ""


# Children forked from the state, one per way to end and whether it called
# the library first; the parent reports how each ended: its status, what it
# wrote to stderr, and the CPU time its exit took (all its threads, from the
# moment it was about to end).
EXITS = {"sys.exit": 3, "falls off the end": 0, "unhandled exception": 1, "os._exit": 5}

CHILD_EXITS = """
cases = [(way, calls) for way in {ways!r} for calls in (False, True)]
mine = None
ended = []
for way, calls in cases:
    err = os.path.join(os.environ["QM_FORK_TMP"], f"{{len(ended)}}.err")
    cpu = err + ".cpu"
    pid = os.fork()
    if pid == 0:
        os.dup2(os.open(err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 2)
        mine = (way, calls, cpu)
        break
    _, status, usage = os.wait4(pid, 0)
    with open(cpu) as f:
        before = float(f.read())
    with open(err) as f:
        ended.append([way, calls, os.waitstatus_to_exitcode(status),
                      usage.ru_utime + usage.ru_stime - before, f.read()])
if mine is None:
{after}
    print(json.dumps(ended), flush=True)
else:
    way, calls, cpu = mine
    if calls:
        assert fork_calls.same(expected, fork_calls.every_call(qm, LIB))
    usage = resource.getrusage(resource.RUSAGE_SELF)
    with open(cpu, "w") as f:
        f.write(repr(usage.ru_utime + usage.ru_stime))
    if way == "sys.exit":
        sys.exit(3)
    if way == "unhandled exception":
        raise ValueError("the child fails on purpose")
    if way == "os._exit":
        os._exit(5)
"""

# A process that never imported the library ends in a few milliseconds of
# CPU time; a teardown that waits for threads the fork did not copy, or
# spins, takes seconds.
EXIT_CPU_BOUND = 0.25


@pytest.mark.parametrize("state", sorted(STATES))
def test_a_forked_child_ends_at_once_with_its_status(state, tmp_path):
    setup, after = STATES[state]
    code = prelude() + setup + CHILD_EXITS.format(ways=list(EXITS), after=textwrap.indent(after, "    "))
    env = subprocess_env()
    env["QM_FORK_TMP"] = str(tmp_path)
    out = run_script(code, env)
    assert out.stderr == ""
    ended = json.loads(out.stdout)
    assert len(ended) == 2 * len(EXITS)
    for way, calls, status, exit_cpu, err in ended:
        case = (way, calls, err)
        assert status == EXITS[way], case
        if way == "unhandled exception":
            assert err.startswith("Traceback") and err.endswith(
                "ValueError: the child fails on purpose\n"), case
            assert "quillmoth" not in err, case
        else:
            assert err == "", case
        assert exit_cpu < EXIT_CPU_BOUND, case


# Ctrl-C in a child forked while a job runs: a call on the pool, a job's
# wait and a long call on the calling thread each raise KeyboardInterrupt
# within the CPU bound of any process (tests/ctrl_c.py), and the child's
# pool then computes right.
CTRL_C_IN_CHILD = """
import os, sys
import numpy as np
from quillmoth import _qm_cpu as qm
qm.Reductions_f64_f64.mean(qm.Pcf64Tensor(qm.Shape([600]), qm.Pcf_f64_f64([[0, 1], [1, 0]])), 0)
running = qm._create_gated_task(1)
while not running.at_gate():
    pass
pid = os.fork()
if pid == 0:
    f = qm.Pcf_f64_f64(np.array([[0.0, 2.0], [1.0, 4.0], [3.0, 0.0]]))
    huge = qm.Pcf64Tensor(qm.Shape([1, 1]), f).broadcast_to([2**40, 1])
    job = qm._create_gated_task(1)
    long = qm.Pcf64Tensor(qm.Shape([1]), qm.Pcf_f64_f64(np.column_stack(
        [np.arange(2**21, dtype=float), np.ones(2**21)]))).broadcast_to([2**19])
    for outcome, delay in [interrupt_when_busy(lambda: qm.Reductions_f64_f64.mean(huge, 0), pool=True),
                           interrupt_when_blocked(lambda: job.wait_for(10**9)),
                           interrupt_when_busy(lambda: long.array_equal(long))]:
        print(outcome, delay is not None and delay < {bound}, flush=True)
    small = qm.Pcf64Tensor(qm.Shape([3]), qm.Pcf_f64_f64(np.array([[0.0, 2.0], [1.0, 4.0]])))
    print(np.asarray(qm.Reductions_f64_f64.mean(small, 0)._get_element([0])).tolist(), flush=True)
    sys.exit(0)
_, status = os.waitpid(pid, 0)
running.advance()
print(os.waitstatus_to_exitcode(status), running.wait_for(60_000), flush=True)
"""


def test_ctrl_c_in_a_forked_child():
    out = run_script(child_prelude() + textwrap.dedent(CTRL_C_IN_CHILD).format(bound=CPU_BOUND))
    assert out.stdout.splitlines() == ["interrupted True"] * 3 + ["[[0.0, 2.0], [1.0, 4.0]]", "0 True"], \
        out.stderr
