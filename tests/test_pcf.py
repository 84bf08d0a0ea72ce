"""Pcf classes: construction from numpy, buffer, evaluation, arithmetic."""

import warnings

import numpy as np
import pytest

from quillmoth import _qm_cpu as qm

TYPES = [("_f32_f32", np.float32), ("_f64_f64", np.float64), ("_i32_i32", np.int32), ("_i64_i64", np.int64)]
FLOAT_TYPES = TYPES[:2]
INT_TYPES = TYPES[2:]


def ids(types):
    return [s for s, _ in types]


def pcf_class(suffix):
    return getattr(qm, "Pcf" + suffix)


def make(suffix, dtype, rows):
    return pcf_class(suffix)(np.array(rows, dtype=dtype).reshape(-1, 2))


def points(f):
    return np.asarray(f)


def evaluate(pts, t):
    """Value of the Pcf with these points at the times t (numpy oracle)."""
    idx = np.searchsorted(pts[:, 0], t, side="right") - 1
    return pts[idx, 1]


def random_rows(rng, dtype, n):
    times = np.sort(rng.integers(0, 20, size=n - 1))
    times = np.concatenate([[0], times])
    values = rng.integers(-3, 4, size=n)
    return np.stack([times, values], axis=1).astype(dtype)


# ---------------------------------------------------------------- construction


@pytest.mark.parametrize("suffix,dtype", TYPES, ids=ids(TYPES))
def test_default_and_simple_construction(suffix, dtype):
    f = pcf_class(suffix)()
    assert f.size() == 1
    np.testing.assert_array_equal(points(f), [[0, 0]])
    assert f.get_time_type() == "Tt" and f.get_value_type() == "Tv"
    g = make(suffix, dtype, [[0, 1], [1, 2], [1, 5], [3, 0]])
    np.testing.assert_array_equal(points(g), [[0, 1], [1, 2], [1, 5], [3, 0]])


@pytest.mark.parametrize("suffix,dtype", TYPES, ids=ids(TYPES))
@pytest.mark.parametrize("shape", [(0, 2), (0,), (5, 0), (0, 3, 7)])
def test_empty_arrays_give_zero_function(suffix, dtype, shape):
    f = pcf_class(suffix)(np.zeros(shape, dtype=dtype))
    np.testing.assert_array_equal(points(f), [[0, 0]])


def test_empty_list_gives_zero_function():
    np.testing.assert_array_equal(points(qm.Pcf_f64_f64([])), [[0, 0]])


TWO_DIMS = "Input array should have two dimensions (time + value)."
ORDER = "Breakpoints must be given in non-decreasing time order."


@pytest.mark.parametrize("suffix,dtype", TYPES, ids=ids(TYPES))
@pytest.mark.parametrize(
    "array,exc,message",
    [
        (np.array([0, 1]), RuntimeError, TWO_DIMS),
        (np.array(3), RuntimeError, TWO_DIMS),
        (np.zeros((3, 2, 1)), RuntimeError, TWO_DIMS),
        (np.zeros((3, 3)), RuntimeError, "Input array should be Nx2 (supplied shape is (3, 3))."),
        (np.zeros((2, 4)), RuntimeError, "Input array should be Nx2 (supplied shape is (2, 4))."),
        (np.array([[0, 1], [2, 1], [1, 1]]), ValueError, ORDER),
        # the order check runs before the first-time check
        (np.array([[1, 0], [0, 1]]), ValueError, ORDER),
        (np.array([[2, 5]]), ValueError, "The first breakpoint must have time t=0 (got t=2.000000)."),
        (np.array([[-1, 0], [0, 1]]), ValueError, "The first breakpoint must have time t=0 (got t=-1.000000)."),
    ],
)
def test_construction_errors(suffix, dtype, array, exc, message):
    with pytest.raises(exc) as info:
        pcf_class(suffix)(array.astype(dtype))
    assert str(info.value) == message


@pytest.mark.parametrize("suffix,dtype", FLOAT_TYPES, ids=ids(FLOAT_TYPES))
@pytest.mark.parametrize(
    "rows,message",
    [
        ([[1e-7, 0]], "The first breakpoint must have time t=0 (got t=0.000000)."),
        ([[np.nan, 0], [1, 1]], "The first breakpoint must have time t=0 (got t=nan)."),
        ([[0, 0], [np.nan, 1]], ORDER),
        ([[0, 0], [1, 1], [np.nan, 1]], ORDER),
    ],
)
def test_construction_nan_and_tiny_times(suffix, dtype, rows, message):
    with pytest.raises(ValueError) as info:
        pcf_class(suffix)(np.array(rows, dtype=dtype))
    assert str(info.value) == message


