"""Wall time of Poisson point-process sampling from Python.

sample_poisson into a PointCloud64Tensor of shape (2000,), mean 500 points
per element in the unit cube of 3-d, on 1, 2, 4 and all workers (with the
parallel efficiency against 1 worker); against numpy in the same run:
Generator.poisson for the count plus Generator.uniform for the points, one
element at a time in a Python loop. Times are the best of fifteen runs:
other work on a shared machine only ever slows a run down.

Run: PYTHONPATH=build/dev/python python3 bench/bench_poisson.py
"""

import os

import numpy as np

from quillmoth import _qm_cpu as qm
from timing import best

N_ELEMENTS, MEAN, DIM = 2000, 500.0, 3
LO, HI = [0.0] * DIM, [1.0] * DIM


def library():
    out = qm.PointCloud64Tensor(qm.Shape([N_ELEMENTS]))
    qm.point_process.Poisson64.sample_poisson(out, DIM, MEAN, LO, HI, qm.RandomGenerator(1))
    return out


def numpy_loop():
    rng = np.random.default_rng(1)
    return [rng.uniform(LO, HI, size=(rng.poisson(MEAN), DIM)) for _ in range(N_ELEMENTS)]


def main():
    workers = os.cpu_count()
    t_numpy = best(numpy_loop, 15)
    counts = sorted({1, 2, 4, workers})
    times = {}
    for n in counts:
        qm.limit_cpus(n)
        times[n] = best(library, 15)
    points = sum(out._get_element([i]).shape[0] for out in [library()] for i in range(N_ELEMENTS))
    print(f"sample_poisson: {N_ELEMENTS} point clouds, mean {MEAN:g} points in {DIM}-d "
          f"({points} points drawn)")
    print(f"{'':28s}{'seconds':>10s}{'vs numpy':>10s}{'efficiency':>12s}")
    print(f"{'numpy loop':28s}{t_numpy:10.4f}{1.0:9.1f}x")
    for n in counts:
        label = f"quillmoth, {n} worker" + ("s" if n > 1 else "")
        print(f"{label:28s}{times[n]:10.4f}{t_numpy / times[n]:9.1f}x{times[1] / (times[n] * n):12.0%}")


if __name__ == "__main__":
    main()
