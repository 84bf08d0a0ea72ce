"""Threads, pools and interpreter exit: each failure here used to crash the
process, so every case runs in a subprocess of its own."""

import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

from conftest import subprocess_env
from native_library import native_test_library


def run_python(code, timeout=300):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=subprocess_env(),
                          capture_output=True, text=True, timeout=timeout)


RESIZE_WHILE_STARTING = """
        import threading, time
        import numpy as np
        from quillmoth import _qm_cpu as qm

        f = qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 2.0], [3.0, 0.0]]))
        t = qm.Pcf64Tensor(qm.Shape([3]))
        for i in range(3):
            t._set_element([i], f * float(i))
        done = False

        def resize():
            k = 0
            while not done:
                qm.limit_cpus(1 + k % 2)
                k += 1

        resizer = threading.Thread(target=resize)
        resizer.start()
        # For a second, and at least one round however slow the machine.
        until = time.monotonic() + 1.0
        while True:
            jobs = []
            for _ in range(20):
                jobs += [qm.Distance_f64_f64.pdist_l1(t)[0], qm.Distance_f64_f64.cdist_l1(t, t)[0],
                         qm.InnerProduct_f64_f64.l2(t)[0]]
            assert all(job.wait_for(600000) for job in jobs)
            if time.monotonic() >= until:
                break
        done = True
        resizer.join()
        print("done")
"""


def test_jobs_start_while_another_thread_resizes_the_pool():
    # The race is narrow: three short runs catch it nearly always.
    for _ in range(3):
        out = run_python(RESIZE_WHILE_STARTING, timeout=600)
        assert out.returncode == 0, out.stderr
        assert out.stdout.strip() == "done"


# Python ends a thread that takes the GIL once the interpreter finalizes.
# `finalizing` is a lock released only then, by a module that only
# sys.modules holds, dropped by the finalization: a thread that waits for it
# inside Python code called by the library is ended there.
AT_FINALIZATION = """
    import _thread, sys, types

    finalizing = _thread.allocate_lock()
    finalizing.acquire()

    class ReleasedWhenDropped:
        def __del__(self, lock=finalizing):
            lock.release()

    sys.modules["released_when_dropped"] = types.ModuleType("released_when_dropped")
    sys.modules["released_when_dropped"].it = ReleasedWhenDropped()
"""


# A daemon thread that keeps waiting with the GIL released while the main
# thread ends: the interpreter finalizes under it.
DAEMON_WAITS = {
    "job_wait_for": """
        job = qm._create_gated_task(1)
        def wait():
            while not job.wait_for(100):
                pass
    """,
    "average": """
        fs = [qm.Pcf_f64_f64(np.array([[0.0, float(i)], [1.0, 0.0]])) for i in range(2000)]
        def wait():
            while True:
                qm.Backend_f64_f64.average(fs)
    """,
    # A Python function called by the workers of the reduction.
    "native_callback": """
        import ctypes
        fs = [qm.Pcf_f64_f64(np.array([[0.0, 1.0], [float(i + 1), 0.0]])) for i in range(200)]
        add = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double, ctypes.c_double, ctypes.c_double,
                               ctypes.c_double)(lambda l, r, f, g: f + g)
        def wait():
            while True:
                qm.Backend_f64_f64.parallel_reduce(fs, ctypes.cast(add, ctypes.c_void_p).value)
    """,
    "drop_running_job": """
        t = qm.Pcf64Tensor(qm.Shape([200]))
        def wait():
            while True:
                job = qm.Distance_f64_f64.pdist_l1(t)[0]
                del job
    """,
}