def test_huge_array_fails_cleanly():
    with pytest.raises(MemoryError):
        qm.Pcf_f64_f64(np.broadcast_to(np.zeros(2), (2**40, 2)))


def test_negative_zero_first_time_is_accepted():
    assert qm.Pcf_f64_f64(np.array([[-0.0, 1.0]])).size() == 1


@pytest.mark.parametrize("suffix,dtype", TYPES, ids=ids(TYPES))
def test_any_memory_layout_reads_the_same(suffix, dtype):
    rows = np.array([[0, 1], [1, 2], [3, 4], [6, 5]], dtype=dtype)
    want = points(pcf_class(suffix)(rows))
    big = np.zeros((8, 5), dtype=dtype)
    big[::2, 1:4:2] = rows
    reversed_rows = np.ascontiguousarray(rows[::-1])[::-1]
    packed = np.zeros(4, dtype=[("pad", "u1"), ("row", dtype, (2,))])  # unaligned, odd strides
    packed["row"] = rows
    for layout in (np.asfortranarray(rows), np.ascontiguousarray(rows.T).T, big[::2, 1:4:2], reversed_rows, packed["row"]):
        np.testing.assert_array_equal(points(pcf_class(suffix)(layout)), want)
    # a broadcast (zero-stride) array: every row (0, 7)
    np.testing.assert_array_equal(points(pcf_class(suffix)(np.broadcast_to(np.array([0, 7], dtype=dtype), (3, 2)))), [[0, 7]] * 3)


def test_conversions_on_construction():
    np.testing.assert_array_equal(points(qm.Pcf_f32_f32([[0, 1.5], [2, 3]])), [[0, 1.5], [2, 3]])
    assert points(qm.Pcf_f32_f32(np.array([[0, 0.1]]))).dtype == np.float32
    np.testing.assert_array_equal(points(qm.Pcf_i64_i64(np.array([[0.0, 2.9], [1.5, -2.9]]))), [[0, 2], [1, -2]])
    with pytest.raises(TypeError):
        qm.Pcf_f64_f64("not an array")
    ro = np.array([[0.0, 1.0], [1.0, 2.0]])
    ro.flags.writeable = False
    np.testing.assert_array_equal(points(qm.Pcf_f64_f64(ro)), ro)


@pytest.mark.parametrize("suffix,dtype", TYPES, ids=ids(TYPES))
def test_buffer_is_read_only_view(suffix, dtype):
    f = make(suffix, dtype, [[0, 1], [2, 3]])
    a = np.asarray(f)
    assert a.dtype == dtype and a.shape == (2, 2) and not a.flags.writeable
    with pytest.raises(ValueError):
        a[0, 1] = 5
    m = memoryview(f)
    assert m.readonly and m.format == np.dtype(dtype).char.replace("l", "q") and m.strides == (2 * m.itemsize, m.itemsize)
    copy = np.array(f)
    copy[0, 1] = 9
    assert f(0) == 1
    del f
    np.testing.assert_array_equal(a, [[0, 1], [2, 3]])  # the view keeps the Pcf alive


def test_buffer_format_codes():
    assert [memoryview(pcf_class(s)()).format for s, _ in TYPES] == ["f", "d", "i", "q"]


def test_no_new_attributes():
    with pytest.raises(AttributeError):
        qm.Pcf_f64_f64().colour = 1


def test_debug_print_writes_to_process_stdout(capfd):
    assert qm.Pcf_f32_f32().debug_print() is None
    make("_f32_f32", np.float32, [[0, 1], [0.5, 0.1]]).debug_print()
    make("_i32_i32", np.int32, [[0, -2], [4, 7]]).debug_print()
    make("_f64_f64", np.float64, [[0, 1 / 3], [2.5e8, -3]]).debug_print()
    assert capfd.readouterr().out == ("f(0) = 0\nf(0) = 1, f(0.5) = 0.1\nf(0) = -2, f(4) = 7\n"
                                      "f(0) = 0.333333, f(2.5e+08) = -3\n")


def test_copy_is_independent():
    f = make("_f64_f64", np.float64, [[0, 1], [2, 3]])
    g = f.copy()
    assert g is not f and type(g) is type(f)
    np.testing.assert_array_equal(points(g), points(f))


# ------------------------------------------------------------------ evaluation


