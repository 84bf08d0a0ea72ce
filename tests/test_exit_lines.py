"""What the exit says on stderr about pool work it asked to stop. The
program's exit handler spends the exit's whole budget first, waiting for a
job that never ends; only then does the module's exit ask the jobs still
running to stop. A job reaches its next check within a fraction of a second
of CPU time, which a loaded machine stretches: the exit gives it that time
however little of the budget is left, and says that pool work is still
running only once it has not stopped 10 s after the ask.

The job that stands for such work (a gated test job that does not heed
stops) reaches its check when a thread opens its gate, once the thread has
seen the ask and then worked for as long as a call may between two checks.
Should the job never get there, the thread says so on stderr first, and the
exit's line must come after it."""

import textwrap

from test_concurrency import run_and_account

SCRIPT = """
    import atexit, os, sys, threading, time
    from quillmoth import _qm_cpu as qm

    never = qm._create_gated_task(1)
    late = qm._create_gated_task(1, heeds_stop=False)
    while not late.at_gate():
        time.sleep(0.001)
    spent_r, spent_w = os.pipe()

    def reach_the_check():
        os.read(spent_r, 1)
        while not late.stop_requested():
            time.sleep(0.001)
        start = time.thread_time()
        while time.thread_time() - start < 0.25:
            pass
        {reached}

    threading.Thread(target=reach_the_check, daemon=True).start()

    def spend_the_budget():
        os.write(1, b"waited %r\\n" % never.wait_for(10**9))
        os.write(spent_w, b"x")

    atexit.register(spend_the_budget)
    sys.exit(7)
"""

LINE = ("quillmoth: pool work still running 10 s after the exit asked it to stop; the process "
        "ends without waiting for it")

# What the thread does once the job could have reached its check; the lines
# on stderr.
CASES = {
    "the job stops at its check": ("late.advance()", []),
    "the job never stops": ("os.write(2, b'checked\\n')", ["checked", LINE]),
}


def test_the_exit_says_pool_work_did_not_stop_only_once_that_is_true():
    codes = {case: textwrap.dedent(SCRIPT).replace("{reached}", reached)
             for case, (reached, _) in CASES.items()}
    # At once: each spends the exit's budget.
    for case, (status, stdout, stderr, _) in run_and_account(codes).items():
        assert status == 7, (case, stderr)
        assert stdout == "waited False\n", (case, stdout, stderr)
        assert stderr.splitlines() == CASES[case][1], (case, stderr)
