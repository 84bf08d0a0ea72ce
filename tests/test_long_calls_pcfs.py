"""Long calls on single Pcfs: Ctrl-C ends them from inside, other threads
run while they run on a thread other than the main one, the program can end
meanwhile, and what they compute is the same however often they stop to poll.

When a call is running is made certain, not waited for. A call runs as
`attempt(call, args)`, whose list drains `starmap` at its one LIST_EXTEND:
that instruction runs no bytecode of its own, and the interpreter lets other
threads run and raises signal exceptions only between bytecodes. So a
KeyboardInterrupt whose innermost frame stands there was raised inside the
call, and a thread seen standing there by another thread has let go of the
GIL inside the call. A walk that never polls is never caught there: its test
then runs out of attempts."""

import operator

import numpy as np
import pytest

from ctrl_c import CPU_BOUND, run_child
from native_library import native_test_library
from quillmoth import _qm_cpu as qm

CHILD_SETUP = """
import ctypes, dis, gc, operator, os, sys, threading
from itertools import starmap
import numpy as np
from quillmoth import _qm_cpu as qm

B = qm.Backend_f64_f64
N = 1 << 21
ATTEMPTS = 50


def attempt(call, args):
    return [*starmap(call, (args,))]


INSIDE = next(i.offset for i in dis.get_instructions(attempt) if i.opname == "LIST_EXTEND")


def inside(frame):
    return frame is not None and frame.f_code is attempt.__code__ and frame.f_lasti == INSIDE


def rows(n, seed, dtype=np.float64):
    rng = np.random.default_rng(seed)
    times = np.concatenate([[0], np.sort(rng.choice(10 * n, n - 1, replace=False) + 1)])
    return np.column_stack([times, rng.integers(1, 9, n) / (4 if dtype != np.int64 else 1)]).astype(dtype)


def pcf_tensor(pcfs):
    t = qm.Pcf64Tensor(qm.Shape([len(pcfs)]))
    for k, p in enumerate(pcfs):
        t._set_element([k], p)
    return t


BUILDERS = {
    "f": lambda: qm.Pcf_f64_f64(rows(N, 1)),
    "g": lambda: qm.Pcf_f64_f64(rows(N, 2)),
    "f32": lambda: qm.Pcf_f32_f32(rows(N, 3, np.float32)),
    "g32": lambda: qm.Pcf_f32_f32(rows(N, 4, np.float32)),
    "i": lambda: qm.Pcf_i64_i64(rows(N, 5, np.int64)),
    "j": lambda: qm.Pcf_i64_i64(rows(N, 6, np.int64)),
    "short_f": lambda: qm.Pcf_f64_f64(rows(N // 8, 7)),
    "short_g": lambda: qm.Pcf_f64_f64(rows(N // 8, 8)),
    "array": lambda: rows(N, 9),
    "times": lambda: np.random.default_rng(10).random(1 << 16) * 10 * N,
    "tensor": lambda: pcf_tensor([qm.Pcf_f64_f64(rows(N // 2, 11 + k)) for k in range(4)]),
    "native": lambda: NATIVE,
}


class Inputs(dict):
    def __missing__(self, name):
        value = self[name] = BUILDERS[name]()
        return value


def innermost(tb):
    while tb.tb_next is not None:
        tb = tb.tb_next
    return tb


def answered_inside(call, args):
    '''Runs the call over and over until the SIGINT that interrupt_when_busy
    sends is answered from inside it; the delay from the signal.'''
    where = []

    def busy():
        try:
            while True:
                attempt(call, args)
        except KeyboardInterrupt as e:
            tb = innermost(e.__traceback__)
            where.append(tb.tb_frame.f_code is attempt.__code__ and tb.tb_lasti == INSIDE)
            raise

    # The CPU time before the signal varies, so that the signal meets the
    # calls at different points of their walks (a call may end past its
    # last poll).
    for k in range(ATTEMPTS):
        outcome, delay = interrupt_when_busy(busy, cpu_ms=30 + k * 37 % 97)
        assert outcome == "interrupted", outcome
        if where.pop():
            return delay
    raise AssertionError("Ctrl-C was never answered from inside the call")


def small_results_right():
    a = qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 2.0], [3.0, 0.0]]))
    b = qm.Pcf_f64_f64(np.array([[0.0, 3.0], [2.0, 4.0]]))
    return (np.asarray(a * b).tolist() == [[0, 3], [1, 6], [2, 8], [3, 0]]
            and B.single_l1_norm(a) == 5.0
            and np.asarray((-a).copy()).tolist() == [[0, -1], [1, -2], [3, 0]]
            and a(np.array([0.5, 2.5, 7.0])).tolist() == [1, 2, 0])


CALLBACK = ctypes.CFUNCTYPE(*[ctypes.c_double] * 5)
# A reduction of these calls its rectangle function ten thousand times.
STEPPED = [qm.Pcf_f64_f64(np.column_stack([np.arange(10000.0), np.zeros(10000)]))] * 2


def run_steps(step, stop, on_pool=False):
    '''Calls step() over and over until stop is set: on a daemon thread, or
    (on_pool) from the Python rectangle function of reductions, which a pool
    worker calls once per rectangle. Returns that thread and, once it runs
    the steps, the ident of the thread that does.'''
    ident, ready = [], threading.Event()

    def once():
        if not ident:
            ident.append(threading.get_ident())
            ready.set()
        step()

    @CALLBACK
    def rectangle(left, right, f, g):
        if not stop.is_set():
            once()
        return f

    def loop():
        while not stop.is_set():
            if on_pool:
                B.parallel_reduce(STEPPED, ctypes.cast(rectangle, ctypes.c_void_p).value)
            else:
                once()

    th = threading.Thread(target=loop, daemon=True)
    th.start()
    assert ready.wait(300), "the steps never started"  # only catches a hang
    return th, ident[0]


def worker_calls(call, args, stop, on_pool=False):
    '''Runs the call until stop is set, as run_steps does; the thread, the
    ident of the thread making the calls, and the count of calls made.'''
    done = [0]

    def step():
        attempt(call, args)
        done[0] += 1

    return (*run_steps(step, stop, on_pool), done)


def see_inside(ident, done, times=3):
    '''Returns once this thread has seen the thread `ident` inside its call
    `times` times, each seeing a step of this thread's own bytecode loop.
    Each time, every list the garbage collector knows is read whole: a
    result list the call is still filling must be out of reach.'''
    seen = 0
    while seen < times:
        assert done[0] < 200, "never saw the other thread inside its call"
        if inside(sys._current_frames().get(ident)):
            seen += 1
            for o in gc.get_objects():
                if type(o) is list:
                    o[:]
"""