@pytest.mark.parametrize("name", sorted(DAEMON_WAITS))
def test_exit_while_a_daemon_thread_waits(name):
    code = "import threading, time\nimport numpy as np\nfrom quillmoth import _qm_cpu as qm\n"
    code += textwrap.dedent(DAEMON_WAITS[name])
    # The main thread ends once the daemon has begun its waits.
    code += ("going = threading.Event()\n"
             "threading.Thread(target=lambda: (going.set(), wait()), daemon=True).start()\n"
             "going.wait()\nprint('end')\n")
    # Most runs used to abort; four at once keep the test short.
    runs = [subprocess.Popen([sys.executable, "-c", code], env=subprocess_env(), text=True,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(4)]
    for run in runs:
        stdout, stderr = run.communicate(timeout=300)
        assert run.returncode == 0, stderr
        assert stdout.strip() == "end"


# A daemon thread's save or load is inside a call of the Python file object
# when Python ends the thread (the call waits for the finalization): the
# thread's unwind goes on through the library, and the process ends with
# the main thread's status. The save's call is its last write (a number, as
# counted by a first save); the load's is its first read.
FILE_CALL_AT_EXIT = AT_FINALIZATION + """
    import io, threading
    import numpy as np
    from quillmoth import _qm_cpu as qm

    t = qm.Pcf64Tensor(qm.Shape([2]), qm.Pcf_f64_f64(np.array([[0.0, 1.0], [2.0, 0.0]])))
    saved = io.BytesIO()
    qm.IoOps.save_pcf64_tensor(t, saved)
    inside = threading.Event()

    class File:
        # Serves `saved` until its call number `stall`, which waits.
        def __init__(self, stall=0):
            self.calls, self.stall = 0, stall
            self.data = io.BytesIO(saved.getvalue())
        def call(self):
            self.calls += 1
            if self.calls == self.stall:
                inside.set()
                finalizing.acquire()
        def write(self, b):
            self.call()
            return len(b)
        def read(self, n):
            self.call()
            return self.data.read(n)

    counted = File()
    qm.IoOps.save_pcf64_tensor(t, counted)
    transfers = {
        "save": lambda: qm.IoOps.save_pcf64_tensor(t, File(stall=counted.calls)),
        "load": lambda: qm.IoOps.load_tensor_from_file(File(stall=1)),
    }
    threading.Thread(target=transfers[sys.argv[1]], daemon=True).start()
    inside.wait()
    sys.exit(7)
"""


@pytest.mark.parametrize("transfer", ["save", "load"])
def test_exit_while_a_daemon_thread_is_in_a_file_call(transfer):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(FILE_CALL_AT_EXIT), transfer],
                         env=subprocess_env(), capture_output=True, text=True, timeout=300)
    # The status only: in sanitizer builds, pybind11's own handler of the
    # unwind draws a false report of a null reference on stderr.
    assert out.returncode == 7, out.stderr


# A daemon thread waits in limit_cpus for the old pool, whose worker a
# native function holds (tests/native/pool_hold.c), as the exit begins: it
# is stopped for good in that wait. Only then is the hold released (the
# thread sleeps in nanosleep nowhere else), and the exit goes on to shut
# the pools down.
LIMIT_CPUS_AT_EXIT = """
    import ctypes, sys, threading
    import numpy as np
    from quillmoth import _qm_cpu as qm

    lib = ctypes.CDLL({library!r})
    lib.qm_test_hold_arm()
    hold = ctypes.cast(lib.qm_test_hold_f64, ctypes.c_void_p).value
    held = [qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 0.0]]))] * 2
    threading.Thread(target=qm.Backend_f64_f64.parallel_reduce, args=(held, hold), daemon=True).start()
    assert lib.qm_test_hold_wait_holding() == 1

    def resize():
        assert lib.qm_test_hold_release_when_parked(threading.get_native_id()) == 0
        qm.limit_cpus(1)

    threading.Thread(target=resize, daemon=True).start()
    sys.exit(7)
"""


def test_exit_while_a_daemon_thread_waits_in_limit_cpus():
    code = LIMIT_CPUS_AT_EXIT.replace("{library!r}", repr(native_test_library()._name))
    # The timeout only catches the hang.
    out = run_python(code, timeout=120)
    assert out.returncode == 7, out.stderr


