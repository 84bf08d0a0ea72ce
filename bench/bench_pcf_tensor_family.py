"""The numpy-like operations on a Pcf tensor next to numpy object arrays of
point arrays, same run.

A (1000, 100) Pcf64Tensor of Pcfs of 20 points each, against a numpy object
array of the same shape holding each Pcf's points as a (20, 2) float64 array.
Every operation of ours gives Pcfs of their own (deep copies), so numpy's
route ends in copy.deepcopy:
  copy                          vs copy.deepcopy(a)
  concatenate of two            vs copy.deepcopy(np.concatenate([a, a]))
  index_select of half the rows vs copy.deepcopy(np.take(a, rows, 0))
  index_fill of 10 rows         vs a[rows] = [copy.deepcopy(f) for each slot]
Each figure is the best of three runs; the ratio is numpy's time over ours.

Run: PYTHONPATH=build/dev/python python3 bench/bench_pcf_tensor_family.py
"""

import copy

import numpy as np

from timing import best
from quillmoth import _qm_cpu as qm

SHAPE = (1000, 100)
POINTS = 20


def int64_tensor(values):
    t = qm.Int64Tensor(qm.Shape([len(values)]))
    np.asarray(t)[...] = values
    return t


def main():
    rng = np.random.default_rng(3)
    n = SHAPE[0] * SHAPE[1]
    times = np.concatenate([np.zeros((n, 1)), np.sort(rng.random((n, POINTS - 1)), axis=1) * 10], axis=1)
    points = np.stack([times, rng.random((n, POINTS))], axis=2)

    tensor = qm.Pcf64Tensor(qm.Shape(list(SHAPE)))
    objects = np.empty(SHAPE, dtype=object)
    for k, index in enumerate(np.ndindex(*SHAPE)):
        tensor._set_element(list(index), qm.Pcf_f64_f64(points[k]))
        objects[index] = points[k].copy()

    half = rng.choice(SHAPE[0], SHAPE[0] // 2, replace=False)
    ten = rng.choice(SHAPE[0], 10, replace=False)
    half_t, ten_t = int64_tensor(half), int64_tensor(ten)
    fill = qm.Pcf_f64_f64(points[0])
    fill_points = points[0].copy()
    fill_target = objects.copy()

    def numpy_fill():
        for i in ten:
            for j in range(SHAPE[1]):
                fill_target[i, j] = copy.deepcopy(fill_points)

    cases = [
        ("copy", lambda: tensor.copy(), lambda: copy.deepcopy(objects)),
        ("concatenate of two", lambda: qm.Pcf64Tensor.concatenate([tensor, tensor]),
         lambda: copy.deepcopy(np.concatenate([objects, objects]))),
        ("index_select of half the rows", lambda: tensor.index_select(0, half_t),
         lambda: copy.deepcopy(np.take(objects, half, 0))),
        ("index_fill of 10 rows", lambda: tensor.index_fill(0, ten_t, fill), numpy_fill),
    ]
    print(f"(1000, 100) Pcf64Tensor, {POINTS} points per Pcf")
    print(f"{'operation':32s} {'quillmoth ms':>12s} {'numpy ms':>10s} {'ratio':>7s} {'target':>7s}")
    for label, ours, peer in cases:
        ours()
        peer()
        q = best(ours, runs=3)
        p = best(peer, runs=3)
        print(f"{label:32s} {q * 1e3:12.2f} {p * 1e3:10.2f} {p / q:7.1f} {3.0:7.1f}")

    # the two routes agree
    picked = tensor.index_select(0, half_t)
    for i, j in [(0, 0), (499, 99), (123, 45)]:
        assert np.array_equal(np.asarray(picked._get_element([i, j])), objects[half[i], j])


if __name__ == "__main__":
    main()
