import os
import pathlib
import signal
import sys

import pytest

# Run against the build tree when PYTHONPATH does not already point at one.
_build = pathlib.Path(__file__).resolve().parent.parent / "build" / "dev" / "python"
if _build.is_dir() and not any("quillmoth" in p or p.endswith("python") for p in sys.path[:3]):
    sys.path.insert(0, str(_build))

# A suite started in the background of a script inherits SIGINT ignored, and
# Python then keeps it ignored, in this process and in the children it starts.
# The Ctrl-C tests need the ordinary KeyboardInterrupt handler.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(scope="session")
def qm():
    from quillmoth import _qm_cpu

    return _qm_cpu


@pytest.fixture
def settings_guard(qm):
    """Restores the process-wide settings a test changes."""
    threshold = qm.get_parallel_eval_threshold()
    yield
    qm.set_parallel_eval_threshold(threshold)
    qm.force_cpu(False)
    qm.set_cuda_threshold(500)
    qm.set_device_verbose(False)
    qm.set_block_dim(1, 32)
    qm.set_min_block_side(0)


def package_dir():
    from quillmoth import _qm_cpu

    return pathlib.Path(_qm_cpu.__file__).parent


def subprocess_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = str(package_dir().parent) + os.pathsep + env.get("PYTHONPATH", "")
    return env