def test_scalar_evaluation():
    f = make("_f64_f64", np.float64, [[0, 1], [2, 3], [2, 5], [4, 7]])
    cases = [(1.999, 1.0), (2, 5.0), (3, 5.0), (4, 7.0), (1e300, 7.0), (np.inf, 7.0), (np.nan, 7.0), (-0.0, 1.0)]
    for t, want in cases:
        assert f(t) == want
    for bad in (-1, -1e-50):
        with pytest.raises(ValueError, match="Cannot evaluate PCF before time 0."):
            f(bad)
    # rounds to -0.0 in single precision
    assert make("_f32_f32", np.float32, [[0, 4], [1, 5]])(-1e-50) == 4.0
    g = make("_i32_i32", np.int32, [[0, -2], [4, 7]])
    assert g(3) == -2 and type(g(3)) is int and g(4) == 7 and g(True) == -2
    with pytest.raises(ValueError):
        g(-1)
    # a float is no int: the array overload converts it (truncating)
    assert g(4.5).shape == () and g(4.5) == 7


@pytest.mark.parametrize("suffix,dtype", TYPES, ids=ids(TYPES))
def test_array_evaluation_against_oracle(suffix, dtype):
    rng = np.random.default_rng(1)
    rows = random_rows(rng, dtype, 12)
    f = pcf_class(suffix)(rows)
    times = rng.integers(0, 25, size=(3, 4, 5)).astype(dtype)
    want = evaluate(rows, times)
    for layout in (times, np.asfortranarray(times), times.transpose(2, 0, 1), times[:, ::2, ::-1]):
        got = f(layout)
        assert got.dtype == dtype and got.shape == layout.shape and got.flags.c_contiguous
        np.testing.assert_array_equal(got, evaluate(rows, layout))
    np.testing.assert_array_equal(f(times), want)
    got = f(np.array([3, 0, 1], dtype=dtype))
    np.testing.assert_array_equal(make(suffix, dtype, [[0, 10], [1, 20], [2, 30]])(np.array([3, 0, 1], dtype=dtype)), [30, 10, 20])
    assert got.shape == (3,)


@pytest.mark.parametrize("suffix,dtype", TYPES, ids=ids(TYPES))
def test_array_evaluation_shapes_and_errors(suffix, dtype):
    f = make(suffix, dtype, [[0, 1], [2, 3]])
    for shape in [(0,), (2, 0)]:
        out = f(np.zeros(shape, dtype=dtype))
        assert out.shape == shape and out.dtype == dtype
    # (a 0-d integer array has __index__, so the number overload takes it)
    zero_d = f(np.array(2, dtype=dtype))
    assert np.shape(zero_d) == () and zero_d == 3
    times = np.arange(200, dtype=dtype) % 5
    times[150] = -1
    with pytest.raises(ValueError, match="Cannot evaluate PCF before time 0."):
        f(times)
    # read-only arrays are only read
    ro = np.array([0, 1, 2, 3], dtype=dtype)
    ro.flags.writeable = False
    np.testing.assert_array_equal(f(ro), [1, 1, 3, 3])
    np.testing.assert_array_equal(f([0, 3]), [1, 3])


def test_array_evaluation_conversions_and_nan():
    np.testing.assert_array_equal(make("_i32_i32", np.int32, [[0, 0], [1, 1], [2, 2]])(np.array([1.9, 2.5])), [1, 2])
    f = make("_f64_f64", np.float64, [[0, 1], [2, 3], [5, 9]])
    got = f(np.array([np.nan, 1.0, np.nan, 6.0, 0.0, np.nan]))
    np.testing.assert_array_equal(got, [9, 1, 9, 9, 1, 9])
    np.testing.assert_array_equal(f(np.array([3.0, 6.0], dtype=np.float32)), [3, 9])


# ------------------------------------------------------------------ arithmetic

WIDTH = {np.int32: 32, np.int64: 64}


def wrap(values, dtype):
    w = WIDTH[dtype]
    return np.array([((int(v) + 2 ** (w - 1)) % 2 ** w) - 2 ** (w - 1) for v in values], dtype=dtype)


def oracle_op(name, a, b, dtype):
    if np.issubdtype(dtype, np.floating):
        with np.errstate(all="ignore"):
            return {"add": a + b, "sub": a - b, "mul": a * b, "div": a / b}[name]
    pa, pb = [int(x) for x in a], [int(x) for x in b]
    if name == "div":
        out = []
        for x, y in zip(pa, pb):
            q = abs(x) // abs(y)
            out.append(q if (x < 0) == (y < 0) else -q)
    else:
        out = [{"add": x + y, "sub": x - y, "mul": x * y}[name] for x, y in zip(pa, pb)]
    return wrap(out, dtype)


