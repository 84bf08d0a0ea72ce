"""What Python may do to the tensors of a running job. Its output is the
job's until the job has ended: writes to it, or its use as another job's
output, are refused before anything changes, while single elements can be
read. Its inputs are the job's own from the start: the persistence and
distance jobs copy them, the barcode summary jobs refuse writes to theirs.

A job is kept running by holding the pool's one worker (tests/native/
pool_hold.c): the job is queued behind it and cannot end before the test
releases it. What a case compares with is computed before the hold."""

import os
import sys
import threading

import numpy as np
import pytest

from native_library import native_function_address, native_test_library
from numeric_tensors import indices, items, mask
from quillmoth import _qm_cpu as qm

P = qm.persistence
BUSY = "tensor is being written by a running job; wait for the job first"
IN_USE = "tensor is in use by a running computation"
DTYPE = {32: np.float32, 64: np.float64}
LONG_MS = 120_000  # only catches a job that never ends


class WorkerHold:
    """Holds the pool's one worker from hold() until release()."""

    def __init__(self):
        self.lib = native_test_library()
        self.holder = None
        self.in_time = None

    def hold(self):
        qm.limit_cpus(1)
        self.lib.qm_test_hold_arm()
        held = [qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 0.0]]))] * 2
        self.holder = threading.Thread(target=qm.Backend_f64_f64.parallel_reduce,
                                       args=(held, native_function_address("qm_test_hold_f64")))
        self.holder.start()
        assert self.lib.qm_test_hold_wait_holding() == 1

    def release(self):
        if self.in_time is None:
            self.in_time = self.lib.qm_test_hold_release()
            self.holder.join()
        assert self.in_time == 1, "something waited on the held worker"


@pytest.fixture
def worker():
    hold = WorkerHold()
    try:
        yield hold
    finally:
        if hold.holder is not None:
            hold.lib.qm_test_hold_release()
            hold.holder.join()
        qm.limit_cpus(os.cpu_count())


def clouds(bits, change=0.0):
    """Three point clouds, scaled by 1 + change (a translation would keep
    their barcodes)."""
    rng = np.random.default_rng(7)
    square = np.array([[0, 0], [1, 0], [1, 1], [0, 1]], dtype=float)
    return [(c * (1 + change)).astype(DTYPE[bits]) for c in (square, rng.random((7, 2)), rng.random((6, 3)))]


def dense(c):
    c = c.astype(np.float64)
    return np.sqrt(((c[:, None, :] - c[None, :, :]) ** 2).sum(-1))


def tensor_of(cls, elements):
    t = cls(qm.Shape([len(elements)]))
    for k, e in enumerate(elements):
        t._set_element([k], e)
    return t


def cloud_tensor(bits, change=0.0):
    to_tensor = getattr(qm, f"ndarray_to_tensor_{bits}")
    return tensor_of(getattr(qm, f"PointCloud{bits}Tensor"), [to_tensor(c) for c in clouds(bits, change)])


def matrix_tensor(bits, change=0.0):
    matrix = getattr(qm, f"DistanceMatrix_f{bits}")
    return tensor_of(getattr(qm, f"DistanceMatrix{bits}Tensor"),
                     [matrix.from_dense(dense(c).astype(DTYPE[bits])) for c in clouds(bits, change)])


def barcode_tensor(bits, change=0.0):
    barcode = getattr(P, f"Barcode{bits}")
    pairs = [[[0.0, 1.0], [0.5, 2.0]], [[0.0, np.inf], [0.25, 0.75]], [[1.0, 3.0]]]
    return tensor_of(getattr(P, f"Barcode{bits}Tensor"),
                     [barcode(np.array(p, dtype=DTYPE[bits]) * (1 + change)) for p in pairs])


def pcf_tensor(bits, change=0.0):
    pcf = getattr(qm, f"Pcf_f{bits}_f{bits}")
    points = [[[0.0, 1.0], [1.0, 0.0]], [[0.0, 2.0], [3.0, 1.0], [4.0, 0.0]], [[0.0, 0.5]]]
    return tensor_of(getattr(qm, f"Pcf{bits}Tensor"),
                     [pcf(np.array(p, dtype=DTYPE[bits]) + [0, change]) for p in points])


