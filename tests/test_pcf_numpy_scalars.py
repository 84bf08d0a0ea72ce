"""The number beside a Pcf or a Pcf tensor follows one rule: an integer
class takes integers only (int, bool, numpy integers and bools, 0-d arrays of
those, __index__) and refuses the rest as it refuses a float; a floating
class takes real numbers and refuses complex ones. A numpy number is the
Python number it holds. numpy defers to the classes' own operators instead of
computing on a Pcf's (time, value) rows, and its ufuncs and functions refuse a
Pcf or a Pcf tensor."""

import operator
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from number_likes import OnlyFloat, OnlyIndex, OnlyInt
from quillmoth import _qm_cpu as qm

CLASSES = ["Pcf_f32_f32", "Pcf_f64_f64", "Pcf_i32_i32", "Pcf_i64_i64"]
TENSORS = {"Pcf_f32_f32": "Pcf32Tensor", "Pcf_f64_f64": "Pcf64Tensor",
           "Pcf_i32_i32": "Pcf32iTensor", "Pcf_i64_i64": "Pcf64iTensor"}
FAMILIES = ["pcf", "tensor"]
ROWS = [[0, 1], [2, 3], [5, 0]]  # the last value 0: an integer c / f divides by zero
OTHER_ROWS = [[0, -2], [3, 7]]

NUMBERS = [
    np.float16(2.5), np.float32(0.1), np.float64(-0.75), np.float64(3), np.float64(np.nan),
    np.longdouble(0.5), np.longdouble(4),
    np.int8(-3), np.int16(4), np.int32(-5), np.int64(7),
    np.uint8(3), np.uint16(6), np.uint32(2**31), np.uint64(2**63),
    np.bool_(True), np.complex128(2), np.complex128(2 + 1j), np.complex64(-1), np.clongdouble(3),
    np.array(2.5), np.array(0.5, dtype=np.float32), np.array(3, dtype=np.int16), np.array(True),
    np.array(2 + 0j),
]
BINARY = [operator.add, operator.sub, operator.mul, operator.truediv, operator.pow,
          operator.eq, operator.lt]
IN_PLACE = [operator.iadd, operator.isub, operator.imul, operator.itruediv, operator.ipow]


def pcf(name, rows=ROWS):
    cls = getattr(qm, name)
    return cls(np.array(rows, dtype=np.asarray(cls()).dtype))


def operand(family, name):
    """A new Pcf, or a new Pcf tensor of two Pcfs."""
    if family == "pcf":
        return pcf(name)
    t = getattr(qm, TENSORS[name])(qm.Shape([2]))
    t._set_element([0], pcf(name))
    t._set_element([1], pcf(name, OTHER_ROWS))
    return t


def rows(r):
    """A Pcf's rows, or those of every Pcf of a Pcf tensor, bit for bit."""
    if type(r).__name__ in TENSORS.values():
        return tuple(rows(r._get_element(k)) for k in range(2))
    return np.asarray(r).tobytes()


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
    a Pcf or a Pcf tensor, its rows bit for bit."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # a power of NaN warns, either way
        try:
            r = compute()
        except Exception as e:  # noqa: BLE001 - the type is the outcome
            return type(e).__name__
    if isinstance(r, np.ndarray) or type(r).__name__.startswith("Pcf"):
        return type(r).__name__, rows(r)
    return type(r).__name__, r


def assert_same_outcomes(family, name, number, same):
    """Every operator and in-place form, on both sides, gives with `number`
    what it gives with the Python number `same`. Each call gets operands of
    its own: a tensor's in-place forms write into it."""
    def new():
        return operand(family, name)
    for op in BINARY:
        assert outcome(lambda: op(number, new())) == outcome(lambda: op(same, new())), (op, "left")
        assert outcome(lambda: op(new(), number)) == outcome(lambda: op(new(), same)), (op, "right")
    for op in IN_PLACE:
        assert outcome(lambda: op(new(), number)) == outcome(lambda: op(new(), same)), op
        if not isinstance(number, np.ndarray):  # a 0-d array is written in place: below
            assert outcome(lambda: op(number, new())) == outcome(lambda: op(same, new())), op


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("number", NUMBERS, ids=repr)
def test_numpy_number_is_the_python_number(family, name, number):
    assert_same_outcomes(family, name, number, python_number(number))
    f = operand(family, name)
    for op in BINARY:
        outcome(lambda: op(f, number))
        outcome(lambda: op(number, f))
    assert rows(f) == rows(operand(family, name))  # the forward forms leave their operand as it was


