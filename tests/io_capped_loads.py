"""Loads run in a child process whose address space is capped at 1 GiB, so a
reader that allocates what its input cannot back fails there (a MemoryError,
or a kill) instead of taking the test process down.

run_capped_loads([(what, data), ...]) returns, per load, None when it
succeeded or (exception class name, message) when it raised; `what` is
"tensor" or "object". Run as a script it is the child: JSON cases on stdin,
JSON outcomes on stdout."""

import io
import json
import os
import subprocess
import sys

ADDRESS_SPACE_LIMIT = 1 << 30


def run_capped_loads(cases, timeout=300):
    from conftest import subprocess_env

    env = subprocess_env()
    # One numeric thread: each pool thread reserves address space.
    env["OPENBLAS_NUM_THREADS"] = "1"
    env["OMP_NUM_THREADS"] = "1"
    payload = json.dumps([[what, bytes(data).hex()] for what, data in cases])
    proc = subprocess.run([sys.executable, os.path.abspath(__file__)], input=payload,
                          capture_output=True, text=True, timeout=timeout, env=env)
    assert proc.returncode == 0, (
        "capped loader process ended with %d\n%s" % (proc.returncode, proc.stderr[-4000:]))
    return [None if r is None else tuple(r) for r in json.loads(proc.stdout)]


def _child():
    import resource

    from quillmoth import _qm_cpu as qm

    cases = json.load(sys.stdin)
    # A sanitizer runtime maps terabytes of shadow memory and fails under any
    # cap; there its own allocator reports an allocation the input cannot back.
    if not any(name in os.environ.get("LD_PRELOAD", "") for name in ("libasan", "libtsan")):
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT))
    outcomes = []
    for what, data in cases:
        load = getattr(qm.IoOps, "load_%s_from_file" % what)
        try:
            load(io.BytesIO(bytes.fromhex(data)))
            outcomes.append(None)
        except Exception as e:  # every refusal is reported, the parent judges it
            outcomes.append([type(e).__name__, str(e)])
    json.dump(outcomes, sys.stdout)


if __name__ == "__main__":
    _child()