# job kind -> (input maker, spawn(input, out, bits), output family)
JOBS = {
    "pcloud": (cloud_tensor, lambda t, out, bits: getattr(P, f"PersistenceRipser{bits}")
               .spawn_ripser_pcloud_euclidean_task(t, out, 1, False), "barcodes"),
    "distmat": (matrix_tensor, lambda t, out, bits: getattr(P, f"PersistenceRipser{bits}")
                .spawn_ripser_distmat_task(t, out, 1, False), "barcodes"),
    "stable_rank": (barcode_tensor, lambda t, out, bits: getattr(P, f"PersistenceBarcodeSummary{bits}")
                    .spawn_barcode_to_stable_rank_task(t, out), "pcfs"),
    "betti_curve": (barcode_tensor, lambda t, out, bits: getattr(P, f"PersistenceBarcodeSummary{bits}")
                    .spawn_barcode_to_betti_curve_task(t, out), "pcfs"),
    "accumulated_persistence": (barcode_tensor, lambda t, out, bits: getattr(
        P, f"PersistenceBarcodeSummary{bits}").spawn_barcode_to_accumulated_persistence_task(t, out, 5.0), "pcfs"),
}
BITS = [32, 64]


def output_class(family, bits):
    return getattr(P, f"Barcode{bits}Tensor") if family == "barcodes" else getattr(qm, f"Pcf{bits}Tensor")


def element_of(family, bits):
    cls = getattr(P, f"Barcode{bits}") if family == "barcodes" else getattr(qm, f"Pcf_f{bits}_f{bits}")
    return cls(np.array([[0.0, 9.0]], dtype=DTYPE[bits]))


def spawn(kind, bits, out):
    make, start, _ = JOBS[kind]
    return start(make(bits), out, bits)


def contents(t):
    return [np.asarray(t._get_element(list(i))).tolist() for i in np.ndindex(*t.shape)]


def result_of(kind, bits):
    out = output_class(JOBS[kind][2], bits)(qm.Shape([1]))
    assert spawn(kind, bits, out).wait_for(LONG_MS)
    return contents(out)


class Writes:
    """What the write actions use on an output `out` of one family."""

    def __init__(self, family, bits, out):
        self.family, self.bits = family, bits
        self.shape = list(out.shape)
        self.e = element_of(family, bits)
        cls = output_class(family, bits)
        self.like = cls(qm.Shape(self.shape), self.e)  # out's shape, every element e
        self.flat = cls(qm.Shape([int(np.prod(self.shape))]), self.e)
        self.all = mask(np.ones(self.shape, bool))
        self.first = [0] * len(self.shape)

    def out_of(self, kind):
        """Starts a job of this kind with `out` as its output."""
        return lambda out: spawn(kind, self.bits, out)