# A daemon thread's call runs on the pool for ever (a reduction over a
# broadcast view of 2**40 Pcfs) as the program ends: the exit asks the run
# to stop, and the process ends with its status, silent, within a bound of
# CPU time counted from the exit's start (the child's own clock then, and
# its whole use as its parent reads it at the end). With no switch forced,
# the daemon keeps the GIL until its call lets go of it to wait for the
# pool: start() returns only then, with the run submitted.
ENDLESS_RUN_AT_EXIT = """
    import os, sys, threading, time
    import numpy as np
    from quillmoth import _qm_cpu as qm

    qm.limit_cpus({cpus})
    qm.set_parallel_eval_threshold(0)
    f = qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 0.0]]))
    endless = qm.Pcf64Tensor(qm.Shape([1, 1]), f).broadcast_to([2**40, 1])
    endless32 = qm.Pcf32Tensor(qm.Shape([1, 1]), qm.Pcf_f32_f32(np.array([[0.0, 1.0]], np.float32)))
    endless32 = endless32.broadcast_to([2**40, 1])
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e4)
    threading.Thread(target=lambda: {call}, daemon=True).start()
    sys.setswitchinterval(interval)
    {then}
    os.write(1, b"%r\\n" % time.process_time())
    {end}
"""

# A native function that never returns holds the pool's one worker
# (tests/native/pool_hold.c), and a job is queued behind it: the exit gives
# up on the function after its bound and says so in one line; the job,
# dropped as the interpreter finalizes, is left to the end of the process,
# which ends with its status.
HELD_FOR_EVER_AT_EXIT = """
    import ctypes, os, sys, threading, time
    import numpy as np
    from quillmoth import _qm_cpu as qm

    lib = ctypes.CDLL({library!r})
    qm.limit_cpus(1)
    f = qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 0.0]]))
    hold = ctypes.cast(lib.qm_test_hold_for_ever_f64, ctypes.c_void_p).value
    threading.Thread(target=qm.Backend_f64_f64.parallel_reduce, args=([f, f], hold), daemon=True).start()
    assert lib.qm_test_hold_wait_holding() == 1
    job = qm.Distance_f64_f64.pdist_l1(qm.Pcf64Tensor(qm.Shape([50]), f))[0]
    os.write(1, b"%r\\n" % time.process_time())
    sys.exit(7)
"""

ENDLESS_RUNS = {
    "mean": (2, "qm.Reductions_f64_f64.mean(endless, 0)", ""),
    "max_time": (2, "qm.Reductions_f32_f32.max_time(endless32, 0)", ""),
    # A job queued behind the run on the one worker: the exit stops the job
    # and waits for its run, which can start only once the endless one ends.
    "job queued behind it": (1, "qm.Reductions_f64_f64.mean(endless, 0)",
                             "job = qm.Distance_f64_f64.pdist_l1(qm.Pcf64Tensor(qm.Shape([50]), f))[0]"),
    # The pool the run is on is replaced meanwhile, by a thread that waits
    # for it to go idle.
    "its pool replaced": (2, "qm.Reductions_f64_f64.mean(endless, 0)",
                          "threading.Thread(target=qm.limit_cpus, args=(3,), daemon=True).start()"),
}

EXIT_MODES = {"sys.exit": ("sys.exit(7)", 7), "end of script": ("", 0),
              "unhandled exception": ("raise ValueError('the end')", 1),
              # Python ends the process with the signal once it has finalized.
              "Ctrl-C": ("import signal; signal.raise_signal(signal.SIGINT)", -signal.SIGINT)}


def run_and_account(codes, timeout=300):
    """Runs each code in a child process of its own, all at once; for each,
    (exit status, stdout, stderr, CPU seconds the child used in all). The
    timeout only ends a child that hangs (its status is then -9)."""
    children = {name: subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)],
                                       env=subprocess_env(), text=True,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for name, code in codes.items()}
    def end(child):
        # Not child.kill(): it may reap the child, which wait4 then misses.
        if child.returncode is None:
            os.kill(child.pid, signal.SIGKILL)

    guards = [threading.Timer(timeout, end, (child,)) for child in children.values()]
    for guard in guards:
        guard.start()
    results = {}
    try:
        for name, child in children.items():
            # The output is a few lines: the pipes cannot fill meanwhile.
            _, status, usage = os.wait4(child.pid, 0)
            child.returncode = os.waitstatus_to_exitcode(status)
            results[name] = (child.returncode, child.stdout.read(), child.stderr.read(),
                             usage.ru_utime + usage.ru_stime)
    finally:
        for guard in guards:
            guard.cancel()
        for child in children.values():
            if child.returncode is None:
                child.kill()
                child.wait()
            child.stdout.close()
            child.stderr.close()
    return results


