"""numpy on the strided views of the number tensors: numpy gets a row-major
copy of a view's elements through __array__ (a view exports no buffer), so
its functions, ufuncs and scalars give on a view what they give on
`view.copy()`, while a contiguous tensor still lends numpy its memory."""

import gc
import warnings

import numpy as np
import pytest

from ctrl_c import CPU_BOUND, run_child
from numeric_tensors import DTYPES, NAMES, items, tensor, values
from quillmoth import _qm_cpu as qm


def _base(name, shape):
    return tensor(name, values(name, shape, start=0))


# How each view is cut from a fresh tensor of the class; each is strided.
VIEWS = {
    "step": lambda name: _base(name, (7,))[items(slice(None, None, 2))],
    "reversed": lambda name: _base(name, (5,))[items(slice(None, None, -1))],
    "row": lambda name: _base(name, (3, 4))[items(1)],
    "reversed columns": lambda name: _base(name, (3, 4))[items(slice(None), slice(None, None, -2))],
    "transposed": lambda name: _base(name, (2, 3)).transpose(),
    "swapped": lambda name: _base(name, (2, 3, 4)).swapaxes(0, 2),
    "broadcast": lambda name: _base(name, (3,)).broadcast_to([2, 3]),
    "0-d": lambda name: _base(name, (4,))[items(2)],
    "empty": lambda name: _base(name, (0, 3)).transpose(),
}

# numpy calls on one operand, as a user writes them.
CALLS = {
    "asarray": np.asarray,
    "array": np.array,
    "sum": np.sum,
    "mean": np.mean,
    "max": np.max,
    "dot": lambda v: np.dot(v, v),
    "sqrt": np.sqrt,
    "add": lambda v: np.add(v, 1),
    "sort": lambda v: np.sort(v, axis=None),
    "cumsum": np.cumsum,
    "float64 scalar times": lambda v: np.float64(2) * v,
    "float32 scalar plus": lambda v: np.float32(2.5) + v,
    "int8 scalar minus": lambda v: np.int8(1) - v,
    "bool scalar times": lambda v: np.bool_(True) * v,
    "array plus": lambda v: np.ones(np.shape(v), dtype=np.int16) + v,
    "stack of two": lambda v: np.stack([v, v]),
}


def _outcome(call, operand):
    """What the call gives: ('value', result) or ('raises', exception type)."""
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the mean of no element, on both
        try:
            return "value", call(operand)
        except (TypeError, ValueError) as e:
            return "raises", type(e)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("call", CALLS)
def test_numpy_on_a_view_gives_what_it_gives_on_its_copy(name, view, call):
    v = VIEWS[view](name)
    assert not v.is_contiguous()
    got = _outcome(CALLS[call], v)
    want = _outcome(CALLS[call], v.copy())
    assert got[0] == want[0], (got, want)
    if got[0] == "raises":
        assert got[1] is want[1]
        return
    got, want = got[1], want[1]
    assert type(got) is type(want)
    got, want = np.asarray(got), np.asarray(want)
    assert (got.dtype, got.shape) == (want.dtype, want.shape)
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("view", VIEWS)
def test_a_view_gives_numpy_a_copy_of_its_own(name, view):
    v = VIEWS[view](name)
    expected = np.asarray(v.copy()).copy()
    for a in (np.asarray(v), v.__array__(), v.__array__(copy=True), np.array(v, copy=True)):
        assert a.dtype == DTYPES[name] and a.flags.writeable and a.flags.c_contiguous
        np.testing.assert_array_equal(a, expected)
        if a.size:  # a write to it leaves the tensor as it was
            a.reshape(-1)[0] = ~a.reshape(-1)[0] if a.dtype == bool else a.reshape(-1)[0] + 1
            np.testing.assert_array_equal(np.asarray(v.copy()), expected)
    kept = np.asarray(v)
    del v
    gc.collect()
    np.testing.assert_array_equal(kept, expected)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("view", VIEWS)
