"""Processes forked while the interpreter exits: by the exiting thread in an
exit handler, or by a thread that runs on while the exit handlers or the
module's own exit wait run (multiprocessing's fork start method may do
either). The child is a new process that is not exiting: every call runs
there as in a fresh process, on its forking thread and on a thread of its
own, and its waits are bounded by nothing the parent's exit spent; Ctrl-C
answers within the CPU bound of any process; it ends with its status, at
once; and the parent's exit goes on as if nothing had forked.

Each moment is reached by events: pipes written from the exit handlers, and
the exiting thread seen asleep in the module's wait for a native callback
that holds a worker (tests/native/pool_hold.c). Timeouts only catch a hang:
a child that took the exit for its own parked its threads for good."""

import json
import textwrap

import pytest

from ctrl_c import CPU_BOUND, child_prelude
from test_fork import TESTS, run_script
from native_library import native_test_library

# Registered before the import, the first handler runs after the module's
# own exit handler; the others run before it, the last registered first.
SCRIPT = """
import atexit
atexit.register(lambda: after_the_modules_handler())
import ctypes, json, os, resource, signal, sys, threading, time
import numpy as np
sys.path.insert(0, {tests!r})
from quillmoth import _qm_cpu as qm
import fork_calls
LIB = {lib!r}
native = ctypes.CDLL(LIB)
native.qm_test_thread_in_nanosleep.argtypes = [ctypes.c_long]
expected = fork_calls.every_call(qm, LIB)
huge = qm.Pcf64Tensor(qm.Shape([1, 1]), qm.Pcf_f64_f64([[0, 1], [1, 0]])).broadcast_to([2**40, 1])
after_the_modules_handler = lambda: None


def every_call():
    try:
        return fork_calls.differences(expected, fork_calls.every_call(qm, LIB))
    except Exception as e:
        return repr(e)


def in_child():
    report = {{"calls": every_call()}}
    on_thread = []
    thread = threading.Thread(target=lambda: on_thread.append(every_call()), daemon=True)
    thread.start()
    thread.join(120)
    report["thread"] = on_thread[0] if on_thread else "still waiting"
    outcome, cpu = interrupt_when_busy(lambda: qm.Reductions_f64_f64.mean(huge, 0), pool=True)
    report["ctrl-c"] = outcome == "interrupted" and cpu < {bound}
    # The job ends once the SIGINT handler opens its gate, which it can do
    # only after the wait's first slice: a wait bounded by what the parent's
    # exit left would have ended at that slice.
    gated = qm._create_gated_task(1)
    signal.signal(signal.SIGINT, lambda *_: gated.advance())
    assert _watch.qm_test_sigint_when_blocked_start() == 0
    report["wait"] = gated.wait_for(10**9)
    _watch.qm_test_sigint_when_blocked_stop()
    return report


def fork_and_wait(end):
    '''Forks; the child reports, then returns into the rest of the exit, or
    ends with status 5 (a thread's return would not end it). The parent
    reports the child's status and the CPU time its ending took.'''
    cpu_r, cpu_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.write(1, b"child %s\\n" % json.dumps(in_child()).encode())
        usage = resource.getrusage(resource.RUSAGE_SELF)
        os.write(cpu_w, repr(usage.ru_utime + usage.ru_stime).encode())
        if end == "return":
            return
        os._exit(5)
    os.close(cpu_w)
    _, status, usage = os.wait4(pid, 0)
    ending = usage.ru_utime + usage.ru_stime - float(os.read(cpu_r, 64))
    os.write(1, b"ended %d %d\\n" % (os.waitstatus_to_exitcode(status), ending < {exit_bound}))

{moment}
os.write(1, b"exiting\\n")
sys.exit(7)
"""

# The daemon forks once the exit reaches the moment; the parent's exit waits
# for it to report.
BY_A_DAEMON = """
go_r, go_w = os.pipe()
back_r, back_w = os.pipe()
def daemon():
    os.read(go_r, 1)
    {wait}
    fork_and_wait("os._exit")
    {then}
threading.Thread(target=daemon, daemon=True).start()
"""

MOMENTS = {
    "the exiting thread, in a program's exit handler": (
        "atexit.register(lambda: fork_and_wait('return'))", 7),
    # The handler's wait for a job that never ends spends the whole budget.
    "the exiting thread, in a program's exit handler, once its wait spent the exit's budget": (
        """never = qm._create_gated_task(1)
def handler():
    os.write(1, b"wait %r\\n" % never.wait_for(10**9))
    fork_and_wait("return")
atexit.register(handler)""", 7),
    "the exiting thread, in an exit handler that runs after the module's own": (
        "after_the_modules_handler = lambda: fork_and_wait('return')", 7),
    "a daemon thread, while a program's exit handler runs": (
        BY_A_DAEMON.format(wait="", then="os.write(back_w, b'x')")
        + "atexit.register(lambda: (os.write(go_w, b'x'), os.read(back_r, 1)))", 5),
    # A daemon thread's reduction holds a worker in a native function, which
    # the module's exit waits for, asleep in steps; once the daemon's child
    # has ended, the function returns.
    "a daemon thread, while the module's exit waits for a native callback": (
        """native.qm_test_hold_arm()
hold = ctypes.cast(native.qm_test_hold_f64, ctypes.c_void_p).value
terms = [qm.Pcf_f64_f64([[0, k], [1, 0]]) for k in range(40)]
threading.Thread(target=qm.Backend_f64_f64.parallel_reduce, args=(terms, hold), daemon=True).start()
assert native.qm_test_hold_wait_holding() == 1
exiting = threading.get_native_id()
""" + BY_A_DAEMON.format(
            wait="while not native.qm_test_thread_in_nanosleep(exiting): time.sleep(0.001)",
            then="assert native.qm_test_hold_release() == 1")
        + "atexit.register(lambda: os.write(go_w, b'x'))", 5),
}

# A process that never imported the library ends in a few milliseconds of
# CPU time; one that waits for threads the fork did not copy takes seconds.
EXIT_CPU_BOUND = 0.25


@pytest.mark.parametrize("moment", list(MOMENTS))
def test_a_child_forked_during_the_exit_is_a_fresh_process(moment):
    setup, status = MOMENTS[moment]
    code = child_prelude() + textwrap.dedent(SCRIPT).format(
        tests=TESTS, lib=native_test_library()._name, bound=CPU_BOUND, exit_bound=EXIT_CPU_BOUND,
        moment=setup)
    out = run_script(code, status=7)
    stdout, stderr = out.stdout, out.stderr
    lines = stdout.splitlines()
    child = [json.loads(line[len("child "):]) for line in lines if line.startswith("child ")]
    assert child == [{"calls": [], "thread": [], "ctrl-c": True, "wait": True}], (stdout, stderr)
    assert f"ended {status} 1" in lines, (stdout, stderr)
    assert lines[0] == "exiting" and lines[-1] == f"ended {status} 1", (stdout, stderr)
    if "budget" in moment:
        assert "wait False" in lines, stdout
    assert stderr == ""