EXIT_CPU_BOUND = 2.0


# Every run under every exit mode would be a child too many: the modes are
# tried on the first run.
EXITS_WITH_ENDLESS_RUNS = ([(run, "sys.exit") for run in ENDLESS_RUNS] +
                           [("mean", mode) for mode in EXIT_MODES if mode != "sys.exit"])


def test_exit_stops_pool_runs_still_going():
    codes = {}
    for run, mode in EXITS_WITH_ENDLESS_RUNS:
        cpus, call, then = ENDLESS_RUNS[run]
        codes[run, mode] = ENDLESS_RUN_AT_EXIT.format(cpus=cpus, call=call, then=then,
                                                      end=EXIT_MODES[mode][0])
    held = "a job queued behind a native function that never returns"
    codes[held, "sys.exit"] = HELD_FOR_EVER_AT_EXIT.replace("{library!r}", repr(native_test_library()._name))
    # All at once: the held one waits out the exit's bound.
    for (run, mode), (status, stdout, stderr, cpu) in run_and_account(codes).items():
        assert status == EXIT_MODES[mode][1], (run, mode, status, stderr)
        said = [line for line in stderr.splitlines() if "quillmoth" in line]
        if run == held:
            assert said == ["quillmoth: native callbacks still running 10 s after the exit began; "
                            "the process ends without waiting for them"], stderr
        else:
            assert not said, (run, mode, stderr)
        at_exit = float(stdout.split()[-1])
        assert cpu - at_exit < EXIT_CPU_BOUND, (run, mode, cpu - at_exit)


# The program's own exit handler, registered after the import, waits for
# pool work: such handlers run before the module's own, which used to be
# the first to ask runs still going to stop. The exit now asks them before
# any handler runs, once the threads that are not daemons have ended, and
# every wait the handler's calls make is bounded: the process ends with its
# status within the exit's bound, with one line on stderr at worst. The
# handler's new calls (a computation on the pool, a save) give whole
# results; it writes one line.
EXIT_HANDLER_WAITS = """
    import atexit, ctypes, io, os, sys, threading, time
    import numpy as np
    from quillmoth import _qm_cpu as qm

    lib = ctypes.CDLL({library!r})
    qm.limit_cpus({cpus})
    qm.set_parallel_eval_threshold(0)
    f = qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 0.0]]))
    small = qm.Pcf64Tensor(qm.Shape([3, 1]), f * 2.0)
    qm.Reductions_f64_f64.mean(small, 0)  # the main thread's calls before the exit

    def new_calls():
        saved = io.BytesIO()
        qm.IoOps.save_pcf64_tensor(qm.Reductions_f64_f64.mean(small, 0), saved)
        back = qm.IoOps.load_tensor_from_file(io.BytesIO(saved.getvalue()))
        return np.asarray(back._get_element([0])).tolist()

    def at_exit():
        {handler}

    atexit.register(at_exit)
    {setup}
    os.write(1, b"%r\\n" % time.process_time())
    {end}
"""

# With no switch forced, the daemon keeps the GIL until its call lets go of
# it to wait for the pool: start() returns only then, with the run submitted.
DAEMONS_ENDLESS_RUN = """
    endless = qm.Pcf64Tensor(qm.Shape([1, 1]), f).broadcast_to([2**40, 1])
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e4)
    threading.Thread(target=lambda: qm.Reductions_f64_f64.mean(endless, 0), daemon=True).start()
    sys.setswitchinterval(interval)
"""

