"""Long calls of the random, persistence and file code answer Ctrl-C within a
second of their own CPU time, inside one long element too (a fill of millions of points, a barcode
of millions of pairs), and on a thread other than the main one they let the
main thread run meanwhile: it answers Ctrl-C, reads outputs whole, is refused
writes to the operands in use, and ends the program with its status while the
call runs on.

Each case runs in a child process (tests/ctrl_c.py): SIGINT is sent once the
call has spent CPU time on its own thread, so it never comes before the call.
The work either cannot end (views of 2**40 elements) or takes seconds of CPU
beyond that threshold; what the call spends after the signal is bounded in
CPU time (ctrl_c.CPU_BOUND). The child's timeout only catches a hang, as a
call that never lets go of the interpreter would cause."""

import pytest

from ctrl_c import CPU_BOUND, run_child

SETUP = """
import io, sys, threading, time
import numpy as np
from quillmoth import _qm_cpu as qm
P = qm.persistence
S = P.PersistenceBarcodeSummary64
R = qm.Random_f64_f64

def barcode(n):
    rng = np.random.default_rng(0)
    births = rng.random(n)
    return P.Barcode64(np.column_stack([births, births + rng.random(n)]))

def whole(f, n):
    '''Whether f is a Pcf a fill of n points leaves: the default one, or n
    points from time 0 on, in order, the last valued 0.'''
    a = np.asarray(f)
    if a.shape == (1, 2):
        return a.tolist() == [[0.0, 0.0]]
    return (a.shape == (n, 2) and a[0, 0] == 0 and bool(np.all(np.diff(a[:, 0]) >= 0))
            and a[-1, 1] == 0)

def all_whole(t, n):
    return all(whole(t._get_element([k]), n) for k in range(t.shape[0]))

# A small computation whose result is known, to check the interpreter after
# the interrupt: a seeded fill, and the Betti curve of two bars.
reference = qm.Pcf64Tensor(qm.Shape([2]))
R.noisy_sin(reference, 5, qm.RandomGenerator(7))

def small_computations_right():
    again = qm.Pcf64Tensor(qm.Shape([2]))
    R.noisy_sin(again, 5, qm.RandomGenerator(7))
    curve = S.barcode_to_betti_curve(P.Barcode64(np.array([[0.0, 1.0], [0.5, 2.0]])))
    return again.array_equal(reference) and np.asarray(curve).tolist() == [
        [0.0, 1.0], [0.5, 2.0], [1.0, 1.0], [2.0, 0.0]]
"""

# name: (setup, call, check after the interrupt). The check prints True.
LONG_CALLS = {
    # Many fills of 20,000 points each; each element is replaced whole.
    "noisy_sin many": ("out = qm.Pcf64Tensor(qm.Shape([4000]))", "R.noisy_sin(out, 20000)",
                       "all_whole(out, 20000)"),
    # Each element takes seconds: the draws and the sort poll inside it.
    "noisy_cos long": ("out = qm.Pcf64Tensor(qm.Shape([4]))", "R.noisy_cos(out, 10**7)",
                       "all_whole(out, 10**7)"),
    "Betti curve": ("b = barcode(2 * 10**7)", "S.barcode_to_betti_curve(b)", "len(b) == 2 * 10**7"),
    "stable rank": ("b = barcode(2 * 10**7)", "S.barcode_to_stable_rank(b)", "len(b) == 2 * 10**7"),
    "accumulated persistence": ("b = barcode(2 * 10**7)",
                                "S.barcode_to_accumulated_persistence(b)", "len(b) == 2 * 10**7"),
    "isomorphism test": ("b = barcode(2 * 10**7)", "b.is_isomorphic_to(b)", "len(b) == 2 * 10**7"),
    "barcode text": ("b = barcode(10**7)", "str(b)", "len(b) == 10**7"),
}

MAIN_THREAD = SETUP + """
{setup}
print(*interrupt_when_busy(lambda: {call}), flush=True)
print({check}, small_computations_right(), flush=True)
"""