REFUSED = None
# (operand, the Python number an integer class takes it as, the one a
# floating class takes it as); REFUSED: as a float by an integer class, as a
# complex by a floating one.
OPERANDS = [
    (Fraction(5, 2), REFUSED, 2.5),
    (Fraction(4), REFUSED, 4.0),
    (Fraction(1, 3), REFUSED, 1 / 3),
    (Decimal("2.5"), REFUSED, 2.5),
    (Decimal(-3), REFUSED, -3.0),
    (OnlyInt(), REFUSED, REFUSED),
    (OnlyIndex(), 3, 3.0),
    (OnlyFloat(), REFUSED, 2.5),
    (2 + 1j, REFUSED, REFUSED),
    (complex(2), REFUSED, REFUSED),
    (np.array(Fraction(1, 4), dtype=object), REFUSED, 0.25),  # a 0-d array holding a Fraction
    (np.array(7, dtype=object), 7, 7.0),
]


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("number,as_integer,as_floating", OPERANDS,
                         ids=[repr(row[0]) for row in OPERANDS])
def test_number_like_operands(family, name, number, as_integer, as_floating):
    integer = name.endswith("i32") or name.endswith("i64")
    same = as_integer if integer else as_floating
    if same is REFUSED:
        same = 2.5 if integer else 2 + 1j
        assert outcome(lambda: operand(family, name) + same) == "TypeError"
    assert_same_outcomes(family, name, number, same)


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


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("apply", [
    lambda f: np.sin(f),
    lambda f: np.add(f, 1),
    lambda f: np.multiply(2, f),
    lambda f: np.array([1.0, 2.0]) * f,
    lambda f: np.array([2]) - f,
    lambda f: in_place_on_array(f, np.zeros(2)),
    lambda f: in_place_on_array(f, np.array(2.5)),
    lambda f: np.dot(2.0, f),
    lambda f: np.clip(f, 0, 1),
    lambda f: np.mean(f),
    lambda f: np.sum(f),
    lambda f: np.concatenate([f, f]),
    lambda f: np.where(True, f, 0),
    lambda f: np.isclose(f, f),
], ids=["sin", "add", "multiply", "1-d array * f", "1-element array - f", "array += f",
        "0-d array += f", "dot", "clip", "mean", "sum", "concatenate", "where", "isclose"])
def test_numpy_ufuncs_functions_and_arrays_refuse_a_pcf(family, name, apply):
    f = operand(family, name)
    with pytest.raises(TypeError):
        apply(f)
    assert rows(f) == rows(operand(family, name))


@pytest.mark.parametrize("name", CLASSES)
def test_numpy_computes_on_the_rows_when_asked(name):
    f = pcf(name)
    view, copy = np.asarray(f), np.array(f)
    np.testing.assert_array_equal(view, ROWS)
    assert not view.flags.writeable
    np.testing.assert_array_equal(copy, ROWS)
    assert copy.flags.writeable and copy.dtype == view.dtype
    np.testing.assert_array_equal(np.clip(np.asarray(f), 0, 2), np.clip(ROWS, 0, 2))


# Numeric tensors take their number by the same rule; numpy keeps its own
# interplay with them (a numpy number on the left is numpy's), so only their
# own forms are compared.
NUMERIC = {"i32": np.int32, "i64": np.int64, "u32": np.uint32, "u64": np.uint64,
           "32": np.float32, "64": np.float64}


def numeric(suffix):
    return getattr(qm, "ndarray_to_tensor_" + suffix)(np.array([3, 5, 0], dtype=NUMERIC[suffix]))


def numeric_outcome(compute):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        try:
            r = compute()
        except Exception as e:  # noqa: BLE001 - the type is the outcome
            return type(e).__name__
    return type(r).__name__, np.asarray(r).tobytes()


@pytest.mark.parametrize("suffix", NUMERIC)
@pytest.mark.parametrize("number,as_integer,as_floating",
                         [(n, *(python_number(n),) * 2) for n in NUMBERS] + OPERANDS,
                         ids=[repr(n) for n in NUMBERS] + [repr(row[0]) for row in OPERANDS])
def test_numeric_tensors_take_numbers_by_the_same_rule(suffix, number, as_integer, as_floating):
    integer = np.issubdtype(NUMERIC[suffix], np.integer)
    same = as_integer if integer else as_floating
    if same is REFUSED or (integer and not isinstance(same, int)) or isinstance(same, complex):
        same = 2.5 if integer else 2 + 1j
    for op in BINARY[:4] + IN_PLACE[:4]:
        assert numeric_outcome(lambda: op(numeric(suffix), number)) == \
            numeric_outcome(lambda: op(numeric(suffix), same)), op
