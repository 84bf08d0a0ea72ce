"""Wall time of the Pcf tensor reductions `mean` and `max_time`, against
numpy in the same run.

A (64, 64) Pcf64Tensor of Pcfs with 64 breakpoints each is reduced along its
last axis: 64 means of 64 Pcfs each (one per pool item), and the last
breakpoint time of every row. numpy computes each mean on the union of the
row's breakpoints (searchsorted per Pcf, then the average), and max_time as
the maximum of the last times. Times and values are dyadic, so the sums are
exact in any order and both routes give identical results. Each figure is
the best of five runs.

Run: PYTHONPATH=build/dev/python python3 bench/bench_pcf_reductions.py
"""

import os

import numpy as np

from quillmoth import _qm_cpu as qm
from timing import best_with_result

ROWS, PER_ROW, N_POINTS = 64, 64, 64


def sample(rng):
    n = ROWS * PER_ROW
    times = np.sort(np.floor(rng.random((n, N_POINTS)) * 2**20) / 2**10, axis=1)
    times[:, 0] = 0.0
    values = np.floor(rng.standard_normal((n, N_POINTS)) * 2**10) / 2**10
    return times, values


def numpy_mean(times, values):
    rows = []
    for r in range(ROWS):
        t = times[r * PER_ROW:(r + 1) * PER_ROW]
        v = values[r * PER_ROW:(r + 1) * PER_ROW]
        grid = np.unique(t)
        at = np.stack([v[i, np.searchsorted(t[i], grid, side="right") - 1] for i in range(PER_ROW)])
        rows.append((grid, at.sum(axis=0) / PER_ROW))
    return rows


def main():
    rng = np.random.default_rng(0)
    times, values = sample(rng)
    n = ROWS * PER_ROW
    flat = qm.make_from_serial_content_64(
        np.column_stack([times.ravel(), values.ravel()]),
        np.stack([np.arange(n) * N_POINTS, (np.arange(n) + 1) * N_POINTS], axis=1))
    tensor = flat.reshape([ROWS, PER_ROW])
    R = qm.Reductions_f64_f64

    qm.limit_cpus(os.cpu_count())
    ours_mean, means = best_with_result(lambda: R.mean(tensor, 1))
    ours_max, maxima = best_with_result(lambda: R.max_time(tensor, 1))
    peer_mean, expected = best_with_result(lambda: numpy_mean(times, values))
    peer_max, expected_max = best_with_result(
        lambda: times[:, -1].reshape(ROWS, PER_ROW).max(axis=1))

    assert np.array_equal(np.asarray(maxima), expected_max)
    for r, (grid, avg) in enumerate(expected):
        # Our Pcfs may drop a breakpoint where the value does not change, so
        # both are compared as functions on the numpy grid.
        pts = np.asarray(means._get_element([r]))
        ours_at = pts[np.searchsorted(pts[:, 0], grid, side="right") - 1, 1]
        assert np.array_equal(ours_at, avg)

    print(f"({ROWS}, {PER_ROW}) Pcfs x {N_POINTS} breakpoints, reduced along axis 1, "
          f"{os.cpu_count()} workers")
    print(f"{'reduction':10s} {'quillmoth s':>12s} {'numpy s':>10s} {'ratio':>7s}")
    for name, ours, peer in [("mean", ours_mean, peer_mean), ("max_time", ours_max, peer_max)]:
        print(f"{name:10s} {ours:12.5f} {peer:10.5f} {peer / ours:6.1f}x")


if __name__ == "__main__":
    main()
