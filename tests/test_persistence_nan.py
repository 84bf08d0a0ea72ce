"""A NaN coordinate, an off-diagonal NaN distance or two points whose distance
is NaN (infinite with the same sign in one coordinate) fail the persistence
job with ValueError naming the item; infinite distances keep their meaning."""

import math
import os

import numpy as np
import pytest

from quillmoth import _qm_cpu as qm

P = qm.persistence
DTYPE = {32: np.float32, 64: np.float64}
NAN, INF = math.nan, math.inf

SQUARE = [[0, 0], [1, 0], [1, 1], [0, 1]]
SQUARE_BARS = [[[0, INF], [0, 1], [0, 1], [0, 1]], [[1, math.sqrt(2)]]]


def dense(points):
    """The distance matrix of the points, with the zero diagonal a matrix
    holds whatever the points."""
    X = np.asarray(points, dtype=np.float64)
    D = np.sqrt(((X[:, None, :] - X[None, :, :]) ** 2).sum(axis=2))
    np.fill_diagonal(D, 0)
    return D


def with_entry(D, i, j, value):
    D = D.copy()
    D[i, j] = D[j, i] = value
    return D


# Item kinds: the item holding a NaN, the text that names it, and the good
# items that go before it in a batch (each with its barcodes).
KINDS = {
    "pcloud": [
        (SQUARE, SQUARE_BARS),
        (SQUARE + [[INF, 0]], [SQUARE_BARS[0] + [[0, INF]], SQUARE_BARS[1]]),
        # Infinite points at infinite distances from every other point: each
        # stays a component of its own.
        (SQUARE + [[INF, 0], [-INF, 0], [0, INF], [0, -INF]],
         [SQUARE_BARS[0] + [[0, INF]] * 4, SQUARE_BARS[1]]),
        ([[INF, INF], [-INF, -INF], [1, 0], [0, 0]], [[[0, INF], [0, INF], [0, INF], [0, 1]], []]),
    ],
    "distmat": [
        (dense(SQUARE), SQUARE_BARS),
        (with_entry(dense(SQUARE), 0, 2, INF), SQUARE_BARS),  # the longer diagonal never enters
    ],
}
BAD = [
    pytest.param("pcloud", SQUARE + [[NAN, 0]],
                 "Point cloud at index {} has a NaN coordinate at (4, 0)", id="NaN point"),
    pytest.param("pcloud", [[0, 0], [1, 0], [1, NAN], [0, 1]],
                 "Point cloud at index {} has a NaN coordinate at (2, 1)", id="NaN coordinate"),
    pytest.param("pcloud", [[INF, 0], [INF, 1], [INF, 5]],
                 "Point cloud at index {} has a NaN distance at (1, 0): points 1 and 0 are both inf"
                 " in coordinate 0", id="inf - inf"),
    pytest.param("pcloud", SQUARE + [[INF, 0], [2, -INF], [-INF, 3], [5, -INF]],
                 "Point cloud at index {} has a NaN distance at (7, 5): points 7 and 5 are both -inf"
                 " in coordinate 1", id="-inf - -inf after infinite distances"),
    pytest.param("distmat", with_entry(dense(SQUARE), 3, 1, NAN),
                 "Distance matrix at index {} has a NaN distance at (3, 1)", id="NaN distance"),
    pytest.param("distmat", dense(SQUARE + [[NAN, 0]]),
                 "Distance matrix at index {} has a NaN distance at (4, 0)", id="NaN point's row"),
]
# (shape of the batch, flat position of the bad item, how the message names it);
# the good items before it take the kinds' items in turn.
BATCHES = [([1], 0, "0"), ([4], 2, "2"), ([2, 3], 4, "(1, 1)")]


def input_tensor(kind, bits, shape, items):
    if kind == "pcloud":
        t = getattr(qm, f"PointCloud{bits}Tensor")(qm.Shape(shape))
        make = getattr(qm, f"ndarray_to_tensor_{bits}")
    else:
        t = getattr(qm, f"DistanceMatrix{bits}Tensor")(qm.Shape(shape))
        make = getattr(qm, f"DistanceMatrix_f{bits}").from_dense
    for k, item in enumerate(items):
        t._set_element(list(np.unravel_index(k, shape)), make(np.asarray(item, DTYPE[bits])))
    return t


def spawn(kind, bits, inputs, out):
    job_class = getattr(P, f"PersistenceRipser{bits}")
    if kind == "pcloud":
        return job_class.spawn_ripser_pcloud_euclidean_task(inputs, out, 1, False)
    return job_class.spawn_ripser_distmat_task(inputs, out, 1, False)


def finish(job):
    while not job.wait_for(50):
        pass


def sorted_pairs(a):
    a = np.asarray(a, dtype=np.float64).reshape(-1, 2)
    return a[np.lexsort((a[:, 1], a[:, 0]))]


@pytest.mark.parametrize("bits", [32, 64])
@pytest.mark.parametrize("kind,bad,message", BAD)
@pytest.mark.parametrize("shape,position,named", BATCHES, ids=["single", "batch", "2-d batch"])
def test_nan_input_fails_the_job_naming_the_item(bits, kind, bad, message, shape, position, named):
    good = KINDS[kind]
    items = [good[k % len(good)][0] for k in range(int(np.prod(shape)))]
    items[position] = bad
    out = getattr(P, f"Barcode{bits}Tensor")(qm.Shape([1]))
    # On one worker the items run in order and none after the failing one.
    qm.limit_cpus(1)
    try:
        job = spawn(kind, bits, input_tensor(kind, bits, shape, items), out)
        with pytest.raises(ValueError) as err:
            finish(job)
    finally:
        qm.limit_cpus(os.cpu_count())
    assert str(err.value) == message.format(named)
    assert job.wait_for(0)  # raised once
    assert job.work_completed() == position
    for k in range(position):  # the items before it, infinities included, are right
        index = list(np.unravel_index(k, shape))
        for d, bars in enumerate(good[k % len(good)][1]):
            got = np.asarray(out._get_element(index + [d]))
            assert np.array_equal(sorted_pairs(got), sorted_pairs(np.array(bars, DTYPE[bits]))), \
                (k, d, got)