# A native function that never returns holds the pool's one worker.
HELD_FOR_EVER = """
    hold = ctypes.cast(lib.qm_test_hold_for_ever_f64, ctypes.c_void_p).value
    threading.Thread(target=qm.Backend_f64_f64.parallel_reduce, args=([f, f], hold), daemon=True).start()
    assert lib.qm_test_hold_wait_holding() == 1
"""

# A thread that is not a daemon is still in its reduction, held by the
# native function (tests/native/pool_hold.c) until the exit begins: the
# threads' shutdown, which joins it, lets the hold go first.
NOT_A_DAEMON = """
    lib.qm_test_hold_arm()
    hold = ctypes.cast(lib.qm_test_hold_f64, ctypes.c_void_p).value
    def reduce():
        total = qm.Backend_f64_f64.parallel_reduce([f, f, f], hold)
        os.write(1, b"thread %r\\n" % np.asarray(total).tolist())
    threading.Thread(target=reduce).start()
    assert lib.qm_test_hold_wait_holding() == 1
    threading._register_atexit(lambda: lib.qm_test_hold_release())
"""

NEW_CALLS_LINE = "handler [[0.0, 2.0], [1.0, 0.0]]"
CALLBACKS_LINE = ("quillmoth: native callbacks still running 10 s after the exit began; "
                  "the process ends without waiting for them")

# (cpus, setup, handler, the handler's line, the lines said on stderr)
EXIT_HANDLER_CASES = {
    # The daemon's run is asked to stop before the handler runs.
    "limit_cpus beside a daemon's endless run": (
        2, DAEMONS_ENDLESS_RUN, "qm.limit_cpus(3)\n        os.write(1, b'handler %r\\n' % new_calls())",
        NEW_CALLS_LINE, []),
    # Waits on no one: the thread's reduction ends whole.
    "new calls after a thread that is not a daemon": (
        2, NOT_A_DAEMON, "os.write(1, b'handler %r\\n' % new_calls())", NEW_CALLS_LINE, []),
    # The wait for the old pool gives up when the budget is spent; the new
    # pool serves the handler's calls.
    "limit_cpus beside a native function that never returns": (
        1, HELD_FOR_EVER, "qm.limit_cpus(2)\n        os.write(1, b'handler %r\\n' % new_calls())",
        NEW_CALLS_LINE, [CALLBACKS_LINE]),
    # A call whose run waits behind the held worker gives the run up.
    "a call queued behind a native function that never returns": (
        1, HELD_FOR_EVER, "try:\n            new_calls()\n        except RuntimeError as e:\n"
        "            os.write(1, b'handler %s\\n' % str(e).encode())",
        "handler the interpreter is exiting", [CALLBACKS_LINE]),
    # A job queued behind it: its drop asks it to stop and waits for its run,
    # which cannot begin; the drop gives up and leaves the job to the end of
    # the process.
    "dropping a job queued behind a native function that never returns": (
        1, HELD_FOR_EVER + "    job = qm.Distance_f64_f64.pdist_l1(small)[0]\n",
        "global job\n        del job\n        os.write(1, b'handler dropped\\n')",
        "handler dropped", [CALLBACKS_LINE]),
    # A job that never ends by itself: the wait for it ends as a timeout.
    # The exit asks the job to stop only once the budget is spent, and gives
    # it the floor of a wait to end: should it not, a line says so.
    "waiting for a job that never ends": (
        2, "job = qm._create_gated_task(1)",
        "os.write(1, b'handler %r %r\\n' % (job.wait_for(10**9), new_calls()))",
        "handler False [[0.0, 2.0], [1.0, 0.0]]", None),
}

EXITS_FROM_HANDLERS = ([(case, "sys.exit") for case in EXIT_HANDLER_CASES] +
                       [("limit_cpus beside a daemon's endless run", mode) for mode in EXIT_MODES
                        if mode != "sys.exit"])