def test_a_view_refuses_to_be_shared_without_a_copy(name, view):
    v = VIEWS[view](name)
    with pytest.raises(ValueError, match="strided view"):
        v.__array__(copy=False)
    with pytest.raises(ValueError):
        np.asarray(v, copy=False)
    with pytest.raises(BufferError):
        memoryview(v)


@pytest.mark.parametrize("name", NAMES)
def test_a_contiguous_tensor_still_lends_numpy_its_memory(name):
    t = _base(name, (2, 3))
    assert t.is_contiguous()
    shared = [np.asarray(t), np.asarray(t, copy=False), t.__array__(), t.__array__(copy=False),
              t.__array__(DTYPES[name], copy=False)]
    for a in shared:
        assert a.dtype == DTYPES[name] and a.shape == (2, 3)
        assert np.shares_memory(a, shared[0])
    copied = [np.array(t), t.__array__(copy=True)]
    for a in copied:
        assert not np.shares_memory(a, shared[0])
        np.testing.assert_array_equal(a, shared[0])
    shared[3][1, 2] = 0 if name == "BoolTensor" else 99
    assert t._get_element([1, 2]) == shared[3][1, 2]


# (tensor, requested dtype): __array__ gives that dtype, refusing
# copy=False where it needs a cast.
DTYPE_REQUESTS = [("Int32Tensor", np.float64), ("Float64Tensor", "f4"), ("BoolTensor", np.int8),
                  ("Uint64Tensor", np.dtype(np.uint64))]


@pytest.mark.parametrize("name, dtype", DTYPE_REQUESTS)
@pytest.mark.parametrize("layout", ["contiguous", "transposed"])
def test_array_casts_to_a_requested_dtype(name, dtype, layout):
    t = _base(name, (2, 3))
    if layout == "transposed":
        t = t.transpose()
    expected = np.asarray(t.copy()).astype(dtype)
    for a in (t.__array__(dtype), t.__array__(dtype=dtype, copy=True), np.asarray(t, dtype=dtype)):
        assert a.dtype == np.dtype(dtype)
        np.testing.assert_array_equal(a, expected)
    if np.dtype(dtype) != DTYPES[name] or layout != "contiguous":
        with pytest.raises(ValueError):
            t.__array__(dtype, copy=False)


# The copy of a large view polls, as a copy does: Ctrl-C ends it on the main
# thread, and on another thread it lets the main thread run and answer Ctrl-C.
# 2**30 elements cost seconds of CPU time; the signal comes after 50 ms of it.
LONG_COPY = """
import sys, time
import numpy as np
from quillmoth import _qm_cpu as qm
view = qm.BoolTensor(qm.Shape([1]), True).broadcast_to([2**30])
"""

LONG_COPY_CALLS = {
    "main thread": LONG_COPY + """
outcome, delay = interrupt_when_busy(lambda: np.asarray(view))
print(outcome, delay is not None and delay < {bound}, flush=True)
""",
    "other thread": LONG_COPY + """
outcome, delay, ended = interrupt_while_thread_busy(lambda: np.asarray(view))
total = 0
for i in range(100):
    total += sum(range(100))
    time.sleep(0)  # taking the GIL back needs the copy to let go again
print(outcome, delay is not None and delay < {bound}, total == 100 * 4950, flush=True)
sys.exit(0)
""",
}


@pytest.mark.parametrize("where", LONG_COPY_CALLS)
def test_the_copy_of_a_long_view_answers_ctrl_c(where):
    out = run_child(LONG_COPY_CALLS[where].format(bound=CPU_BOUND), timeout=120)
    assert out.stdout.split()[:2] == ["interrupted", "True"], (out.stdout, out.stderr)
    assert out.stdout.split()[2:] in ([], ["True"]), out.stdout
    assert out.returncode == 0, out.stderr
    assert "Fatal" not in out.stderr and "terminate" not in out.stderr, out.stderr
