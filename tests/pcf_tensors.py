"""Helpers shared by the Pcf tensor tests: building tensors from point
arrays, reading numeric tensors back, and watching the GIL during a call."""

import os
import threading
import time

import numpy as np
import pytest

from quillmoth import _qm_cpu as qm


@pytest.fixture
def all_workers():
    """Gives the CPU pool back all workers after a test that limits it."""
    yield
    qm.limit_cpus(os.cpu_count())


def random_points(rng, dtype, m, last_zero=False):
    times = np.concatenate([[0], np.sort(rng.integers(0, 30, size=m - 1))])
    values = rng.integers(-50, 50, size=m)
    if last_zero:
        values[-1] = 0
    return np.stack([times, values], axis=1).astype(dtype)


def pcf_tensor(key, suffix, point_arrays, shape):
    t = getattr(qm, key + "Tensor")(qm.Shape(list(shape)))
    for flat, pts in enumerate(point_arrays):
        t._set_element(list(np.unravel_index(flat, shape)), getattr(qm, "Pcf" + suffix)(pts))
    return t


def points_of(tensor, shape):
    """The point arrays of every Pcf of the tensor, in row-major order."""
    return [np.asarray(tensor._get_element(list(i))) for i in np.ndindex(*shape)]


def numeric_tensor(cls_name, array):
    array = np.asarray(array)
    t = getattr(qm, cls_name)(qm.Shape(list(array.shape)))
    for index in np.ndindex(array.shape):
        t._set_element(list(index), array[index].item())
    return t


def tensor_values(t):
    return np.array(memoryview(t))


def assert_other_threads_run(call, min_seconds=0.04, attempts=5):
    """Runs call on a thread while this thread keeps ticking; some ticks must
    fall well inside the call (the GIL was released while it waited)."""
    for _ in range(attempts):
        span = {}

        def run():
            span["start"] = time.perf_counter()
            call()
            span["end"] = time.perf_counter()

        worker = threading.Thread(target=run)
        ticks = []
        worker.start()
        while worker.is_alive():
            ticks.append(time.perf_counter())
        worker.join()
        if span["end"] - span["start"] >= min_seconds:
            inside = [t for t in ticks if span["start"] + 0.01 < t < span["end"] - 0.01]
            assert len(inside) > 10
            return
    pytest.skip("the call was too short to observe")