def test_waits_in_the_programs_exit_handlers_are_bounded():
    codes = {}
    for case, mode in EXITS_FROM_HANDLERS:
        cpus, setup, handler, _, _ = EXIT_HANDLER_CASES[case]
        codes[case, mode] = (EXIT_HANDLER_WAITS.replace("{library!r}", repr(native_test_library()._name))
                             .replace("{cpus}", str(cpus)).replace("{setup}", textwrap.indent(textwrap.dedent(setup).strip(), "    ").strip())
                             .replace("{handler}", handler).replace("{end}", EXIT_MODES[mode][0]))
    # All at once: the held ones wait out the exit's bound.
    for (case, mode), (status, stdout, stderr, cpu) in run_and_account(codes).items():
        _, _, _, line, lines = EXIT_HANDLER_CASES[case]
        assert status == EXIT_MODES[mode][1], (case, mode, status, stderr)
        said = [s for s in stderr.splitlines() if "quillmoth" in s]
        if lines is None:
            assert len(said) <= 1, (case, stderr)
        else:
            assert said == lines, (case, mode, stderr)
        out = stdout.splitlines()
        assert out[-1] == line, (case, mode, stdout, stderr)
        if case == "new calls after a thread that is not a daemon":
            assert "thread [[0.0, 3.0], [1.0, 0.0]]" in out, stdout
        at_exit = float(out[0])
        assert cpu - at_exit < EXIT_CPU_BOUND, (case, mode, cpu - at_exit)


# A native rectangle function that calls back into Python runs on a pool
# worker. Waiting there may wait for the worker's own run: refused, instead
# of a hang (the pool has one worker, so the job below could never start).
FROM_A_WORKER = """
    import ctypes, sys
    import numpy as np
    from quillmoth import _qm_cpu as qm

    qm.limit_cpus(1)
    fs = [qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 0.0]])) for _ in range(20)]
    t = qm.Pcf64Tensor(qm.Shape([50]))
    outcome = []
    sys.unraisablehook = lambda u: outcome.append("unraisable: " + str(u.exc_value))

    def action():
        {action}

    @ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double, ctypes.c_double, ctypes.c_double,
                      ctypes.c_double)
    def add(left, right, f, g):
        if not outcome:
            try:
                action()
                outcome.append("no error")
            except RuntimeError as e:
                outcome.append("raised: " + str(e))
        return f + g

    qm.Backend_f64_f64.parallel_reduce(fs, ctypes.cast(add, ctypes.c_void_p).value)
    print(outcome[0])
"""


@pytest.mark.parametrize("action, expected", [
    ("qm.limit_cpus(2)", "raised: limit_cpus cannot be called from a pool worker"),
    ("global job; job = qm.Distance_f64_f64.pdist_l1(t)[0]; job.wait_for(10**6)",
     "raised: wait_for cannot be called from a pool worker"),
    ("qm.Backend_f64_f64.average(fs)", "raised: average cannot be called from a pool worker"),
    ("qm.point_process.Poisson64.sample_poisson(qm.PointCloud64Tensor(qm.Shape([2])), 1, 1.0, [0.0], [1.0])",
     "raised: sample_poisson cannot be called from a pool worker"),
    ("t(0.5)", "raised: __call__ cannot be called from a pool worker"),
    ("qm.Reductions_f64_f64.mean(t, 0)", "raised: mean cannot be called from a pool worker"),
    ("qm.Reductions_f64_f64.max_time(t, 0)", "raised: max_time cannot be called from a pool worker"),
    ("t + t", "raised: __add__ cannot be called from a pool worker"),
    ("t != t", "raised: __ne__ cannot be called from a pool worker"),
    ("job = qm.Distance_f64_f64.pdist_l1(t)[0]; del job",
     "unraisable: a running job cannot be dropped on a pool worker: it was asked to stop and is "
     "left to end on its own"),
])
def test_waits_on_a_pool_worker_are_refused(action, expected):
    out = run_python(FROM_A_WORKER.replace("{action}", action))
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == expected


