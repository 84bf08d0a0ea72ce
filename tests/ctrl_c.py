"""Ctrl-C at a moment a test knows its call is running.

A child process runs `interrupt_when_busy(call)`: a native watcher thread
sends SIGINT once the call has spent some CPU time (tests/native/
sigint_when_busy.c), so the signal never comes before the call, however fast
or loaded the machine, and it never reaches anything but the child. For a
call that waits without spending CPU time, `interrupt_when_blocked(call)`
sends it once the calling thread sleeps in that wait
(tests/native/sigint_when_blocked.c). The child
prints what happened; the parent reads it with `run_child`.

Give the call work that cannot end before it is stopped (a broadcast view of
2**40 elements), or so much that it cannot end within the CPU threshold.

How late the call answers is the CPU time it spends from the signal to the
KeyboardInterrupt, on the thread that works (for a call on the pool, the
most that any one thread spent), never the wall-clock time, which grows with
the machine's load. A call polls at least every 0.25 s of CPU time and a
poll runs the handlers at once; CPU_BOUND, twice that, leaves room for a
slower core and, for a call that waits for the pool, for the 100 ms its wait
sleeps between two checks while each worker runs on. A missing poll costs
the rest of the call: seconds, or for ever. Wall time only catches a hang,
in run_child's timeout of minutes."""

import subprocess
import sys
import textwrap

from conftest import subprocess_env
from native_library import native_test_library

CPU_BOUND = 0.5

# A call that polls often spends less than this from the signal to the
# KeyboardInterrupt however much it has built: what it built is freed off
# the calling thread, so an interrupt late in a call costs no more than an
# early one. Freeing a second's worth of elements on the way out took 0.3 s
# and more.
UNWIND_CPU_BOUND = 0.25

CHILD_PRELUDE = """
import ctypes as _ctypes, threading as _threading
_watch = _ctypes.CDLL({path!r})
_watch.qm_test_sigint_when_busy_cpu_since_sent.restype = _ctypes.c_double
_watch.qm_test_sigint_when_blocked_cpu_since_sent.restype = _ctypes.c_double
_watch.qm_test_sigint_when_busy_armed_cpu_since_sent.restype = _ctypes.c_double


def _watched(call, stop, cpu_since_sent):
    '''Runs call() with a watcher armed; stops the watcher either way.'''
    try:
        call()
    except KeyboardInterrupt:
        cpu = cpu_since_sent()
        assert stop() == 1, "KeyboardInterrupt without the signal"
        return "interrupted", cpu
    stop()
    return "finished", None


def interrupt_when_busy(call, pool=False, cpu_ms=50, caller=False):
    '''Runs call() with SIGINT sent once it has spent cpu_ms of CPU time: on
    this thread's clock, or (pool=True) on every thread's, for a call whose
    work runs on the pool while this thread waits. Returns ("interrupted",
    CPU seconds spent from the signal to the KeyboardInterrupt: the most any
    watched thread spent, or with caller=True this thread's alone) or
    ("finished", None).'''
    assert _watch.qm_test_sigint_when_busy_start(1 if pool else 0, int(cpu_ms * 1e6)) == 0
    since = (_watch.qm_test_sigint_when_busy_armed_cpu_since_sent if caller
             else _watch.qm_test_sigint_when_busy_cpu_since_sent)
    return _watched(call, _watch.qm_test_sigint_when_busy_stop, since)


def interrupt_while_thread_busy(call, cpu_ms=50):
    '''Runs call() on a daemon thread, with SIGINT sent once that thread has
    spent cpu_ms of its own CPU time in it, while this thread waits on an
    event (not in Thread.join, which after a KeyboardInterrupt takes the
    thread for ended). Returns ("interrupted", CPU seconds that thread spent
    from the signal to this thread's KeyboardInterrupt, whether the call had
    ended) or ("finished", None, True); the call may still run after it
    returns.'''
    ended, measured = _threading.Event(), _threading.Event()

    def work():
        assert _watch.qm_test_sigint_when_busy_start(0, int(cpu_ms * 1e6)) == 0
        try:
            call()
        finally:
            ended.set()
            measured.wait()  # its CPU clock goes with the thread

    try:
        # The signal may come before start() returns: start waits for the GIL.
        _threading.Thread(target=work, daemon=True).start()
        while not ended.wait(0.05):
            pass
    except KeyboardInterrupt:
        cpu = _watch.qm_test_sigint_when_busy_cpu_since_sent()
        measured.set()
        assert _watch.qm_test_sigint_when_busy_stop() == 1, "KeyboardInterrupt without the signal"
        return "interrupted", cpu, ended.is_set()
    measured.set()
    _watch.qm_test_sigint_when_busy_stop()
    return "finished", None, True


def interrupt_when_blocked(call):
    '''Runs call() with SIGINT sent once this thread sleeps in the kernel: for
    a call that waits for something that spends no CPU time. Between arming
    and the call this thread only runs a few bytecodes and never blocks (no
    other Python thread to hand the GIL to), so the first sleep seen is the
    call's wait. Returns as interrupt_when_busy does.'''
    assert _watch.qm_test_sigint_when_blocked_start() == 0
    return _watched(call, _watch.qm_test_sigint_when_blocked_stop,
                    _watch.qm_test_sigint_when_blocked_cpu_since_sent)
"""


def child_prelude():
    return CHILD_PRELUDE.format(path=native_test_library()._name)


def run_child(code, timeout=300):
    """Runs `code` (dedented, after the prelude) in a fresh interpreter; the
    completed process, its output text. The timeout only catches a hang."""
    return subprocess.run([sys.executable, "-c", child_prelude() + textwrap.dedent(code)],
                          env=subprocess_env(), capture_output=True, text=True, timeout=timeout)