@pytest.mark.parametrize("name", sorted(LONG_CALLS))
def test_ctrl_c_ends_a_long_call_within_a_second(name):
    setup, call, check = LONG_CALLS[name]
    run = run_child(MAIN_THREAD.format(setup=setup, call=call, check=check))
    assert run.returncode == 0, run.stderr
    outcome, delay, *after = run.stdout.split()
    assert outcome == "interrupted"
    assert float(delay) < CPU_BOUND
    assert after == ["True", "True"]


# On a daemon thread: the call there is the one the CPU watch times; the main
# thread waits for it in short waits, as a program's main loop would, and must
# get the interpreter back to answer the signal. It then checks what it can
# reach of the call and ends the program while the call may still run.
OTHER_THREAD = SETUP + """
{setup}
outcome, delay, _ = interrupt_while_thread_busy(lambda: {call})
print("not interrupted" if delay is None else f"interrupted {{delay}}", flush=True)
{check}
print(small_computations_right(), flush=True)
sys.exit(5)
"""

WRITE_REFUSED = """
try:
    {write}
    print("written", flush=True)
except RuntimeError as e:
    print(str(e) == "tensor is in use by a running computation", flush=True)
"""

# name: (setup, call on the thread, check by the main thread printing True).
OTHER_THREAD_CALLS = {
    # A fill that never ends (one element seen 2**40 times): writes to its
    # output are refused meanwhile, and reads see whole elements.
    "noisy_sin endless": (
        "base = qm.Pcf64Tensor(qm.Shape([1]))\nout = base.broadcast_to([2**40])",
        "R.noisy_sin(out, 1000)",
        WRITE_REFUSED.format(write="base._set_element([0], qm.Pcf_f64_f64())")
        + "print(whole(base._get_element([0]), 1000), flush=True)"),
    "noisy_cos long": (
        "out = qm.Pcf64Tensor(qm.Shape([4]))", "R.noisy_cos(out, 10**7)",
        WRITE_REFUSED.format(write="out._set_element([3], qm.Pcf_f64_f64())")
        + "print(all_whole(out, 10**7), flush=True)"),
    "Betti curve": ("b = barcode(2 * 10**7)", "S.barcode_to_betti_curve(b)",
                    "print(len(b) == 2 * 10**7, flush=True)"),
    # The check a summary job makes before it starts, over 2**40 barcodes:
    # their storage is pinned meanwhile.
    "summary job check endless": (
        "bars = P.Barcode64Tensor(qm.Shape([1]), P.Barcode64(np.array([[0.0, 1.0]])))\n"
        "out = qm.Pcf64Tensor(qm.Shape([1]))",
        "S.spawn_barcode_to_stable_rank_task(bars.broadcast_to([2**40]), out)",
        WRITE_REFUSED.format(write="bars._set_element([0], P.Barcode64(np.array([[0.0, 2.0]])))")),
    # A save that never ends, into a file whose `write` runs no Python code.
    "save endless": ("flags = qm.BoolTensor(qm.Shape([1]), True).broadcast_to([2**40])",
                     "qm.IoOps.save_bool_tensor(flags, io.BytesIO())",
                     "print(True, flush=True)"),
}


@pytest.mark.parametrize("name", sorted(OTHER_THREAD_CALLS))
def test_a_long_call_on_another_thread_lets_the_main_thread_run(name):
    setup, call, check = OTHER_THREAD_CALLS[name]
    run = run_child(OTHER_THREAD.format(setup=setup, call=call, check=check), timeout=180)
    assert run.returncode == 5, run.stderr
    assert "Fatal" not in run.stderr and "FATAL" not in run.stderr, run.stderr
    outcome, delay, *after = run.stdout.split()
    assert outcome == "interrupted"
    assert float(delay) < CPU_BOUND
    assert after and all(word == "True" for word in after), run.stdout