# name: (call, args), evaluated in the child
LONG_CALLS = {
    "product": ("operator.mul", "(f, g)"),
    "sum of float32 Pcfs": ("operator.add", "(f32, g32)"),
    "integer quotient": ("operator.truediv", "(i, j)"),
    "Pcf times number": ("operator.mul", "(f, 2.5)"),
    "number minus Pcf": ("operator.sub", "(3.0, f)"),
    "negation": ("operator.neg", "(f,)"),
    "power": ("operator.pow", "(f, 1.5)"),
    "copy": ("qm.Pcf_f64_f64.copy", "(f,)"),
    "L1 norm": ("B.single_l1_norm", "(f,)"),
    "L2 norm": ("B.single_l2_norm", "(f,)"),
    "Lp norm": ("B.single_lp_norm", "(f, 2.5)"),
    "Linfinity norm": ("B.single_linfinity_norm", "(f,)"),
    "evaluation at an array of times": ("f", "(times,)"),
    "construction from an array": ("qm.Pcf_f64_f64", "(array,)"),
    "combine with a native function": ("B.combine", "(f, g, native)"),
    "rectangle list": ("B.iterate_rectangles", "(short_f, short_g)"),
    "average (its copies)": ("B.average", "([f, g],)"),
    "debug print": ("qm.Pcf_f64_f64.debug_print", "(f,)"),
    # Below the pool's threshold: the elements are combined on this thread.
    "Pcf tensor product": ("operator.mul", "(tensor, tensor)"),
}


