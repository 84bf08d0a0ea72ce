"""Elementwise tensor arithmetic against numpy, measured in the same run.

1. float64 tensors of 10^7 elements: a + b, (4000, 1) + (1, 2500), t * 2.0,
   t += u and a < b; the library beside numpy on the same data, best of
   five runs each, with the throughput ratio (target: at least 0.5).
2. Pcf64Tensor + Pcf64Tensor of 10^4 Pcfs of 100 points each, against a
   Python loop over Pcf_f64_f64.__add__ (target: at least 10x faster).

Run: PYTHONPATH=build/dev/python python3 bench/bench_tensor_arithmetic.py
"""

import os

import numpy as np

from quillmoth import _qm_cpu as qm
from timing import best

N = 10**7


def row(label, ours, theirs, peer="numpy"):
    print(f"{label:<28} quillmoth {ours * 1e3:9.2f} ms   {peer} {theirs * 1e3:9.2f} ms"
          f"   throughput ratio {theirs / ours:5.2f}")


def numeric():
    rng = np.random.default_rng(0)
    a, b = rng.random(N), rng.random(N)
    col, line = rng.random((4000, 1)), rng.random((1, 2500))
    ta, tb = qm.ndarray_to_tensor_64(a), qm.ndarray_to_tensor_64(b)
    tcol, tline = qm.ndarray_to_tensor_64(col), qm.ndarray_to_tensor_64(line)
    assert np.array_equal(np.asarray(ta + tb), a + b)
    assert np.array_equal(np.asarray(tcol + tline), col + line)
    row("a + b", best(lambda: ta + tb), best(lambda: a + b))
    row("(4000,1) + (1,2500)", best(lambda: tcol + tline), best(lambda: col + line))
    row("t * 2.0", best(lambda: ta * 2.0), best(lambda: a * 2.0))

    def ours_iadd():
        nonlocal ta
        ta += tb

    def numpy_iadd():
        nonlocal a
        a += b

    row("t += u", best(ours_iadd), best(numpy_iadd))
    row("a < b", best(lambda: ta < tb), best(lambda: a < b))


def random_pcfs(n, m, rng):
    out = []
    for _ in range(n):
        times = np.concatenate([[0.0], np.cumsum(rng.random(m - 1))])
        out.append(qm.Pcf_f64_f64(np.column_stack([times, rng.random(m)])))
    return out


def pcfs():
    rng = np.random.default_rng(1)
    n = 10**4
    f, g = random_pcfs(n, 100, rng), random_pcfs(n, 100, rng)
    tf, tg = qm.Pcf64Tensor(qm.Shape([n])), qm.Pcf64Tensor(qm.Shape([n]))
    for i in range(n):
        tf._set_element([i], f[i])
        tg._set_element([i], g[i])
    total = tf + tg
    assert all(np.array_equal(np.asarray(total._get_element([i])), np.asarray(f[i] + g[i]))
               for i in range(0, n, 997))
    del total
    for label, workers in (("Pcf64Tensor + Pcf64Tensor", None), ("  the same on 1 worker", 1)):
        if workers:
            qm.limit_cpus(workers)
        # The loop and the tensor operation alternate, so load from other
        # processes falls on both; the best of each is kept.
        loop, ours = float("inf"), float("inf")
        for _ in range(5):
            loop = min(loop, best(lambda: [x.__add__(y) for x, y in zip(f, g)], 1))
            ours = min(ours, best(lambda: tf + tg, 1))
        print(f"{label:<28} quillmoth {ours * 1e3:9.2f} ms   Python loop {loop * 1e3:9.2f} ms"
              f"   speed-up {loop / ours:5.1f}x")
    print("load average (1, 5, 15 min): %.1f %.1f %.1f on %d cpus" % (*os.getloadavg(), os.cpu_count()))


if __name__ == "__main__":
    numeric()
    pcfs()
