"""Throughput of the numpy-like tensor operations next to numpy, same run.

float64 tensors of 10^7 elements:
  contiguous copy            vs a.copy()
  4-way concatenate          vs np.concatenate
  copy of a (1000, 10000).T  vs np.ascontiguousarray(a.T)
  masked_select (half true)  vs a[mask]
  index_select of 10^4 rows of (10^4, 10^3) in random order  vs np.take(a, idx, 0)
  index_fill of 100 rows of (10^4, 10^3)                     vs a[idx] = v
  masked_fill (half true)    vs a[mask] = v
  fill constructor           vs np.full
Each figure is the best of five runs; the ratio is numpy's time over ours
(1.0 = as fast as numpy).

Run: PYTHONPATH=build/dev/python python3 bench/bench_tensor_family.py
"""


import numpy as np

from quillmoth import _qm_cpu as qm
from timing import best

N = 10**7


def tensor(array):
    t = getattr(qm, {np.float64: "Float64Tensor", np.bool_: "BoolTensor", np.int64: "Int64Tensor"}[
        array.dtype.type])(qm.Shape(list(array.shape)))
    np.asarray(t)[...] = array
    return t


def main():
    rng = np.random.default_rng(1)
    a = rng.random(N)
    t = tensor(a)
    quarters = [tensor(q) for q in np.split(a, 4)]
    np_quarters = np.split(a, 4)
    m = rng.random(N) < 0.5
    mt = tensor(m)
    wide = a.reshape(1000, 10000)
    wt = tensor(wide)
    rows = a.reshape(10**4, 10**3)
    rt = tensor(rows)
    take = rng.integers(0, 10**4, 10**4)
    take_t = tensor(take.astype(np.int64))
    fill_idx = rng.choice(10**4, 100, replace=False)
    fill_t = tensor(fill_idx.astype(np.int64))
    fill_target = rows.copy()
    fill_tensor = tensor(rows)
    masked_target = a.copy()
    masked_tensor = tensor(a)
    shape = qm.Shape([N])

    cases = [
        ("contiguous copy", lambda: t.copy(), lambda: a.copy(), 0.8),
        ("4-way concatenate", lambda: qm.Float64Tensor.concatenate(quarters),
         lambda: np.concatenate(np_quarters), 0.8),
        ("copy of transposed (1000, 10000)", lambda: wt.transpose().copy(),
         lambda: np.ascontiguousarray(wide.T), 0.5),
        ("masked_select", lambda: t.masked_select(mt), lambda: a[m], 0.5),
        ("index_select", lambda: rt.index_select(0, take_t), lambda: np.take(rows, take, 0), 0.5),
        ("index_fill 100 rows", lambda: fill_tensor.index_fill(0, fill_t, 1.5),
         lambda: fill_target.__setitem__(fill_idx, 1.5), 0.5),
        ("masked_fill", lambda: masked_tensor.masked_fill(mt, 1.5),
         lambda: masked_target.__setitem__(m, 1.5), 0.5),
        ("fill constructor", lambda: qm.Float64Tensor(shape, 1.5), lambda: np.full(N, 1.5), 0.5),
    ]
    print(f"{'operation':36s} {'quillmoth ms':>12s} {'numpy ms':>10s} {'ratio':>7s} {'target':>7s}")
    for label, ours, peer, target in cases:
        ours()
        peer()
        q = best(ours)
        n = best(peer)
        print(f"{label:36s} {q * 1e3:12.2f} {n * 1e3:10.2f} {n / q:7.2f} {target:7.2f}")
    assert np.array_equal(np.asarray(t.masked_select(mt)), a[m])
    assert np.array_equal(np.asarray(rt.index_select(0, take_t)), np.take(rows, take, 0))
    assert np.array_equal(np.asarray(wt.transpose().copy()), np.ascontiguousarray(wide.T))
    assert np.array_equal(np.asarray(fill_tensor), fill_target)
    assert np.array_equal(np.asarray(masked_tensor), masked_target)


if __name__ == "__main__":
    main()
