"""Wall time of evaluating a tensor of Pcfs at many times, against numpy in
the same run.

A (1000,) Pcf64Tensor of Pcfs with 200 breakpoints each is evaluated at
10 000 unsorted times, on the calling thread (threshold above the work) and
on the CPU pool (threshold 0, all workers). numpy does the same two ways:
searchsorted per Pcf in a Python loop, and one searchsorted over the padded
(Pcfs x breakpoints) array with every row shifted to its own time range.
Times are dyadic so the shifted comparisons stay exact and every route gives
identical values. Each figure is the best of five runs.

Run: PYTHONPATH=build/dev/python python3 bench/bench_pcf_tensor_eval.py
"""

import os

import numpy as np

from quillmoth import _qm_cpu as qm
from timing import best_with_result

N_PCFS, N_POINTS, N_TIMES = 1000, 200, 10_000
SPAN = 1024.0  # times lie in [0, SPAN); multiples of 2**-20


def dyadic(rng, size):
    return np.floor(rng.random(size) * SPAN * 2**20) / 2**20


def sample(rng):
    times = np.sort(dyadic(rng, (N_PCFS, N_POINTS)), axis=1)
    times[:, 0] = 0.0
    values = rng.standard_normal((N_PCFS, N_POINTS))
    return times, values


def numpy_loop(times, values, queries):
    out = np.empty((N_PCFS, len(queries)))
    for i in range(N_PCFS):
        out[i] = values[i, np.searchsorted(times[i], queries, side="right") - 1]
    return out


def numpy_padded(times, values, queries):
    shift = (np.arange(N_PCFS) * SPAN)[:, None]
    flat = (times + shift).ravel()
    idx = np.searchsorted(flat, (queries[None, :] + shift).ravel(), side="right") - 1
    return values.ravel()[idx].reshape(N_PCFS, len(queries))


def main():
    rng = np.random.default_rng(0)
    times, values = sample(rng)
    queries = dyadic(rng, N_TIMES)
    tensor = qm.make_from_serial_content_64(
        np.column_stack([times.ravel(), values.ravel()]),
        np.stack([np.arange(N_PCFS) * N_POINTS, (np.arange(N_PCFS) + 1) * N_POINTS], axis=1),
    )

    saved = qm.get_parallel_eval_threshold()
    qm.limit_cpus(os.cpu_count())
    qm.set_parallel_eval_threshold(10**18)
    serial, ours = best_with_result(lambda: tensor(queries))
    qm.set_parallel_eval_threshold(0)
    parallel, ours_parallel = best_with_result(lambda: tensor(queries))
    qm.set_parallel_eval_threshold(saved)

    loop, by_loop = best_with_result(lambda: numpy_loop(times, values, queries))
    padded, by_padded = best_with_result(lambda: numpy_padded(times, values, queries))
    for other in (ours_parallel, by_loop, by_padded):
        assert np.array_equal(ours, other)

    better = min(loop, padded)
    print(f"{N_PCFS} Pcfs x {N_POINTS} breakpoints at {N_TIMES} times, {os.cpu_count()} workers")
    print(f"{'route':34s} {'seconds':>9s} {'vs better numpy':>16s}")
    for name, secs in [
        ("quillmoth, calling thread", serial),
        ("quillmoth, CPU pool", parallel),
        ("numpy, searchsorted per Pcf (loop)", loop),
        ("numpy, one padded searchsorted", padded),
    ]:
        print(f"{name:34s} {secs:9.4f} {better / secs:15.1f}x")


if __name__ == "__main__":
    main()