def child_code(name, body):
    call, args = LONG_CALLS[name]
    return (CHILD_SETUP
            + f"NATIVE = ctypes.cast(ctypes.CDLL({native_test_library()._name!r}).qm_test_first_f64, ctypes.c_void_p).value\n"
            # debug_print writes megabytes; the results come on stderr.
            + "os.dup2(os.open(os.devnull, os.O_WRONLY), 1)\n"
            + f"ns = Inputs()\ncall, args = eval({call!r}, globals(), ns), eval({args!r}, globals(), ns)\n"
            + body)


def results(proc):
    assert proc.returncode == 0, proc.stderr[-3000:]
    return [line.split()[1:] for line in proc.stderr.splitlines() if line.startswith("RESULT ")]


@pytest.mark.parametrize("name", LONG_CALLS)
def test_ctrl_c_ends_a_long_pcf_call_from_inside(name):
    proc = run_child(child_code(name, """
delay = answered_inside(call, args)
print("RESULT", delay, small_results_right(), file=sys.stderr, flush=True)
"""))
    [[delay, right]] = results(proc)
    assert right == "True", "a small computation after the KeyboardInterrupt went wrong"
    assert float(delay) < CPU_BOUND


@pytest.mark.parametrize("name", LONG_CALLS)
def test_other_threads_run_while_a_long_pcf_call_runs(name):
    proc = run_child(child_code(name, """
sys.setswitchinterval(1e-4)
stop = threading.Event()
th, ident, done = worker_calls(call, args, stop)
see_inside(ident, done)
stop.set()
th.join()
print("RESULT", done[0], file=sys.stderr, flush=True)
"""))
    assert len(results(proc)) == 1


# The products run on a daemon thread, or in a Python rectangle function
# that a pool worker calls: a call made by Python code on any thread but the
# main one lets other threads run.
WHERE_PRODUCTS_RUN = pytest.mark.parametrize("on_pool", [False, True], ids=["daemon thread", "pool callback"])


@WHERE_PRODUCTS_RUN
def test_ctrl_c_reaches_the_main_thread_while_another_thread_multiplies(on_pool):
    # The main thread waits for an event that never comes (not in join(),
    # which after a KeyboardInterrupt takes the thread for ended). The
    # SIGINT comes once the multiplying thread has spent CPU time after the
    # main thread asked for it, and is answered while the product runs: the
    # watch is armed on that thread's own clock, as the CPU time of the whole
    # process could reach the mark while the main thread still waits to take
    # the GIL back on its way to the wait. What the multiplying thread spends
    # from the signal to the answer is bounded, not the wall time, which a
    # loaded machine stretches.
    proc = run_child(child_code("product", f"""
sys.setswitchinterval(1e-4)
stop, arm, never = threading.Event(), threading.Event(), threading.Event()
cpu_ms = [0]
done = [0]


def step():
    if arm.is_set():
        arm.clear()
        assert _watch.qm_test_sigint_when_busy_start(0, cpu_ms[0] * 1000000) == 0
    attempt(call, args)
    done[0] += 1


th, ident = run_steps(step, stop, on_pool={on_pool})
see_inside(ident, done, 1)
for k in range(ATTEMPTS):
    cpu_ms[0] = 30 + k * 37 % 97
    try:
        arm.set()
        never.wait()
    except KeyboardInterrupt:
        cpu = _watch.qm_test_sigint_when_busy_cpu_since_sent()
        was_inside = inside(sys._current_frames().get(ident))
    assert _watch.qm_test_sigint_when_busy_stop() == 1
    if was_inside:
        break
else:
    raise AssertionError("Ctrl-C was never answered while the product ran")
print("RESULT", cpu, small_results_right(), file=sys.stderr, flush=True)
stop.set()
th.join()
"""))
    [[cpu, right]] = results(proc)
    assert right == "True"
    assert float(cpu) < CPU_BOUND  # of the multiplying thread


