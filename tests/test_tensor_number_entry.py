"""Every place where one number enters a numeric tensor (the fill
constructor, _set_element and the fills) takes it as `t + x` takes it: what
the operator refuses raises TypeError there too, never truncated or cast with
a warning, and what it takes is stored as the value the operator computes
with."""

import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from numeric_tensors import DTYPES, indices, mask
from number_likes import OnlyFloat, OnlyIndex, OnlyInt
from quillmoth import _qm_cpu as qm

CLASSES = ["Int32Tensor", "Int64Tensor", "Uint32Tensor", "Uint64Tensor",
           "Float32Tensor", "Float64Tensor"]


def new(name):
    return getattr(qm, name)(qm.Shape([2]))


def written(write):
    """A new 2-element tensor after write(tensor) wrote into both elements."""
    def entry(name, x):
        t = new(name)
        write(t, x)
        return t
    return entry


def set_both(t, x):
    t._set_element([0], x)
    t._set_element([1], x)


ALL = [True, True]
ENTRIES = {
    "fill constructor": lambda name, x: getattr(qm, name)(qm.Shape([2]), x),
    "_set_element": written(set_both),
    "masked_fill": written(lambda t, x: t.masked_fill(mask(ALL), x)),
    "axis_fill": written(lambda t, x: t.axis_fill(0, mask(ALL), x)),
    "multi_axis_fill": written(lambda t, x: t.multi_axis_fill([(0, mask(ALL))], x)),
    "outer_fill by mask": written(lambda t, x: t.outer_fill([(0, mask(ALL))], x)),
    "outer_fill by indices": written(lambda t, x: t.outer_fill([(0, indices([0, 1]))], x)),
    "index_fill": written(lambda t, x: t.index_fill(0, indices([0, 1]), x)),
}


REFUSED = None
# (number, the int an integer class takes it as, the float a floating class
# takes it as); REFUSED: TypeError. An int outside an integer class's range
# is refused as well.
NUMBERS = [
    # Refused by the integer classes, once truncated to 2 by all but the
    # operators.
    (2.5, REFUSED, 2.5),
    (np.float32(2.5), REFUSED, 2.5),
    (np.float64(3), REFUSED, 3.0),
    (np.float16(-1.5), REFUSED, -1.5),
    (np.longdouble(0.5), REFUSED, 0.5),
    (np.array(2.5), REFUSED, 2.5),
    (np.array(0.5, dtype=np.float32), REFUSED, 0.5),
    (Fraction(5, 2), REFUSED, 2.5),
    (Fraction(4), REFUSED, 4.0),
    (Decimal("2.5"), REFUSED, 2.5),
    (OnlyInt(), REFUSED, REFUSED),
    (OnlyFloat(), REFUSED, 2.5),
    (np.float64(np.nan), REFUSED, float("nan")),
    (float("inf"), REFUSED, float("inf")),
    # Complex numbers, refused by every class (a floating one dropped the
    # imaginary part with a ComplexWarning).
    (np.complex128(1 + 2j), REFUSED, REFUSED),
    (np.complex64(3), REFUSED, REFUSED),
    (np.array(2 + 0j), REFUSED, REFUSED),
    (1 + 2j, REFUSED, REFUSED),
    # An array with axes is no number.
    (np.array([2]), REFUSED, REFUSED),
    (np.array([2.5]), REFUSED, REFUSED),
    # Taken by every class.
    (7, 7, 7.0),
    (True, 1, 1.0),
    (False, 0, 0.0),
    (np.int64(-7), -7, -7.0),
    (np.uint8(3), 3, 3.0),
    (np.int16(-4), -4, -4.0),
    (np.bool_(True), 1, 1.0),
    (np.array(4), 4, 4.0),
    (np.array(5, dtype=np.uint16), 5, 5.0),
    (np.array(True), 1, 1.0),
    (np.array(7, dtype=object), 7, 7.0),
    (OnlyIndex(), 3, 3.0),
    # At the ends of the ranges.
    (-1, -1, -1.0),
    (2**31 - 1, 2**31 - 1, float(2**31 - 1)),
    (2**31, 2**31, float(2**31)),
    (-2**31, -2**31, float(-2**31)),
    (-2**31 - 1, -2**31 - 1, float(-2**31 - 1)),
    (2**32, 2**32, float(2**32)),
    (2**63, 2**63, float(2**63)),
    (np.uint64(2**63), 2**63, float(2**63)),
    (np.int64(-2**63), -2**63, float(-2**63)),
    (2**64 - 1, 2**64 - 1, float(2**64 - 1)),
    (2**64, 2**64, float(2**64)),
    (1e300, REFUSED, 1e300),  # inf in float32, as the operators compute
    (2**1100, 2**1100, REFUSED),  # beyond every double
]


def expected(name, as_integer, as_floating):
    """What the table says a class makes of the number: TypeError, or a
    2-element tensor's array of it."""
    dtype = DTYPES[name]
    value = as_integer if np.issubdtype(dtype, np.integer) else as_floating
    if value is REFUSED:
        return "TypeError"
    if isinstance(value, int):
        info = np.iinfo(dtype)
        if not info.min <= value <= info.max:
            return "TypeError"
    with np.errstate(over="ignore"):
        return np.full(2, value, dtype).tobytes(), ()


def outcome(compute):
    """The exception's type, or the tensor's elements bit for bit and the
    warnings it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            t = compute()
        except Exception as e:  # noqa: BLE001 - the type is the outcome
            return type(e).__name__
    return np.asarray(t).tobytes(), tuple(w.category.__name__ for w in caught)


@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("number,as_integer,as_floating", NUMBERS,
                         ids=[repr(row[0]) for row in NUMBERS])
@pytest.mark.parametrize("entry", ENTRIES)
def test_a_number_enters_as_the_operators_take_it(entry, name, number, as_integer, as_floating):
    want = expected(name, as_integer, as_floating)
    # Zeros plus the number: exactly the value the operator computes with.
    assert outcome(lambda: new(name) + number) == want, "the operator"
    assert outcome(lambda: ENTRIES[entry](name, number)) == want