# name -> (output family or None for both, write). A write that starts a job
# returns it.
WRITES = {
    "_set_element": (None, lambda out, w: out._set_element(w.first, w.e)),
    "setitem": (None, lambda out, w: out.__setitem__(items(slice(None)), w.like)),
    "masked_fill": (None, lambda out, w: out.masked_fill(w.all, w.e)),
    "axis_fill": (None, lambda out, w: out.axis_fill(0, mask([True] * w.shape[0]), w.e)),
    "index_fill": (None, lambda out, w: out.index_fill(0, indices([0]), w.e)),
    "multi_axis_fill": (None, lambda out, w: out.multi_axis_fill([(0, mask([True] * w.shape[0]))], w.e)),
    "outer_fill": (None, lambda out, w: out.outer_fill([(0, indices([0]))], w.e)),
    "masked_assign": (None, lambda out, w: out.masked_assign(w.all, w.flat)),
    "axis_assign": (None, lambda out, w: out.axis_assign(0, mask([True] * w.shape[0]), w.like)),
    "index_assign": (None, lambda out, w: out.index_assign(0, indices(range(w.shape[0])), w.like)),
    "outer_assign": (None, lambda out, w: out.outer_assign([(0, indices(range(w.shape[0])))], w.like)),
    "multi_axis_assign": (None, lambda out, w: out.multi_axis_assign([(0, mask([True] * w.shape[0]))], w.like)),
    "sliced view _set_element": (None, lambda out, w: out[items(slice(1, None))]._set_element(w.first, w.e)),
    "broadcast view _set_element": (None, lambda out, w: out.broadcast_to(qm.Shape([2] + w.shape))
                                    ._set_element([1] + w.first, w.e)),
    "transposed view masked_fill": (None, lambda out, w: out.transpose().masked_fill(
        mask(np.ones(w.shape[::-1], bool)), w.e)),
    "+= number": ("pcfs", lambda out, w: out.__iadd__(1.0)),
    "+= Pcf": ("pcfs", lambda out, w: out.__iadd__(w.e)),
    "*= number": ("pcfs", lambda out, w: out.__imul__(2.0)),
    "-= tensor": ("pcfs", lambda out, w: out.__isub__(w.like)),
    "out of a pcloud job": ("barcodes", lambda out, w: w.out_of("pcloud")(out)),
    "out of a distmat job": ("barcodes", lambda out, w: w.out_of("distmat")(out)),
    "out of a view's pcloud job": ("barcodes", lambda out, w: w.out_of("pcloud")(out.transpose())),
    "out of a stable rank job": ("pcfs", lambda out, w: w.out_of("stable_rank")(out)),
    "out of a Betti curve job": ("pcfs", lambda out, w: w.out_of("betti_curve")(out)),
    "out of an accumulated persistence job": ("pcfs", lambda out, w: w.out_of("accumulated_persistence")(out)),
}


def writes_for(family):
    return {name: write for name, (only, write) in WRITES.items() if only in (None, family)}


def outcome(call):
    try:
        call()
    except RuntimeError as e:
        return str(e)
    return "accepted"


def end_started_job(started):
    if started is not None and hasattr(started, "wait_for"):
        assert started.wait_for(LONG_MS)


@pytest.mark.parametrize("bits", BITS)
@pytest.mark.parametrize("kind", list(JOBS))
def test_writes_to_a_running_jobs_output_are_refused_until_it_ends(worker, kind, bits):
    family = JOBS[kind][2]
    expected = result_of(kind, bits)
    worker.hold()
    out = output_class(family, bits)(qm.Shape([1]))
    job = spawn(kind, bits, out)
    assert not job.wait_for(0)
    w = Writes(family, bits, out)
    before = contents(out)
    writes = writes_for(family)
    assert {name: outcome(lambda: write(out, w)) for name, write in writes.items()} == \
        {name: BUSY for name in writes}
    assert list(out.shape) == w.shape and contents(out) == before
    # Single elements stay readable, also through a view: the default ones.
    default = np.asarray(output_class(family, bits)(qm.Shape([1]))._get_element([0])).tolist()
    assert np.asarray(out._get_element(w.first)).tolist() == default
    assert np.asarray(out[items(slice(1, None))]._get_element(w.first)).tolist() == default
    worker.release()
    assert job.wait_for(LONG_MS)
    assert contents(out) == expected  # the first job's result, whole
    for name, write in writes.items():
        end_started_job(write(out, w))


def drop_while_held(box, release):
    """Drops the job in box on a thread of its own while the worker is held:
    with a switch interval far beyond the test, that thread gives up the GIL
    only in the drop's wait for the job, and only then does this thread
    release the worker."""
    interval = sys.getswitchinterval()
    dropper = threading.Thread(target=box.clear)
    sys.setswitchinterval(1e4)
    try:
        dropper.start()
        release()
    finally:
        sys.setswitchinterval(interval)
    dropper.join()


# How a running job comes to its end, and the job kinds that can end so.
ENDINGS = {
    "stopped": ["pcloud", "betti_curve"],
    "failed": ["pcloud"],  # an item of the wrong rank
    "dropped": ["distmat", "stable_rank"],
}


