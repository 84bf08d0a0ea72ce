"""A signal handler that runs while a call waits for the pool may make a pool
call of its own; Ctrl-C that interrupts that inner call, caught by the
handler, must leave the outer call alone: it returns its whole result.

The order of events is fixed, never timed. The outer call is a reduction
whose first rectangle function call holds a pool worker (tests/native/
pool_hold.c) until the handler releases it, so the outer call cannot end
before the handler has run. A helper thread sends SIGALRM to the main thread
once the worker is held, that is, while the main thread waits for the outer
call's run. The handler makes the inner call, which cannot end by itself (a
reduction over a broadcast view of 2**40 Pcfs), with SIGINT sent once the
main thread sleeps in the inner call's wait (ctrl_c.py). With the pool cut
to the one held worker, the inner call's run waits in the queue behind the
outer call's: the inner call gives it up and raises without waiting for the
worker, which only the handler can let go."""

import io
import subprocess
import sys

import numpy as np
import pytest

from conftest import subprocess_env
from ctrl_c import child_prelude
from native_library import native_test_library

NESTED = """
import ctypes, io, signal, sys, threading
import numpy as np
from quillmoth import _qm_cpu as qm

lib = ctypes.CDLL({library!r})
# With three workers, one is held, one may wait for it inside the outer
# call's loop, and the third serves the inner call; with one, the inner
# call's run waits in the queue behind the held worker and never begins.
qm.limit_cpus({workers})
steps = [np.array(s) for s in {steps!r}]
fs = [qm.Pcf_f64_f64(s) for s in steps]
endless64 = qm.Pcf64Tensor(qm.Shape([1, 1]), fs[0]).broadcast_to([2**40, 1])
endless32 = qm.Pcf32Tensor(qm.Shape([1, 1]), qm.Pcf_f32_f32(steps[1].astype(np.float32)))
endless32 = endless32.broadcast_to([2**40, 1])
inner = []

def alarm_when_held():
    assert lib.qm_test_hold_wait_holding() == 1  # without the GIL
    signal.pthread_kill(threading.main_thread().ident, signal.SIGALRM)

alarm = threading.Thread(target=alarm_when_held)

def on_alarm(signum, frame):
    alarm.join()  # no other Python thread left to hand the GIL to
    inner.append(interrupt_when_blocked(lambda: {inner_call})[0])
    assert lib.qm_test_hold_release() == 1, "the hold gave up"

signal.signal(signal.SIGALRM, on_alarm)
lib.qm_test_hold_arm()
alarm.start()
try:
    total = qm.Backend_f64_f64.parallel_reduce(fs, ctypes.cast(lib.qm_test_hold_f64, ctypes.c_void_p).value)
except BaseException as e:
    print("outer raised", type(e).__name__, repr(str(e)), *inner, flush=True)
    sys.exit(0)
print("outer returned", *inner, flush=True)
# Saved to memory first: numpy cannot save straight into a buffered pipe.
saved = io.BytesIO()
np.save(saved, np.asarray(total(np.arange(601) / 10)))
sys.stdout.buffer.write(saved.getvalue())
sys.stdout.flush()
"""

INNER_CALLS = {
    "mean f64": "qm.Reductions_f64_f64.mean(endless64, 0)",
    "max_time f32": "qm.Reductions_f32_f32.max_time(endless32, 0)",
}


def random_steps(seed, n=16):
    """n step functions on [0, 50) with whole values, so that their sum is
    exact in any order."""
    rng = np.random.default_rng(seed)
    steps = []
    for _ in range(n):
        times = np.sort(rng.choice(np.arange(1, 50), 7, replace=False))
        steps.append(np.column_stack([np.concatenate([[0], times]), rng.integers(-9, 9, 8)]).astype(float))
    return steps


def step_values(points, times):
    """The value at each time of the step function with these (time, value)
    rows, the first at time 0: that of the last row not after it."""
    return points[np.searchsorted(points[:, 0], times, side="right") - 1, 1]


@pytest.mark.parametrize("inner", sorted(INNER_CALLS))
@pytest.mark.parametrize("seed, workers", [(3, 3), (11, 3), (5, 1)])
def test_ctrl_c_of_a_call_made_in_a_signal_handler_leaves_the_outer_call_alone(inner, seed, workers):
    steps = random_steps(seed)
    code = child_prelude() + NESTED.format(library=native_test_library()._name, inner_call=INNER_CALLS[inner],
                                           steps=[s.tolist() for s in steps], workers=workers)
    # The timeout only catches a hang.
    out = subprocess.run([sys.executable, "-c", code], env=subprocess_env(), capture_output=True, timeout=300)
    assert out.returncode == 0, out.stderr.decode()
    head, _, data = out.stdout.partition(b"\n")
    assert head.split() == [b"outer", b"returned", b"interrupted"], head + out.stderr
    expected = sum(step_values(s, np.arange(601) / 10) for s in steps)
    np.testing.assert_array_equal(np.load(io.BytesIO(data)).ravel(), expected)
