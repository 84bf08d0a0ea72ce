"""The CUDA block integration over the CPU stand-in of the CUDA runtime
(module _qm_cudasim). Every case runs tests/cudasim_worker.py in its own
interpreter, because the device configuration is fixed when the executor
starts."""

import glob
import os
import subprocess
import sys

import pytest

import quillmoth

# Only one build per interpreter: look for the module without importing it.
if not glob.glob(os.path.join(os.path.dirname(quillmoth.__file__), "_qm_cudasim*.so")):
    pytest.skip("_qm_cudasim is built with the tests only", allow_module_level=True)

WORKER = os.path.join(os.path.dirname(__file__), "cudasim_worker.py")
SMALL = 8192  # bytes per device: the planner's own block side drops to 1


def run(ndev, scenario, free_bytes=SMALL):
    proc = subprocess.run([sys.executable, WORKER, str(ndev), str(free_bytes), scenario],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc


@pytest.mark.parametrize("ndev", [1, 2, 3])
@pytest.mark.parametrize("side", [1, 4, 0])
def test_every_function_equals_the_cpu(ndev, side):
    # side 0: the default block side, which covers the whole matrix here.
    run(ndev, f"equals_cpu:{side}", free_bytes=SMALL if side else 1 << 20)


@pytest.mark.parametrize("scenario", [
    "cdist_layout", "single_pcf", "event_order", "stop_mid_run", "stop_before_start",
    "dropped_job_mid_run", "limit_gpus_waits", "block_dim_zero", "too_many_threads",
    "kernel_ignores_skip", "planner_failure", "planner_property", "out_of_device_memory",
    "settings_fixed_at_start",
])
def test_scenario(scenario):
    run(1, scenario)


@pytest.mark.parametrize("ndev", [2, 3])
@pytest.mark.parametrize("scenario", ["cdist_layout", "stop_mid_run", "limit_gpus_waits"])
def test_scenario_on_several_devices(ndev, scenario):
    run(ndev, scenario)


def test_limit_gpus_in_an_exit_handler_beside_a_held_block():
    # The timeout only catches a hang: the handler's wait used to have no bound.
    proc = run(1, "limit_gpus_at_exit")
    assert proc.stdout == "limit_gpus returned\n"
    assert len([line for line in proc.stderr.splitlines() if "quillmoth" in line]) <= 1, proc.stderr


@pytest.mark.parametrize("site", [
    "malloc", "memcpy", "memcpy_async", "memset", "upload_set_device", "op_storage_set_device",
    "get_device", "peek", "launch", "host_alloc", "init_set_device", "stream_create",
    "stream_sync", "block_set_device", "device_sync",
])
def test_injected_failure_is_raised_once_with_its_site(site):
    run(1, f"injected_failure:{site}")


@pytest.mark.parametrize("ndev", [1, 2])
def test_injected_failures_in_one_interpreter(ndev):
    run(ndev, "injected_failures_in_a_row")


def test_one_block_on_two_devices():
    run(2, "one_block_two_devices", free_bytes=1 << 20)


@pytest.mark.parametrize("site", ["malloc", "launch", "device_sync", "stream_sync"])
def test_injected_failure_on_two_devices(site):
    run(2, f"injected_failure:{site}")


def test_cuda_device_lines():
    out = run(1, "verbose_lines").stdout
    assert out == ("Integral computation on CUDA device(s)\n" * 2
                   + "Kernel computation on CUDA device(s)\n"
                   + "Cross-distance computation on CUDA device(s)\n" * 2)


def test_release_warnings():
    proc = run(1, "release_warnings")
    # The device array's destructor warns on standard output, without a line end.
    assert proc.stdout.count("Warning! Could not deallocate ") == 1
    assert proc.stdout.split("Warning! Could not deallocate ")[1].split(" ")[0].isdigit()
    assert proc.stdout.endswith(" byte array stored on GPU")
    assert "Warning: cudaStreamDestroy failed\n" in proc.stderr
    assert "Warning: cudaFreeHost failed for " in proc.stderr


def test_without_a_device_everything_runs_on_the_cpu():
    assert run(0, "no_device").stdout == "Integral computation on CPU(s)\n"
