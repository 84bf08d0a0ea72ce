"""The module spine: import, settings, executor functions, jobs and futures."""
import gc
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from conftest import package_dir, subprocess_env


def run_python(code, timeout=120):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=subprocess_env(),
                          capture_output=True, text=True, timeout=timeout)


def test_import_starts_no_threads():
    out = run_python("""
        import os, numpy
        before = len(os.listdir('/proc/self/task'))
        from quillmoth import _qm_cpu as qm
        after_import = len(os.listdir('/proc/self/task'))
        job = qm._create_gated_task(0)
        assert job.wait_for(60000)
        after_job = len(os.listdir('/proc/self/task'))
        print(before, after_import, after_job)
    """)
    assert out.returncode == 0, out.stderr
    before, after_import, after_job = map(int, out.stdout.split())
    assert after_import == before
    assert after_job > before


def test_reimport_returns_cached_module(qm):
    name = qm.__name__
    del sys.modules[name]
    import importlib

    again = importlib.import_module(name)
    assert again is qm
    sys.modules[name] = qm


def test_module_names(qm):
    assert qm._build_type() == "CPU"
    assert not hasattr(qm, "limit_gpus")
    for attr in ("persistence", "point_process", "StoppableTask_void", "_GatedTask",
                 "_create_gated_task", "Future_void", "FutureStatus"):
        assert hasattr(qm, attr), attr
    assert hasattr(qm.point_process, "Poisson32") and hasattr(qm.point_process, "Poisson64")
    with pytest.raises(TypeError):
        qm.point_process.Poisson32()
    with pytest.raises(TypeError):
        qm.StoppableTask_void()


def test_get_ngpus_raises_and_module_keeps_working(qm):
    for _ in range(2):
        with pytest.raises(RuntimeError) as err:
            qm.get_ngpus()
        assert str(err.value) == "This version of quillmoth is compiled without GPU support."
    assert qm.get_parallel_eval_threshold() >= 0


def test_future_status(qm):
    fs = qm.FutureStatus
    assert (int(fs.deferred), int(fs.ready), int(fs.timeout)) == (2, 0, 1)
    assert fs.ready.value == 0
    assert fs(2) == fs.deferred
    assert fs.ready != 0
    assert qm.ready is fs.ready and qm.deferred is fs.deferred and qm.timeout is fs.timeout


@pytest.mark.parametrize("cls,ms", [("Future_void", 10), ("Future_f64_f64", 0)])
def test_empty_future_wait_raises(qm, cls, ms):
    with pytest.raises(RuntimeError):
        getattr(qm, cls)().wait_for(ms)


class TestSettings:
    def test_defaults_and_round_trips(self, qm, settings_guard):
        assert qm.get_parallel_eval_threshold() == 500
        qm.set_parallel_eval_threshold(7)
        assert qm.get_parallel_eval_threshold() == 7
        qm.set_parallel_eval_threshold(2**64 - 1)
        assert qm.get_parallel_eval_threshold() == 2**64 - 1

    @pytest.mark.parametrize("bad", [-1, 1.5, 2**64, "3"])
    def test_refused_integers_leave_value(self, qm, settings_guard, bad):
        qm.set_parallel_eval_threshold(11)
        with pytest.raises(TypeError):
            qm.set_parallel_eval_threshold(bad)
        with pytest.raises(TypeError):
            qm.set_cuda_threshold(bad)
        assert qm.get_parallel_eval_threshold() == 11

    @pytest.mark.parametrize("args", [(2**32, 1), (1, 2**32), (-1, 1), (1.0, 1)])
    def test_block_dim_refused(self, qm, settings_guard, args):
        with pytest.raises(TypeError):
            qm.set_block_dim(*args)

    @pytest.mark.parametrize("value", [None, True, False, 0, 2, 0.5])
    def test_bool_settings_accept_truth_values(self, qm, settings_guard, value):
        assert qm.force_cpu(value) is None
        assert qm.set_device_verbose(value) is None

    def test_bool_settings_refuse_text(self, qm, settings_guard):
        with pytest.raises(TypeError):
            qm.force_cpu("yes")

    def test_cuda_tuning_setters_store_silently(self, qm, settings_guard):
        assert qm.set_cuda_threshold(0) is None
        assert qm.set_block_dim(16, 16) is None
        assert qm.set_min_block_side(5) is None

    def test_force_cpu_doc_shows_default_parameter_name(self, qm):
        assert "arg0" in qm.force_cpu.__doc__