METHODS = {"add": "__add__", "sub": "__sub__", "mul": "__mul__", "div": "__truediv__"}


def check_pcf_result(result, rows_f, rows_g, name, dtype):
    r = points(result)
    assert r[0, 0] == 0 and np.all(np.diff(r[:, 0]) >= 0)
    union = np.union1d(rows_f[:, 0], rows_g[:, 0])
    assert set(r[:, 0]) <= set(union)
    want = oracle_op(name, evaluate(rows_f, union), evaluate(rows_g, union), dtype)
    np.testing.assert_array_equal(evaluate(r, union), want)
    vals = r[:, 1]
    same = vals[1:] == vals[:-1]
    assert not np.any(same), "neighbouring equal values must be joined"


@pytest.mark.parametrize("suffix,dtype", TYPES, ids=ids(TYPES))
@pytest.mark.parametrize("name", ["add", "sub", "mul", "div"])
def test_pcf_arithmetic_against_oracle(suffix, dtype, name):
    rng = np.random.default_rng(7)
    for _ in range(20):
        rows_f = random_rows(rng, dtype, int(rng.integers(1, 9)))
        rows_g = random_rows(rng, dtype, int(rng.integers(1, 9)))
        if name == "div" and np.issubdtype(dtype, np.integer):
            rows_g[:, 1] = np.where(rows_g[:, 1] == 0, 1, rows_g[:, 1])
        f, g = pcf_class(suffix)(rows_f), pcf_class(suffix)(rows_g)
        result = getattr(f, METHODS[name])(g)
        if np.issubdtype(dtype, np.floating) and name == "div":
            # 0/0 gives NaN pieces, which are never joined: compare values only
            union = np.union1d(rows_f[:, 0], rows_g[:, 0])
            with np.errstate(all="ignore"):
                want = evaluate(rows_f, union) / evaluate(rows_g, union)
            np.testing.assert_array_equal(evaluate(points(result), union), want)
        else:
            check_pcf_result(result, rows_f, rows_g, name, dtype)
        np.testing.assert_array_equal(points(f), rows_f)  # operands unchanged


