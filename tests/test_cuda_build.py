"""Smoke test of the CUDA build (_qm_cuda13 here), in a subprocess: only one
build can be imported into one interpreter. There is no GPU on the test
machines, so the runtime reports no device and everything runs on the CPU."""

import glob
import os
import subprocess
import sys

import pytest

import quillmoth

CUDA_BUILDS = sorted(
    os.path.basename(p).split(".")[0]
    for p in glob.glob(os.path.join(os.path.dirname(quillmoth.__file__), "_qm_cuda1*.so")))


def run(code):
    # Unbuffered: the module writes its lines straight to the descriptor, and
    # the child's own prints must keep their place among them.
    proc = subprocess.run([sys.executable, "-u", "-c", code],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout


PCFS = """
def pcfs(mod):
    t = mod.Pcf64Tensor(mod.Shape([600]))
    rng = np.random.default_rng(1)
    for k in range(600):
        m = int(rng.integers(1, 6))
        times = np.concatenate([[0], np.sort(rng.choice(np.arange(1, 50), m - 1, replace=False))])
        pts = np.column_stack([times, np.append(rng.integers(-3, 4, m - 1), 0)]).astype(float)
        t._set_element([k], mod.Pcf_f64_f64(pts))
    return t
"""


@pytest.mark.skipif(not CUDA_BUILDS, reason="no CUDA build")
@pytest.mark.parametrize("name", CUDA_BUILDS)
def test_cuda_build_without_a_device(name, tmp_path):
    import numpy as np

    from quillmoth import _qm_cpu

    out = run(PCFS + f"""
import numpy as np
import pytest
from quillmoth import {name} as qm
assert qm._build_type() == "CUDA"
with pytest.raises(RuntimeError) as e:
    qm.get_ngpus()
print(e.value)
with pytest.raises(RuntimeError, match="Requested more CUDA workers than there are GPUs"):
    qm.limit_gpus(1)
# A 32-bit count in this build.
with pytest.raises(TypeError):
    qm.Future_void().wait_for(2**31)
with pytest.raises(RuntimeError):
    qm.Future_void().wait_for(1)
qm.set_device_verbose(True)
job, d = qm.Distance_f64_f64.pdist_l1(pcfs(qm))
assert job.wait_for(60000)
np.save({str(tmp_path / "d.npy")!r}, np.asarray(d.to_dense()))
""")
    lines = out.splitlines()
    assert lines[0] != ""  # the runtime's own error text
    assert lines[1:] == ["Integral computation on CPU(s)"]
    scope = {"np": np}
    exec(PCFS, scope)
    job, expected = _qm_cpu.Distance_f64_f64.pdist_l1(scope["pcfs"](_qm_cpu))
    assert job.wait_for(60000)
    assert np.array_equal(np.load(tmp_path / "d.npy"), np.asarray(expected.to_dense()))


def test_cpu_build_future_wait_takes_64_bit_counts():
    from quillmoth import _qm_cpu as qm
    for ms in (2**31, 2**62):
        with pytest.raises(RuntimeError):
            qm.Future_void().wait_for(ms)
    with pytest.raises(TypeError):
        qm.Future_void().wait_for(2**63)