# The main thread ends while a daemon thread's reduction runs a Python
# rectangle function (ctypes) on the pool workers. `entered` is set by the
# first call; the main thread then ends as `{end}` says. Each call writes
# "enter" and "leave" straight to stdout; a handler registered before the
# import runs after the module's own exit handler and writes "exited".
EXIT_DURING_CALLBACKS = AT_FINALIZATION + """
    import atexit, ctypes, os, sys, threading, time
    atexit.register(lambda: os.write(1, b"exited\\n"))
    import numpy as np
    from quillmoth import _qm_cpu as qm

    held = threading.Lock()
    held.acquire()  # never released: the main thread holds it as it exits
    released = threading.Event()  # set as the exit begins, in one case
    entered = threading.Event()
    steps = np.array([[float(k), float(k % 3)] for k in range(12)])
    fs = [qm.Pcf_f64_f64(steps) for _ in range(64)]

    @ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double, ctypes.c_double, ctypes.c_double,
                      ctypes.c_double)
    def add(left, right, f, g):
        os.write(1, b"enter\\n")
        entered.set()
        {callback}
        os.write(1, b"leave\\n")
        return f + g

    def reduce():
        qm.Backend_f64_f64.parallel_reduce(fs, ctypes.cast(add, ctypes.c_void_p).value)

    threading.Thread(target=reduce, daemon=True).start()
    entered.wait()
    {end}
"""

EXIT_CASES = {
    # Each call waits for the lock: the exit gives up after its bound, says so
    # once, and the process ends with the main thread's status.
    "stuck": ("held.acquire()", "sys.exit(3)", 3, 1),
    # Calls that wait until the exit has begun (a handler registered after
    # the import runs before the module's own): the exit waits for the calls
    # that are running and lets no other start, so it ends within the bound,
    # silent. Each line is one write, so that lines from several threads
    # never mix.
    "released_at_exit": ("released.wait()", "atexit.register(released.set)\n    os.write(1, b'end\\n')",
                         0, 0),
    # Calls that run Python past the bound (busy, for ever, or sleeping in
    # steps) try to re-enter the interpreter as it finalizes: each such
    # worker stops for good, and the process still ends with its status.
    "busy": ("t0 = time.monotonic()\n        while time.monotonic() - t0 < 15: pass", "sys.exit(5)", 5, 1),
    "for_ever": ("while True: pass", "sys.exit(6)", 6, 1),
    "sleeping": ("t0 = time.monotonic()\n        while time.monotonic() - t0 < 15: time.sleep(0.01)",
                 "sys.exit(7)", 7, 1),
    # Calls that drop a running job, which the worker only asks to stop and
    # reports to sys.unraisablehook; the hook waits until the interpreter
    # finalizes, which ends the worker inside the job's deleter.
    "dropping_a_job": ("sys.unraisablehook = lambda report: finalizing.acquire()\n"
                       "        qm._create_gated_task(1)", "sys.exit(8)", 8, 1),
}


def test_exit_waits_a_bounded_time_for_native_callbacks():
    runs = {}
    try:
        # All at once; the timeout only catches a hang.
        for name, (callback, end, _, _) in EXIT_CASES.items():
            code = EXIT_DURING_CALLBACKS.replace("{callback}", callback).replace("{end}", end)
            runs[name] = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)],
                                          env=subprocess_env(), text=True,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for name, run in runs.items():
            _, _, status, lines = EXIT_CASES[name]
            stdout, stderr = run.communicate(timeout=300)
            assert run.returncode == status, (name, stderr)
            said = [line for line in stderr.splitlines() if line]
            assert len(said) == lines, (name, stderr)
            if lines:
                assert "native callbacks still running 10 s after the exit began" in said[0]
                continue
            # Every call that began had ended before the exit handlers were
            # done, and none began after.
            events = stdout.split()
            assert events[-1] == "exited" and "end" in events, (name, stdout)
            calls = [e for e in events if e in ("enter", "leave")]
            assert calls.count("enter") == calls.count("leave") > 0, (name, stdout)
    finally:
        for run in runs.values():
            if run.poll() is None:
                run.kill()
                run.communicate()