@pytest.mark.parametrize("suffix,dtype", INT_TYPES, ids=ids(INT_TYPES))
def test_integer_wrap_and_truncation(suffix, dtype):
    info = np.iinfo(dtype)
    lo, hi = int(info.min), int(info.max)
    f = make(suffix, dtype, [[0, hi], [1, lo], [2, 7], [3, -7]])
    np.testing.assert_array_equal(points(f + 1)[:, 1], [lo, lo + 1, 8, -6])
    np.testing.assert_array_equal(points(f - 1)[:, 1], [hi - 1, hi, 6, -8])
    np.testing.assert_array_equal(points(f * 2)[:, 1], [-2, 0, 14, -14])
    np.testing.assert_array_equal(points(-f)[:, 1], [lo + 1, lo, -7, 7])
    np.testing.assert_array_equal(points(f / 2)[:, 1], [hi // 2, lo // 2, 3, -3])
    np.testing.assert_array_equal(points(f / -1)[:, 1], [-hi, lo, -7, 7])
    np.testing.assert_array_equal(points(100 / make(suffix, dtype, [[0, 7], [1, -7]]))[:, 1], [14, -14])
    minus_one = make(suffix, dtype, [[0, -1]])
    np.testing.assert_array_equal(points(make(suffix, dtype, [[0, lo]]) / minus_one), [[0, lo]])
    np.testing.assert_array_equal(points(make(suffix, dtype, [[0, hi]]) + make(suffix, dtype, [[0, 1]])), [[0, lo]])


@pytest.mark.parametrize("suffix,dtype", INT_TYPES, ids=ids(INT_TYPES))
def test_integer_division_by_zero(suffix, dtype):
    hi = int(np.iinfo(dtype).max)
    f = make(suffix, dtype, [[0, 4], [2, 6]])
    cases = [
        lambda: f / 0,
        lambda: 3 / make(suffix, dtype, [[0, 1], [2, 0]]),
        lambda: f / make(suffix, dtype, [[0, 1], [5, 0]]),
        # a zero value on a zero-length piece is visited too
        lambda: f / make(suffix, dtype, [[0, 1], [3, 0], [3, 2]]),
    ]
    for case in cases:
        with pytest.raises(ZeroDivisionError, match="^integer division by zero$"):
            case()
    # a divisor breakpoint at the end time is never visited
    np.testing.assert_array_equal(points(f / make(suffix, dtype, [[0, 2], [hi, 0]])), [[0, 2], [2, 3]])


def test_number_arithmetic_examples():
    f = make("_f32_f32", np.float32, [[0, 1], [2, 3]])
    expect = {
        "f + 1": (f + 1, [2, 4]), "1 + f": (1 + f, [2, 4]), "f - 1": (f - 1, [0, 2]), "10 - f": (10 - f, [9, 7]),
        "f * 0": (f * 0, [0, 0]), "-f": (-f, [-1, -3]), "f / 2": (f / 2, [0.5, 1.5]),
        "2 / f": (2 / f, [2, np.float32(2) / np.float32(3)]), "f + True": (f + True, [2, 4]),
    }
    for text, (result, values) in expect.items():
        r = points(result)
        np.testing.assert_array_equal(r[:, 0], [0, 2], err_msg=text)
        np.testing.assert_array_equal(r[:, 1], np.array(values, dtype=np.float32), err_msg=text)
    g = f
    g += 1
    assert g is not f and f(0) == 1


@pytest.mark.parametrize(
    "left,right",
    [
        (qm.Pcf_i32_i32(), 1.5),
        (qm.Pcf_i64_i64(), 0.5),
        (qm.Pcf_i32_i32(), 2**31),
        (qm.Pcf_f32_f32(), qm.Pcf_f64_f64()),
        (qm.Pcf_f64_f64(), "x"),
        (qm.Pcf_f64_f64(), None),
    ],
)
def test_foreign_operands_raise_type_error(left, right):
    for op in ("__add__", "__sub__", "__mul__", "__truediv__"):
        with pytest.raises(TypeError):
            getattr(left, op)(right)
    with pytest.raises(TypeError):
        left + right


def test_no_reflected_or_ternary_power():
    f = qm.Pcf_f64_f64()
    with pytest.raises(TypeError):
        2 ** f
    with pytest.raises(TypeError):
        pow(f, 2, 3)


def test_pow_floating_and_warning():
    f = make("_f64_f64", np.float64, [[0, -1], [1, 4]])
    with pytest.warns(RuntimeWarning, match="invalid or infinite value encountered in pcf pow") as record:
        r = f ** 0.5
    assert len(record) == 1
    assert np.isnan(points(r)[0, 1]) and points(r)[1, 1] == 2
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        np.testing.assert_array_equal(points(f ** 2)[:, 1], [1, 16])
    z = make("_f32_f32", np.float32, [[0, 0], [1, 3]])
    with pytest.warns(RuntimeWarning):
        assert points(z ** -1)[0, 1] == np.inf
    # the exponent rounds to 2 in single precision: an exact square
    big = make("_f32_f32", np.float32, [[0, 1.1]])
    assert points(big ** 2.0000001)[0, 1] == np.float32(1.1) * np.float32(1.1)
    np.testing.assert_array_equal(points(big ** 3)[:, 1], [np.float32(1.1) ** np.float32(3)])


def test_pow_warning_turned_into_error_raises():
    f = make("_f64_f64", np.float64, [[0, -1], [1, 4]])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="pcf pow"):
            f ** 0.5


@pytest.mark.parametrize("suffix,dtype", INT_TYPES, ids=ids(INT_TYPES))
def test_pow_integer(suffix, dtype):
    f = make(suffix, dtype, [[0, 7], [3, -7], [4, 2]])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        np.testing.assert_array_equal(points(f ** 2)[:, 1], [49, 49, 4])
        np.testing.assert_array_equal(points(f ** -1)[:, 1], [0, 0, 0])
        np.testing.assert_array_equal(points(f ** 0)[:, 1], [1, 1, 1])
        np.testing.assert_array_equal(points(f ** 3)[:, 1], [343, -343, 8])
    lo = int(np.iinfo(dtype).min)
    # 0 ** -1 is infinite in double: the minimum of the type
    assert points(make(suffix, dtype, [[0, 0]]) ** -1)[0, 1] == lo
    with pytest.raises(TypeError):
        f ** 0.5


def test_pow_i64_goes_through_double():
    v = 2**53 + 1
    f = make("_i64_i64", np.int64, [[0, v]])
    assert points(f ** 1)[0, 1] == 2**53
    assert points(f * 1)[0, 1] == v
    assert points(f ** 2)[0, 1] == wrap([v * v], np.int64)[0]
