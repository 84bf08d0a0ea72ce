"""Helpers shared by the Pcf tensor tests: building tensors from point
arrays, reading numeric tensors back, and watching the GIL during a call."""

import os
import sys
import threading

import numpy as np
import pytest

from native_library import native_function_address, native_test_library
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


def assert_other_threads_run(call):
    """call waits for pool work: it must release the GIL while it waits.

    The pool is cut to one worker, which a native function holds (without the
    GIL) until this thread releases it, so call cannot end before that. call
    runs on a thread of its own. With a switch interval far beyond the test,
    no thread is made to give up the GIL: this thread gets it back only when
    call lets go of it, and only then runs the Python code that releases the
    worker. A call that keeps the GIL while it waits never lets it go; the
    hold gives up after a minute, and the check fails."""

    lib = native_test_library()
    hold = native_function_address("qm_test_hold_f64")
    held = [qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 0.0]]))] * 2
    interval = sys.getswitchinterval()
    qm.limit_cpus(1)
    try:
        failures = []

        def run(f, *args):
            try:
                f(*args)
            except BaseException as e:  # raised again on this thread
                failures.append(e)

        lib.qm_test_hold_arm()
        holder = threading.Thread(target=run, args=(qm.Backend_f64_f64.parallel_reduce, held, hold))
        holder.start()
        assert lib.qm_test_hold_wait_holding() == 1  # without the GIL
        waiter = threading.Thread(target=run, args=(call,))
        sys.setswitchinterval(1e4)
        # start() returns once the waiter has started and then let go of the
        # GIL, which it does first inside call.
        waiter.start()
        waited = waiter.is_alive()
        released_in_time = lib.qm_test_hold_release()
        sys.setswitchinterval(interval)
        waiter.join()
        holder.join()
        if failures:
            raise failures[0]
        assert released_in_time == 1, "the call kept the GIL while it waited"
        assert waited, "the call did not wait for the pool"
    finally:
        sys.setswitchinterval(interval)
        lib.qm_test_hold_release()
        qm.limit_cpus(os.cpu_count())