@pytest.mark.parametrize("bits", BITS)
@pytest.mark.parametrize("ending, kind", [(e, k) for e, kinds in ENDINGS.items() for k in kinds])
def test_the_output_is_writable_again_once_the_job_has_ended(worker, ending, kind, bits):
    family = JOBS[kind][2]
    make, start, _ = JOBS[kind]
    inputs = make(bits)
    if ending == "failed":
        inputs._set_element([1], getattr(qm, f"ndarray_to_tensor_{bits}")(np.zeros((2, 2, 2), DTYPE[bits])))
    expected = result_of(kind, bits)
    worker.hold()
    out = output_class(family, bits)(qm.Shape([1]))
    box = [start(inputs, out, bits)]
    w = Writes(family, bits, out)
    assert outcome(lambda: out._set_element(w.first, w.e)) == BUSY
    if ending == "stopped":
        box[0].request_stop()
        worker.release()
        assert box[0].wait_for(LONG_MS)
    elif ending == "failed":
        worker.release()
        with pytest.raises(RuntimeError, match="Point cloud at index 1 has unexpected shape"):
            box[0].wait_for(LONG_MS)
    else:
        drop_while_held(box, worker.release)
    out._set_element(w.first, w.e)
    assert np.asarray(out._get_element(w.first)).tolist() == np.asarray(w.e).tolist()
    end_started_job(w.out_of(kind)(out))
    assert contents(out) == expected


# Writes to a running job's input: (job kind, the write, write(input, bits),
# what the write meets). The persistence and distance jobs work on copies
# made when they start; the summary jobs read their barcodes in place and
# refuse writes.
def replace_first(make):
    return lambda t, bits: t._set_element([0], make(bits, 1.0)._get_element([0]))


def write_cloud_numbers(t, bits):
    np.asarray(t._get_element([0]))[...] = 0.5  # the handle shares the caller's numbers


def pdist_l1(t, bits):
    job, matrix = getattr(qm, f"Distance_f{bits}_f{bits}").pdist_l1(t)
    return job, lambda: matrix.to_dense().tolist()


def job_and_result(kind):
    """start(t, bits) for the kind: a job on t and a reader of its result."""
    if kind == "pdist_l1":
        return pdist_l1

    def start(t, bits):
        out = output_class(JOBS[kind][2], bits)(qm.Shape([1]))
        return JOBS[kind][1](t, out, bits), lambda: contents(out)
    return start


INPUT_MAKERS = {"pcloud": cloud_tensor, "distmat": matrix_tensor, "stable_rank": barcode_tensor,
                "pdist_l1": pcf_tensor}
INPUT_WRITES = [
    ("pcloud", "replace an item", replace_first(cloud_tensor), "accepted"),
    ("pcloud", "write an item's numbers", write_cloud_numbers, "accepted"),
    ("distmat", "replace an item", replace_first(matrix_tensor), "accepted"),
    ("pdist_l1", "replace an item", replace_first(pcf_tensor), "accepted"),
    ("stable_rank", "replace an item", replace_first(barcode_tensor), IN_USE),
]


@pytest.mark.parametrize("bits", BITS)
@pytest.mark.parametrize("kind, what, write, meets", INPUT_WRITES, ids=[f"{k}-{w}" for k, w, _, _ in INPUT_WRITES])
def test_writes_to_a_running_jobs_input(worker, kind, what, write, meets, bits):
    make, start = INPUT_MAKERS[kind], job_and_result(kind)
    reference_job, reference = start(make(bits), bits)
    assert reference_job.wait_for(LONG_MS)
    worker.hold()
    t = make(bits)
    job, result = start(t, bits)
    assert not job.wait_for(0)
    assert outcome(lambda: write(t, bits)) == meets
    worker.release()
    assert job.wait_for(LONG_MS)
    assert result() == reference()  # the inputs as they were at the start
    assert outcome(lambda: write(t, bits)) == "accepted"
    changed_job, changed = start(t, bits)  # the write does change the result
    assert changed_job.wait_for(LONG_MS)
    assert changed() != reference()
