"""A numpy number beside a Pcf is the Python number it holds: numpy defers to
the Pcf's operators instead of computing on its (time, value) rows, and its
ufuncs refuse a Pcf."""

import operator
import warnings

import numpy as np
import pytest

from quillmoth import _qm_cpu as qm

CLASSES = ["Pcf_f32_f32", "Pcf_f64_f64", "Pcf_i32_i32", "Pcf_i64_i64"]
ROWS = [[0, 1], [2, 3], [5, 0]]  # the last value 0: an integer c / f divides by zero

NUMBERS = [
    np.float16(2.5), np.float32(0.1), np.float64(-0.75), np.float64(3), np.float64(np.nan),
    np.longdouble(0.5), np.longdouble(4),
    np.int8(-3), np.int16(4), np.int32(-5), np.int64(7),
    np.uint8(3), np.uint16(6), np.uint32(2**31), np.uint64(2**63),
    np.bool_(True), np.complex128(2),
    np.array(2.5), np.array(3, dtype=np.int16), np.array(True),
]
BINARY = [operator.add, operator.sub, operator.mul, operator.truediv, operator.pow,
          operator.eq, operator.lt]
IN_PLACE = [operator.iadd, operator.isub, operator.imul, operator.itruediv]


def pcf(name, rows=ROWS):
    cls = getattr(qm, name)
    return cls(np.array(rows, dtype=np.asarray(cls()).dtype))


def python_number(x):
    """The Python number a numpy scalar or 0-d array holds (a long double's
    item() would be itself)."""
    x = x[()] if isinstance(x, np.ndarray) else x
    for kind, number in ((np.bool_, bool), (np.integer, int), (np.floating, float)):
        if isinstance(x, kind):
            return number(x)
    return complex(x)


def outcome(compute):
    """What a user sees: the exception's type, or the result's type and, for
    a Pcf, its rows bit for bit."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # a power of NaN warns, either way
        try:
            r = compute()
        except Exception as e:  # noqa: BLE001 - the type is the outcome
            return type(e).__name__
    if isinstance(r, np.ndarray) or type(r).__name__.startswith("Pcf"):
        return type(r).__name__, np.asarray(r).tobytes()
    return type(r).__name__, r


@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("number", NUMBERS, ids=repr)
def test_numpy_number_is_the_python_number(name, number):
    f = pcf(name)
    same = python_number(number)
    for op in BINARY:
        assert outcome(lambda: op(number, f)) == outcome(lambda: op(same, f)), (op, "left")
        assert outcome(lambda: op(f, number)) == outcome(lambda: op(f, same)), (op, "right")
    for op in IN_PLACE:
        assert outcome(lambda: op(f, number)) == outcome(lambda: op(f, same)), op
        if not isinstance(number, np.ndarray):  # a 0-d array is written in place: below
            assert outcome(lambda: op(number, f)) == outcome(lambda: op(same, f)), op
    np.testing.assert_array_equal(np.asarray(f), ROWS)  # the operands stay as they were


@pytest.mark.parametrize("name,weights", [
    ("Pcf_f32_f32", np.array([0.25, 0.75])),
    ("Pcf_f32_f32", np.array([0.1, 3], dtype=np.float32)),
    ("Pcf_f64_f64", np.array([0.25, 0.75])),
    ("Pcf_f64_f64", np.array([-1.5, 2], dtype=np.float16)),
    ("Pcf_i32_i32", np.array([2, -3])),
    ("Pcf_i64_i64", np.array([2, 7], dtype=np.uint8)),
], ids=lambda x: x if isinstance(x, str) else str(x.dtype))
def test_weighted_sum_with_numpy_weights(name, weights):
    # sum() starts from the int 0: 0 + Pcf, then Pcf + Pcf.
    rows = [ROWS, [[0, 2], [3, 0]]]
    got = sum(w * f for w, f in zip(weights, [pcf(name, r) for r in rows]))
    assert type(got) is getattr(qm, name)
    # The weighted values at a time inside every piece, with numpy in the
    # Pcf's own type.
    dtype = np.asarray(got).dtype
    times = np.array([0, 1, 2, 3, 4, 5, 6, 100])
    values = [np.array(r, dtype)[np.searchsorted(np.array(r)[:, 0], times, "right") - 1, 1]
              for r in rows]
    oracle = sum(v * dtype.type(w) for v, w in zip(values, weights.tolist()))
    np.testing.assert_array_equal(got(times.astype(dtype)), oracle)


def in_place_on_array(f, a):
    a += f
    return a


@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("apply", [
    lambda f: np.sin(f),
    lambda f: np.add(f, 1),
    lambda f: np.multiply(2, f),
    lambda f: np.array([1.0, 2.0]) * f,
    lambda f: np.array([2]) - f,
    lambda f: in_place_on_array(f, np.zeros(2)),
    lambda f: in_place_on_array(f, np.array(2.5)),
], ids=["sin", "add", "multiply", "1-d array * f", "1-element array - f", "array += f",
        "0-d array += f"])
def test_numpy_ufuncs_and_arrays_refuse_a_pcf(name, apply):
    f = pcf(name)
    with pytest.raises(TypeError):
        apply(f)
    rows = np.asarray(f)  # still the read-only view of the rows
    np.testing.assert_array_equal(rows, ROWS)
    assert not rows.flags.writeable