@WHERE_PRODUCTS_RUN
def test_the_program_ends_with_its_status_while_another_thread_multiplies(on_pool):
    proc = run_child(child_code("product", f"""
sys.setswitchinterval(1e-4)
th, ident, done = worker_calls(call, args, threading.Event(), on_pool={on_pool})
see_inside(ident, done)
print("RESULT exiting", file=sys.stderr, flush=True)
sys.exit(7)
"""))
    assert proc.returncode == 7, proc.stderr[-3000:]
    # Nothing stranded: a callback on the pool ends its product first.
    assert "FATAL" not in proc.stderr and "Traceback" not in proc.stderr and "quillmoth:" not in proc.stderr
    assert "RESULT exiting" in proc.stderr


def test_a_second_init_while_the_first_copies_keeps_the_first_pcf_made():
    # A thread runs __init__ with a long array, which lets other threads run
    # while it copies; the main thread, once it sees that thread inside,
    # makes the Pcf from a short array. An attempt where the copy ended
    # before the main thread saw it proves nothing and is made again.
    proc = run_child(CHILD_SETUP + """
sys.setswitchinterval(1e-4)
array = rows(N, 1)
short = np.array([[0.0, 5.0], [1.0, 6.0]])
seen = []


class Late(qm.Pcf_f64_f64):
    def __init__(self):
        th = threading.Thread(target=attempt, args=(qm.Pcf_f64_f64.__init__, (self, array)), daemon=True)
        th.start()
        saw = False
        while th.is_alive() and not saw:
            saw = inside(sys._current_frames().get(th.ident))
        qm.Pcf_f64_f64.__init__(self, short)
        th.join()
        seen.append(saw)


made = []
while seen.count(True) < 3:
    assert len(seen) < ATTEMPTS, "never saw the other thread inside __init__"
    made.append(Late())
# Where the main thread saw the copy running, its Pcf was made first.
print("RESULT", all(np.asarray(o).tolist() == short.tolist() for o, saw in zip(made, seen) if saw),
      file=sys.stderr, flush=True)
del made
import gc
gc.collect()
print("RESULT", small_results_right(), file=sys.stderr, flush=True)
""")
    assert results(proc) == [["True"], ["True"]]


# ------------------------------------------------ Python cannot change a Pcf


def _second_init(f):
    f.__init__(np.array([[0.0, 9.0]]))


def _write_through_buffer(f):
    with pytest.raises(ValueError):
        np.asarray(f)[0, 1] = 9.0


def _make_buffer_writable(f):
    with pytest.raises(ValueError):
        np.asarray(f).setflags(write=True)


def _in_place_product(f):
    h = f
    h *= 2.0
    assert h is not f


@pytest.mark.parametrize("change", [_second_init, _write_through_buffer, _make_buffer_writable, _in_place_product])
def test_python_cannot_change_a_pcf_in_place(change):
    f = qm.Pcf_f64_f64(np.array([[0.0, 1.0], [2.0, 3.0]]))
    change(f)
    assert np.asarray(f).tolist() == [[0, 1], [2, 3]]


# ------------------------------------ the same results across many polls

# Integer times and values in quarters: every sum below is exact in any
# order, so numpy's results are the oracle to the bit.
M = 3 << 19  # more points than one poll interval


def _rows(seed, n=M, last_zero=True):
    rng = np.random.default_rng(seed)
    times = np.concatenate([[0], np.sort(rng.choice(4 * n, n - 1, replace=False) + 1)]).astype(np.float64)
    values = rng.integers(-16, 17, n) / 4
    if last_zero:
        values[-1] = 0
    return np.column_stack([times, values])


@pytest.fixture(scope="module")
def long_pair():
    a, b = _rows(1), _rows(2)
    return a, b, qm.Pcf_f64_f64(a), qm.Pcf_f64_f64(b)


