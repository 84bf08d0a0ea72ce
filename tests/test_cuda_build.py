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


# Which modules a configure plans, in an environment as clean as a fresh
# login's (no CUDA directory on PATH, no CUDA_PATH): the set-up's line. The
# toolkit's default place is where CMake alone does not look.
TOOLKIT_NVCC = "/usr/local/cuda/bin/nvcc"
CLEAN_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


def planned_modules(build_dir, env=None, defines=()):
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    proc = subprocess.run(
        ["cmake", "-S", source, "-B", str(build_dir), "-G", "Ninja", f"-DPython_EXECUTABLE={sys.executable}",
         *defines],
        env={"HOME": os.environ.get("HOME", "/"), "PATH": CLEAN_PATH, **(env or {})},
        capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    [line] = [s for s in proc.stdout.splitlines() if s.startswith("-- quillmoth: building")]
    return line[len("-- quillmoth: building "):]


# name: (environment, CMake definitions, the line's text); {tmp} is the
# test's own folder, {cuda} the major version of the toolkit's nvcc. What
# the user names wins over the default place, even where it holds no nvcc.
CONFIGURES = {
    "the default place": ({}, [], "_qm_cpu and _qm_cuda{cuda} (nvcc: " + TOOLKIT_NVCC + ")"),
    "no toolkit there": ({}, ["-DQM_CUDA_DEFAULT_ROOT={tmp}/none"],
                         "_qm_cpu only (no working nvcc on PATH or in {tmp}/none/bin)"),
    "CUDA_PATH named": ({"CUDA_PATH": "{tmp}/none"}, [], "_qm_cpu only (no working nvcc where CUDA_PATH points)"),
    "CUDACXX named": ({"CUDACXX": "{tmp}/none/nvcc"}, [], "_qm_cpu only (no working nvcc where CUDACXX points)"),
    "CMAKE_CUDA_COMPILER named": ({}, ["-DCMAKE_CUDA_COMPILER={tmp}/none/nvcc"],
                                  "_qm_cpu only (no working nvcc where CMAKE_CUDA_COMPILER points)"),
}


@pytest.mark.parametrize("name", CONFIGURES)
def test_the_cuda_module_is_planned_where_the_toolkit_is_found(name, tmp_path):
    env, defines, expected = CONFIGURES[name]
    fill = {"tmp": str(tmp_path)}
    if "{cuda}" in expected:
        if not os.path.exists(TOOLKIT_NVCC):
            pytest.skip("no CUDA toolkit in its default place")
        version = subprocess.run([TOOLKIT_NVCC, "--version"], capture_output=True, text=True).stdout
        fill["cuda"] = version.split("release ")[1].split(".")[0]
    line = planned_modules(tmp_path / "build", {k: v.format(**fill) for k, v in env.items()},
                           [d.format(**fill) for d in defines])
    assert line == expected.format(**fill)