class TestGatedJob:
    def test_protocol(self, qm):
        job = qm._create_gated_task(3)
        assert isinstance(job, qm._GatedTask) and isinstance(job, qm.StoppableTask_void)
        assert (job.work_total(), job.work_completed(), job.work_step()) == (3, 0, 1)
        assert (job.work_step_desc(), job.work_step_unit()) == ("Waiting for gate", "step")
        assert job.wait_for(10) is False
        assert job.wait_for(0) is False
        # A negative count does not wait: were it to wait for ever, the stop
        # (which only catches that hang) would end it with True.
        watchdog = threading.Timer(60, job.request_stop)
        watchdog.start()
        assert job.wait_for(-5) is False
        watchdog.cancel()
        for _ in range(3):
            job.advance()
        assert job.wait_for(60000) is True
        job.advance()  # past zero changes nothing
        assert job.wait_for(0) is True
        assert job.work_completed() == 0

    def test_zero_gate_finishes_at_once(self, qm):
        job = qm._create_gated_task(0)
        assert job.work_total() == 0
        assert job.wait_for(60000) is True

    def test_stop_request_ends_run_without_error(self, qm):
        job = qm._create_gated_task(5)
        job.request_stop()
        job.request_stop()
        assert job.wait_for(60000) is True

    def test_unstarted_job(self, qm):
        job = qm._GatedTask(2)
        assert job.wait_for(0) is True
        assert (job.work_total(), job.work_completed(), job.work_step()) == (0, 0, 0)
        assert job.work_step_desc() == "" and job.work_step_unit() == ""
        job.advance()
        job.request_stop()

    @pytest.mark.parametrize("bad", [-1, 2.0])
    def test_bad_gate_count(self, qm, bad):
        with pytest.raises(TypeError):
            qm._create_gated_task(bad)

    @pytest.mark.parametrize("bad", [1.5, 2**31])
    def test_bad_timeout(self, qm, bad):
        job = qm._create_gated_task(0)
        with pytest.raises(TypeError):
            job.wait_for(bad)
        assert job.wait_for(60000)

    def test_dropping_running_job_is_safe(self, qm):
        job = qm._create_gated_task(10)
        time.sleep(0.05)  # let the gate task start on a worker
        del job
        gc.collect()
        follow_up = qm._create_gated_task(1)
        follow_up.advance()
        assert follow_up.wait_for(60000)

    def test_two_threads_wait_on_one_job(self, qm):
        job = qm._create_gated_task(1)
        results = []

        def waiter():
            while not job.wait_for(5):
                pass
            results.append(True)

        threads = [threading.Thread(target=waiter) for _ in range(2)]
        for t in threads:
            t.start()
        time.sleep(0.05)
        job.advance()
        for t in threads:
            t.join(60)
        assert results == [True, True]


class TestLimitCpus:
    def test_zero_refused_and_jobs_still_run(self, qm):
        with pytest.raises(RuntimeError, match="executor must define at least one worker$"):
            qm.limit_cpus(0)
        job = qm._create_gated_task(1)
        job.advance()
        assert job.wait_for(60000)

    def test_resize_and_run(self, qm):
        import os

        qm.limit_cpus(2)
        try:
            jobs = [qm._create_gated_task(1) for _ in range(2)]
            for j in jobs:
                j.advance()
            assert all(j.wait_for(60000) for j in jobs)
        finally:
            qm.limit_cpus(os.cpu_count())

    @pytest.mark.parametrize("bad", [-1, 1.5])
    def test_bad_count(self, qm, bad):
        with pytest.raises(TypeError):
            qm.limit_cpus(bad)


def test_exit_with_a_job_left_waiting():
    out = run_python("""
        from quillmoth import _qm_cpu as qm
        job = qm._create_gated_task(100)
        print("started")
    """, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "started"


def test_exit_when_pinned_to_one_cpu():
    # The pool has more workers than the CPUs the process may use.
    out = run_python("""
        import os
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        from quillmoth import _qm_cpu as qm
        job = qm._create_gated_task(1)
        job.advance()
        assert job.wait_for(60000)
        print("ok")
    """, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def _cuda_modules():
    try:
        return sorted(p.name.split(".")[0] for p in package_dir().glob("_qm_cuda[0-9]*.so"))
    except Exception:
        return []


@pytest.mark.parametrize("name", _cuda_modules())
def test_cuda_build_smoke(name):
    out = run_python(f"""
        from quillmoth import {name} as qm
        assert qm._build_type() == "CUDA"
        try:
            qm.get_ngpus()
        except RuntimeError:
            pass
        else:
            raise AssertionError("get_ngpus should fail without a device")
        try:
            qm.limit_gpus(1)
        except RuntimeError as e:
            assert str(e).endswith("but there are only 0 available"), e
        else:
            raise AssertionError("limit_gpus(1) should fail without a device")
        job = qm._create_gated_task(2)
        job.advance(); job.advance()
        assert job.wait_for(60000)
        print("ok")
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"