def _at(rows, t):
    return rows[np.searchsorted(rows[:, 0], t, side="right") - 1, 1]


def _joined(times, values):
    keep = np.concatenate([[True], values[1:] != values[:-1]])
    return np.column_stack([times[keep], values[keep]])


@pytest.mark.parametrize("op", [operator.add, operator.mul, operator.sub])
def test_long_pcf_arithmetic_matches_numpy(long_pair, op):
    a, b, f, g = long_pair
    times = np.union1d(a[:, 0], b[:, 0])
    np.testing.assert_array_equal(np.asarray(op(f, g)), _joined(times, op(_at(a, times), _at(b, times))))


def test_long_rectangle_list_matches_numpy():
    # About a poll interval of rectangles, walked twice (counted, then listed).
    a, b = _rows(3, 1 << 19), _rows(4, 1 << 19)
    f, g = qm.Pcf_f64_f64(a), qm.Pcf_f64_f64(b)
    times = np.union1d(a[:, 0], b[:, 0])
    got = qm.Backend_f64_f64.iterate_rectangles(f, g)
    assert len(got) == len(times)
    np.testing.assert_array_equal([r.left for r in got], times)
    np.testing.assert_array_equal([r.right for r in got[:-1]], times[1:])
    np.testing.assert_array_equal([r.f_value for r in got], _at(a, times))
    np.testing.assert_array_equal([r.g_value for r in got], _at(b, times))


def test_long_pcf_norms_match_numpy(long_pair):
    a, _, f, _ = long_pair
    widths, values = np.diff(a[:, 0]), a[:-1, 1]  # the last value is 0
    B = qm.Backend_f64_f64
    assert B.single_l1_norm(f) == np.sum(np.abs(values) * widths)
    assert B.single_l2_norm(f) == np.sqrt(np.sum(values * values * widths))
    assert B.single_linfinity_norm(f) == np.max(np.abs(a[:, 1]))
    assert B.single_lp_norm(f, 3.0) == pytest.approx(np.sum(np.abs(values) ** 3 * widths) ** (1 / 3), rel=1e-14)


@pytest.mark.parametrize("make, oracle", [
    (lambda f: f.copy(), lambda a: a),
    (lambda f: -f, lambda a: np.column_stack([a[:, 0], -a[:, 1]])),
    (lambda f: f * 2.0, lambda a: np.column_stack([a[:, 0], a[:, 1] * 2])),
    (lambda f: 1.0 - f, lambda a: np.column_stack([a[:, 0], 1 - a[:, 1]])),
    (lambda f: f ** 2.0, lambda a: np.column_stack([a[:, 0], a[:, 1] ** 2])),
    (lambda f: qm.Backend_f64_f64.average([f, f]), lambda a: _joined(a[:, 0], a[:, 1])),
], ids=["copy", "negation", "times number", "number minus", "square", "average"])
def test_long_pcf_value_maps_match_numpy(long_pair, make, oracle):
    a, _, f, _ = long_pair
    np.testing.assert_array_equal(np.asarray(make(f)), oracle(a))


def test_long_construction_checks_every_row(long_pair):
    a = long_pair[0]
    np.testing.assert_array_equal(np.asarray(qm.Pcf_f64_f64(np.asfortranarray(a))), a)
    bad = a.copy()
    bad[M - 5, 0] = bad[M - 6, 0] - 1
    with pytest.raises(ValueError, match="non-decreasing"):
        qm.Pcf_f64_f64(bad)


def test_long_evaluation_matches_numpy(long_pair):
    a, _, f, _ = long_pair
    times = np.random.default_rng(3).random(1 << 15) * a[-1, 0] * 1.1
    np.testing.assert_array_equal(f(times), _at(a, times))


# ------------------------------------------ calls made by Python code in a call

