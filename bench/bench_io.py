"""Saving and loading a Float64Tensor of 10^6 elements through io.BytesIO.

Load: IoOps.load_tensor_from_file against np.load of the same values.
Save: the file format makes one `write` call per number, so the peer is a
Python loop making the same calls with prebuilt bytes objects (np.save, one
call for the whole array, is shown for scale). Times are the best of five
runs (of seven alternating runs for the save and its loop): other work on a
shared machine only ever slows a run down.

Run: PYTHONPATH=build/dev/python python3 bench/bench_io.py
"""

import io
import os

import numpy as np

from quillmoth import _qm_cpu as qm
from timing import best

N = 10**6


def main():
    values = np.random.default_rng(1).standard_normal(N)
    t = qm.Float64Tensor(qm.Shape([N]))
    np.asarray(t)[...] = values

    def save():
        f = io.BytesIO()
        qm.IoOps.save_float64_tensor(t, f)
        return f

    data = save().getvalue()
    # The same write calls as the save, each with a prebuilt bytes object.
    chunks = []
    qm.IoOps.save_float64_tensor(t, type("W", (), {"write": staticmethod(chunks.append)})())
    assert b"".join(chunks) == data and len(chunks) == N + 15

    def python_loop():
        f = io.BytesIO()
        for c in chunks:
            f.write(c)
        return f

    def np_save():
        f = io.BytesIO()
        np.save(f, values)
        return f

    npy = np_save().getvalue()
    # Interleaved, so that a change of machine load hits both alike.
    t_save = t_loop = float("inf")
    for _ in range(7):
        t_save = min(t_save, best(save, 1))
        t_loop = min(t_loop, best(python_loop, 1))
    t_np_save = best(np_save)
    t_load = best(lambda: qm.IoOps.load_tensor_from_file(io.BytesIO(data)))
    t_np_load = best(lambda: np.load(io.BytesIO(npy)))
    back = qm.IoOps.load_tensor_from_file(io.BytesIO(data))
    assert np.array_equal(np.asarray(back), values)

    mb = N * 8 / 1e6
    print(f"Float64Tensor of {N} elements ({mb:.0f} MB of numbers), io.BytesIO; "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"{'':34s}{'seconds':>10s}{'MB/s':>10s}")
    rows = [
        ("save (IoOps)", t_save),
        ("same write calls, Python loop", t_loop),
        ("np.save", t_np_save),
        ("load (IoOps)", t_load),
        ("np.load", t_np_load),
    ]
    for label, s in rows:
        print(f"{label:34s}{s:10.4f}{mb / s:10.1f}")
    print(f"save vs the Python loop: {t_loop / t_save:.2f}x as fast (must be >= 1)")
    print(f"load throughput vs np.load: {t_np_load / t_load:.1%} (must be >= 25%)")


if __name__ == "__main__":
    main()