# A call that runs Python code (a file's write or read, a rectangle function,
# a warnings hook, a finalizer) may let other threads run there: it holds its
# operands. A call made by that Python code lets them run only once it holds
# its own: a product does; the store of a point cloud, which copies the new
# cloud before it replaces the old one, does not, or another thread could
# take the old one up meanwhile and read it freed. The outer call runs on a
# thread of its own (a reduction's rectangle function, on a pool worker), its
# Python code makes the nested call once, and this thread watches for that
# call standing inside.
NESTED_SETUP = """
import io, warnings
small = qm.Float64Tensor(qm.Shape([2]), 1.0)
saved = io.BytesIO()
qm.IoOps.save_float64_tensor(small, saved)
unit = qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 0.0]]))
clouds = qm.PointCloud64Tensor(qm.Shape([1]))
cloud = qm.Float64Tensor(qm.Shape([N, 2]), 2.0)


def once(hook):
    calls = []

    def first(*_):
        if not calls:
            calls.append(1)
            hook()
    return first


class HookedFile:
    def __init__(self, hook, data=b"", result=len):
        self.hook, self.data, self.result = once(hook), io.BytesIO(data), result

    def write(self, b):
        self.hook()
        return self.result(b)

    def read(self, n):
        self.hook()
        return self.data.read(n)


class Dropped:
    def __init__(self, hook):
        self.hook = hook

    def __del__(self):
        self.hook()


def rectangle_function(hook):
    @CALLBACK
    def rectangle(left, right, f, g):
        hook()
        return f
    return rectangle


def with_rectangle_function(hook, run):
    rectangle = rectangle_function(once(hook))
    run(ctypes.cast(rectangle, ctypes.c_void_p).value)


def warned(hook):
    warnings.simplefilter("always")
    warnings.showwarning = once(hook)
    qm.Pcf_f64_f64(np.array([[0.0, 0.0]])) ** -1.0


def sightings(outer, nested, attempts):
    '''How many runs of outer(hook), of at most `attempts`, let this thread
    see the call nested in hook standing inside, on whichever thread hook
    ran; stops at the first.'''
    for k in range(attempts):
        started, ended, where = threading.Event(), threading.Event(), []

        def hook():
            where.append(threading.get_ident())
            started.set()
            try:
                attempt(*nested)
            finally:
                ended.set()

        th = threading.Thread(target=outer, args=(hook,))
        th.start()
        assert started.wait(300), "the Python code never ran"  # only catches a hang
        saw = False
        while not (saw or ended.is_set()):
            saw = inside(sys._current_frames().get(where[0]))
        th.join()
        if saw:
            return 1
    return 0
"""

# name: outer(hook), a call whose Python code calls hook
OUTER_CALLS = {
    "save: write": "lambda hook: qm.IoOps.save_float64_tensor(small, HookedFile(hook))",
    "load: read": "lambda hook: qm.IoOps.load_tensor_from_file(HookedFile(hook, saved.getvalue()))",
    "save: finalizer of write's result":
        "lambda hook: qm.IoOps.save_float64_tensor(small, HookedFile(lambda: None, result=lambda b: Dropped(once(hook))))",
    "Pcf power: warnings hook": "warned",
    "combine: rectangle function": "lambda hook: with_rectangle_function(hook, lambda a: B.combine(unit, unit, a))",
    "reduction: rectangle function on the pool":
        "lambda hook: with_rectangle_function(hook, lambda a: B.parallel_reduce([unit, unit], a))",
}


@pytest.mark.parametrize("name", OUTER_CALLS)
def test_a_call_made_by_python_code_inside_a_call_lets_go_only_holding_its_operands(name):
    proc = run_child(CHILD_SETUP + NESTED_SETUP + f"""
sys.setswitchinterval(1e-4)
outer = {OUTER_CALLS[name]}
f, g = BUILDERS["f"](), BUILDERS["g"]()
holding = sightings(outer, (operator.mul, (f, g)), ATTEMPTS)
holding_nothing = sightings(outer, (clouds._set_element, ([0], cloud)), 10)
print("RESULT", holding, holding_nothing, clouds._get_element([0]).array_equal(cloud),
      file=sys.stderr, flush=True)
""")
    assert results(proc) == [["1", "0", "True"]]
