"""Elementwise tensor arithmetic and comparisons, checked against numpy and
against plain Python arithmetic."""

import ctypes
import ctypes.util
import math
import warnings

import numpy as np
import pytest

from quillmoth import _qm_cpu as qm

# class name -> (numpy dtype, converter from a numpy array)
NUMBER_CLASSES = {
    "BoolTensor": (np.bool_, qm.ndarray_to_bool_tensor),
    "Float64Tensor": (np.float64, qm.ndarray_to_tensor_64),
    "Float32Tensor": (np.float32, qm.ndarray_to_tensor_32),
    "Int32Tensor": (np.int32, qm.ndarray_to_tensor_i32),
    "Int64Tensor": (np.int64, qm.ndarray_to_tensor_i64),
    "Uint32Tensor": (np.uint32, qm.ndarray_to_tensor_u32),
    "Uint64Tensor": (np.uint64, qm.ndarray_to_tensor_u64),
}
INTEGER_CLASSES = ["Int32Tensor", "Int64Tensor", "Uint32Tensor", "Uint64Tensor"]
FLOAT_CLASSES = ["Float64Tensor", "Float32Tensor"]
OPS = ["eq", "ne", "lt", "le", "gt", "ge", "add", "sub", "mul", "truediv"]
BROADCAST_SHAPES = [
    ((3, 1), (1, 4)),
    ((2, 3), (3,)),
    ((), (2, 2)),
    ((2, 2), ()),
    ((), ()),
    ((0, 3), (1, 3)),
    ((0,), (1,)),
    ((2, 1, 3), (4, 1)),
    ((5,), (5,)),
]


def tensor(name, array):
    dtype, convert = NUMBER_CLASSES[name]
    return convert(np.asarray(array, dtype=dtype))


def values(t):
    return np.asarray(t)


def sample(name, shape, rng, nonzero=False):
    dtype = NUMBER_CLASSES[name][0]
    if dtype == np.bool_:
        return rng.integers(0, 2, size=shape).astype(bool)
    if np.issubdtype(dtype, np.floating):
        a = rng.standard_normal(size=shape).astype(dtype)
        a.ravel()[:1] = 0.0  # zero and repeated values meet the comparisons
        return a
    info = np.iinfo(dtype)
    a = rng.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True)
    a.ravel()[:2] = [info.max, info.min][: a.size] if a.size else a.ravel()[:0]
    if nonzero:
        a[a == 0] = 1
    return a


def truncated_quotient(x, y, dtype):
    """Integer division truncating toward zero, wrapped to the type."""
    q = abs(int(x)) // abs(int(y))
    if (int(x) < 0) != (int(y) < 0):
        q = -q
    return np.array(q % 2 ** (8 * np.dtype(dtype).itemsize)).astype(np.uint64).astype(dtype)


def numpy_oracle(name, op, a, b):
    if op in ("eq", "ne", "lt", "le", "gt", "ge"):
        return getattr(np, {"eq": "equal", "ne": "not_equal", "lt": "less", "le": "less_equal",
                            "gt": "greater", "ge": "greater_equal"}[op])(a, b)
    shape = np.broadcast_shapes(a.shape, b.shape)
    a, b = np.broadcast_to(a, shape), np.broadcast_to(b, shape)
    if a.dtype == np.bool_:
        return {"add": np.logical_or, "sub": np.logical_xor, "mul": np.logical_and,
                "truediv": lambda x, y: x.copy()}[op](a, b)
    if op == "truediv" and np.issubdtype(a.dtype, np.integer):
        out = np.empty(shape, a.dtype)
        for idx in np.ndindex(shape):
            out[idx] = truncated_quotient(a[idx], b[idx], a.dtype)
        return out
    with np.errstate(all="ignore"):
        return {"add": np.add, "sub": np.subtract, "mul": np.multiply, "truediv": np.divide}[op](a, b)


@pytest.mark.parametrize("name", NUMBER_CLASSES)
@pytest.mark.parametrize("op", OPS)
@pytest.mark.parametrize("shapes", BROADCAST_SHAPES, ids=str)
def test_binary_operations_against_numpy(name, op, shapes):
    rng = np.random.default_rng(7)
    a = sample(name, shapes[0], rng)
    b = sample(name, shapes[1], rng, nonzero=op == "truediv")
    result = getattr(tensor(name, a), f"__{op}__")(tensor(name, b))
    expected = numpy_oracle(name, op, a, b)
    expected_class = "BoolTensor" if op in OPS[:6] else name
    assert type(result).__name__ == expected_class
    assert result.shape == qm.Shape(list(expected.shape))
    assert result.is_contiguous() and result.offset == 0
    np.testing.assert_array_equal(values(result), expected)


@pytest.mark.parametrize("name", NUMBER_CLASSES)
@pytest.mark.parametrize("op", OPS)
@pytest.mark.parametrize("shapes, text", [
    (((2, 3), (2,)), "(2, 3) and (2)"),
    (((2,), (2, 3)), "(2) and (2, 3)"),
    (((0,), (2,)), "(0) and (2)"),
])
def test_incompatible_shapes_name_the_operands_in_order(name, op, shapes, text):
    a, b = (tensor(name, np.zeros(s)) for s in shapes)
    with pytest.raises(ValueError, match=r"^Shapes are not broadcast-compatible: " + re_escape(text) + "$"):
        getattr(a, f"__{op}__")(b)


def re_escape(text):
    import re

    return re.escape(text)


@pytest.mark.parametrize("name", FLOAT_CLASSES)
def test_float_comparisons_nan_and_signed_zero(name):
    a = tensor(name, [np.nan, -0.0, 1.0, np.inf])
    b = tensor(name, [np.nan, 0.0, np.nan, np.inf])
    np.testing.assert_array_equal(values(a == b), [False, True, False, True])
    np.testing.assert_array_equal(values(a != b), [True, False, True, False])
    for op in ("lt", "le", "gt", "ge"):
        np.testing.assert_array_equal(values(getattr(a, f"__{op}__")(b))[[0, 2]], [False, False])
    np.testing.assert_array_equal(values(a == a), [False, True, True, True])


def test_float32_arithmetic_is_single_precision():
    a = tensor("Float32Tensor", [16777216.0])
    np.testing.assert_array_equal(values(a + tensor("Float32Tensor", [1.0])), [16777216.0])
    np.testing.assert_array_equal(values(a + 1.0), [16777216.0])
    assert values(tensor("Float64Tensor", [16777216.0]) + 1.0)[0] == 16777217.0
    assert values(tensor("Float32Tensor", [0.0]) + 0.1)[0] == np.float32(0.1)
    assert values(0.1 + tensor("Float32Tensor", [0.0]))[0] == np.float32(0.1)


# ---------------------------------------------------------------------------
# Number operands, reflected forms, negation


def scalar_oracle(name, op, a, s):
    dtype = a.dtype
    if op in ("radd", "rsub", "rmul", "rtruediv"):
        left = np.broadcast_to(np.array(s, dtype=dtype), a.shape)
        return numpy_oracle(name, {"radd": "add", "rsub": "sub", "rmul": "mul", "rtruediv": "truediv"}[op], left, a)
    return numpy_oracle(name, op, a, np.array(s, dtype=dtype))


NUMBERS = {
    "BoolTensor": [True, False],
    "Float64Tensor": [2.5, -0.0],
    "Float32Tensor": [0.1, -3.0],
    "Int32Tensor": [-7, 2**31 - 1],
    "Int64Tensor": [3, -(2**63)],
    "Uint32Tensor": [2**32 - 1, 5],
    "Uint64Tensor": [2**64 - 1, 3],
}


@pytest.mark.parametrize("name", NUMBER_CLASSES)
@pytest.mark.parametrize("op", ["add", "sub", "mul", "truediv", "radd", "rsub", "rmul", "rtruediv"])
@pytest.mark.parametrize("shape", [(), (0, 2), (3, 4)], ids=str)
def test_number_operands_against_numpy(name, op, shape):
    rng = np.random.default_rng(11)
    a = sample(name, shape, rng, nonzero=op == "rtruediv")
    for s in NUMBERS[name]:
        t = tensor(name, a)
        result = getattr(t, f"__{op}__")(s)
        assert type(result).__name__ == name
        np.testing.assert_array_equal(values(result), scalar_oracle(name, op, a, s))
        np.testing.assert_array_equal(values(t), a)  # the operand is left alone
        if op in ("add", "sub", "mul", "truediv"):
            before = id(t)
            view = np.asarray(t)  # shares the tensor's storage
            t = getattr(t, f"__i{op}__")(s)
            assert id(t) == before
            np.testing.assert_array_equal(view, scalar_oracle(name, op, a, s))


@pytest.mark.parametrize("name, data, expected", [
    ("BoolTensor", [True, False], [True, False]),
    ("Float64Tensor", [0.0, -np.inf, np.nan], [-0.0, np.inf, np.nan]),
    ("Float32Tensor", [1.5, 0.0], [-1.5, -0.0]),
    ("Int32Tensor", [-(2**31), 5], [-(2**31), -5]),
    ("Int64Tensor", [-(2**63), 1], [-(2**63), -1]),
    ("Uint32Tensor", [0, 1, 2**32 - 1], [0, 2**32 - 1, 1]),
    ("Uint64Tensor", [0, 1], [0, 2**64 - 1]),
])
def test_negation(name, data, expected):
    t = tensor(name, data)
    r = -t
    got = values(r)
    np.testing.assert_array_equal(got, np.array(expected, dtype=got.dtype))
    exp = np.array(expected, dtype=float)
    assert np.array_equal(np.signbit(got.astype(float))[~np.isnan(exp)], np.signbit(exp)[~np.isnan(exp)])
    np.testing.assert_array_equal(values(t), np.array(data, dtype=got.dtype))


def test_bool_arithmetic_table():
    t = tensor("BoolTensor", [True, False])
    rows = {
        "__add__": [True, True], "__sub__": [False, True], "__mul__": [True, False],
        "__truediv__": [True, False], "__pow__": [True, False],
        "__radd__": [True, True], "__rsub__": [False, True], "__rmul__": [True, False],
        "__rtruediv__": [True, True],
    }
    for method, expected in rows.items():
        np.testing.assert_array_equal(values(getattr(t, method)(True)), expected, err_msg=method)
    np.testing.assert_array_equal(values(t ** False), [True, True])
    np.testing.assert_array_equal(values(t.__rtruediv__(False)), [False, False])
    np.testing.assert_array_equal(values(t / False), [True, False])


# ---------------------------------------------------------------------------
# In place


ALL_CLASSES = list(NUMBER_CLASSES) + ["Pcf32Tensor", "Pcf64Tensor", "Pcf32iTensor", "Pcf64iTensor",
                                      "PointCloud32Tensor", "PointCloud64Tensor"]
NUMBER_OF = {"Pcf32Tensor": 1.5, "Pcf64Tensor": 1.5, "Pcf32iTensor": 2, "Pcf64iTensor": 2,
             "PointCloud32Tensor": 1.5, "PointCloud64Tensor": 1.5}


def nonzero_number(name):
    return {"BoolTensor": True, "Float64Tensor": 2.0, "Float32Tensor": 2.0}.get(name, NUMBER_OF.get(name, 2))


@pytest.mark.parametrize("name", ALL_CLASSES)
@pytest.mark.parametrize("method", ["__iadd__", "__isub__", "__imul__", "__itruediv__"])
def test_in_place_operators_return_the_same_object(name, method):
    cls = getattr(qm, name)
    number = nonzero_number(name)
    t = cls(qm.Shape([2, 3]))
    operand = cls(qm.Shape([3]))
    operand += number  # integer classes refuse a zero divisor
    before = id(t)
    for other in (operand, number):
        assert id(getattr(t, method)(other)) == before


@pytest.mark.parametrize("name", ALL_CLASSES)
def test_failed_in_place_call_changes_nothing(name):
    cls = getattr(qm, name)
    t = cls(qm.Shape([1, 3]))
    t += NUMBER_OF.get(name, True if name == "BoolTensor" else 1)
    before = [t._get_element([0, j]) for j in range(3)]
    for other, text in [
        (cls(qm.Shape([2, 3])), "Cannot broadcast in-place: output shape (2, 3) differs from LHS shape (1, 3)"),
        (cls(qm.Shape([1, 1, 3])), "Cannot broadcast in-place: output shape (1, 1, 3) differs from LHS shape (1, 3)"),
        (cls(qm.Shape([4])), "Shapes are not broadcast-compatible: (1, 3) and (4)"),
    ]:
        with pytest.raises(ValueError, match="^" + re_escape(text) + "$"):
            t += other
    after = [t._get_element([0, j]) for j in range(3)]
    if name.startswith("Pcf"):
        assert [np.asarray(p).tolist() for p in before] == [np.asarray(p).tolist() for p in after]
    elif name.startswith("PointCloud"):
        assert [values(p).tolist() for p in before] == [values(p).tolist() for p in after]
    else:
        assert before == after


@pytest.mark.parametrize("name", NUMBER_CLASSES)
@pytest.mark.parametrize("op", ["add", "sub", "mul", "truediv"])
def test_in_place_tensor_operand_against_numpy(name, op):
    rng = np.random.default_rng(3)
    for lshape, rshape in [((2, 3), (3,)), ((2, 3), (2, 1)), ((3,), ()), ((), ()), ((0, 3), (1, 3))]:
        a = sample(name, lshape, rng)
        b = sample(name, rshape, rng, nonzero=op == "truediv")
        t = tensor(name, a)
        view = np.asarray(t)
        t.__getattribute__(f"__i{op}__")(tensor(name, b))
        np.testing.assert_array_equal(view, numpy_oracle(name, op, a, b))


@pytest.mark.parametrize("name", NUMBER_CLASSES)
def test_self_operand_in_place(name):
    a = sample(name, (4,), np.random.default_rng(5), nonzero=True)
    for op in ("add", "sub", "mul", "truediv"):
        t = tensor(name, a)
        getattr(t, f"__i{op}__")(t)
        np.testing.assert_array_equal(values(t), numpy_oracle(name, op, a, a))


# ---------------------------------------------------------------------------
# Integer division by zero


def zeros_and_ones(name, zero_at):
    a = np.ones(3, dtype=NUMBER_CLASSES[name][0])
    a[zero_at] = 0
    return tensor(name, a)


@pytest.mark.parametrize("name", INTEGER_CLASSES)
@pytest.mark.parametrize("path", ["t/u", "t/=u", "t/0", "t/=0", "s/t", "t/u broadcast", "t/=u late zero"])
def test_integer_division_by_zero(name, path):
    t = tensor(name, [4, 6, 8])
    before = values(t).copy()
    with pytest.raises(ZeroDivisionError, match="^integer division by zero$"):
        if path == "t/u":
            t / zeros_and_ones(name, 1)
        elif path == "t/=u":
            t /= zeros_and_ones(name, 0)
        elif path == "t/0":
            t / 0
        elif path == "t/=0":
            t /= 0
        elif path == "s/t":
            zeros_and_ones(name, 2).__rtruediv__(5)
        elif path == "t/u broadcast":
            t / tensor(name, 0)
        else:
            # every divisor is checked before the first element is written
            t /= zeros_and_ones(name, 2)
    np.testing.assert_array_equal(values(t), before)


@pytest.mark.parametrize("name", INTEGER_CLASSES)
def test_empty_integer_division_raises_nothing(name):
    empty = tensor(name, np.zeros((0, 2)))
    assert (empty / 0).shape == (0, 2)
    assert empty.__rtruediv__(0).shape == (0, 2)
    empty /= 0
    empty /= tensor(name, [0, 0])


@pytest.mark.parametrize("name", ["Int32Tensor", "Int64Tensor"])
def test_most_negative_divided_by_minus_one_wraps(name):
    low = np.iinfo(NUMBER_CLASSES[name][0]).min
    t = tensor(name, [low, 7, -7])
    np.testing.assert_array_equal(values(t / -1), [low, -7, 7])
    np.testing.assert_array_equal(values(t / tensor(name, [-1, -2, 2])), [low, -3, -3])


@pytest.mark.parametrize("name, number", [("Pcf32iTensor", 0), ("Pcf64iTensor", 0)])
def test_integer_pcf_division_by_zero(name, number):
    cls = getattr(qm, name)
    pcf = type(cls(qm.Shape([]))._get_element([]))
    t = cls(qm.Shape([2]))
    t += 6
    # a divisor that is zero only on [1, 2)
    divisor = cls(qm.Shape([2]), pcf(np.array([[0, 3], [1, 0], [2, 3]])))
    snapshot = [np.asarray(t._get_element([i])).tolist() for i in range(2)]
    for call in (lambda: t / divisor, lambda: t.__itruediv__(divisor), lambda: t / 0,
                 lambda: t.__itruediv__(0), lambda: cls(qm.Shape([3])).__rtruediv__(1)):
        with pytest.raises(ZeroDivisionError, match="^integer division by zero$"):
            call()
        assert [np.asarray(t._get_element([i])).tolist() for i in range(2)] == snapshot
    assert np.asarray((t / cls(qm.Shape([2]), pcf(np.array([[0, 4]])))) ._get_element([0])).tolist() == [[0, 1]]
    # one zero divisor among results computed on the pool
    many = cls(qm.Shape([300]), pcf(np.array([[0, 2]])))
    many._set_element([123], divisor._get_element([0]))
    with pytest.raises(ZeroDivisionError, match="^integer division by zero$"):
        cls(qm.Shape([300])) / many


# ---------------------------------------------------------------------------
# Powers


def pow_warnings(fn):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = fn()
    return result, [w for w in caught if issubclass(w.category, RuntimeWarning)]


MESSAGE = "invalid or infinite value encountered in pow"


@pytest.mark.parametrize("name, data, exponent, warns", [
    ("Float32Tensor", [10.0, 1.0], 39.0, True),
    ("Float64Tensor", [4.0, -1.0], 0.5, True),
    ("Float64Tensor", [0.0, 2.0], -1.0, True),
    ("Float64Tensor", [np.inf, 2.0], 1.0, True),
    ("Float64Tensor", [np.inf, np.nan], 0.0, False),
    ("Float32Tensor", [1e30], 2.0, True),
    ("Float64Tensor", [2.0, 3.0], 2.0, False),
    ("Int32Tensor", [0, 2], -1, False),
    ("Int64Tensor", [2, 3], 100, False),
    ("Uint32Tensor", [2, 3], 40, False),
    ("BoolTensor", [True, False], False, False),
])
def test_pow_warns_once_on_non_finite_results(name, data, exponent, warns):
    t = tensor(name, data)
    result, caught = pow_warnings(lambda: t ** exponent)
    assert [str(w.message) for w in caught] == ([MESSAGE] if warns else [])
    np.testing.assert_array_equal(values(t), np.array(data, dtype=values(t).dtype))
    _, caught = pow_warnings(lambda: t.__ipow__(exponent))
    assert caught == []
    np.testing.assert_array_equal(values(t), values(result))


def test_pow_under_warnings_as_errors_raises():
    t = tensor("Float64Tensor", [-1.0])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match=MESSAGE):
            t ** 0.5
        p = qm.Pcf64Tensor(qm.Shape([1]))
        with pytest.raises(RuntimeWarning, match=MESSAGE):
            p ** -1.0
        qm.Pcf32iTensor(qm.Shape([1])) ** -1  # integer powers never warn


def test_float32_power_is_libm_powf():
    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    libm.powf.restype = ctypes.c_float
    libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]
    rng = np.random.default_rng(2)
    base = np.abs(rng.standard_normal(50).astype(np.float32)) * 10
    for exponent in (0.5, 2.0000002, -1.3, 3.0):
        got = values(tensor("Float32Tensor", base) ** exponent)
        e = np.float32(exponent)
        expected = np.array([libm.powf(float(b), float(e)) for b in base], dtype=np.float32)
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("name", INTEGER_CLASSES)
def test_integer_power_truncates_through_double(name):
    signed = name.startswith("Int")
    data = [-3, -1, 0, 1, 2, 7] if signed else [0, 1, 2, 7, 12]
    exponents = [-1, 0, 2, 3, 5] if signed else [0, 2, 3, 5]
    for s in exponents:
        got = values(tensor(name, data) ** s).tolist()
        expected = []
        for x in data:
            try:
                expected.append(math.trunc(math.pow(x, s)))
            except ValueError:  # 0 ** -1 is infinite: the type's minimum
                expected.append(int(np.iinfo(NUMBER_CLASSES[name][0]).min))
        assert got == expected, s
    if name == "Int64Tensor":
        assert values(tensor(name, [2**53 + 1]) ** 1).tolist() == [2**53]


# ---------------------------------------------------------------------------
# Conversions of the number operand


def test_number_conversions():
    assert values(tensor("Float64Tensor", [1.0]) + 2).tolist() == [3.0]
    assert values(2 + tensor("Float64Tensor", [1.0])).tolist() == [3.0]
    i32 = tensor("Int32Tensor", [1])
    u32 = tensor("Uint32Tensor", [1])
    f64 = tensor("Float64Tensor", [1.0])
    for bad in (lambda: i32 + 2.5, lambda: i32 + 2**31, lambda: u32 + -1, lambda: f64 == None,  # noqa: E711
                lambda: f64 >= 0.5, lambda: 2.5 + i32, lambda: -1 + u32, lambda: f64 + tensor("Float32Tensor", [1.0]),
                lambda: f64 + "x", lambda: qm.Pcf32iTensor(qm.Shape([1])) + 2.5):
        with pytest.raises(TypeError):
            bad()
    assert values(tensor("BoolTensor", [True, False]) + None).tolist() == [True, False]
    assert values(tensor("BoolTensor", [False]) + 1).tolist() == [True]


@pytest.mark.parametrize("name", ALL_CLASSES)
def test_tensor_classes_are_unhashable(name):
    with pytest.raises(TypeError):
        hash(getattr(qm, name)(qm.Shape([1])))


# ---------------------------------------------------------------------------
# Pcf tensors

PCF_CLASSES = {
    "Pcf32Tensor": (qm.Pcf_f32_f32, np.float32),
    "Pcf64Tensor": (qm.Pcf_f64_f64, np.float64),
    "Pcf32iTensor": (qm.Pcf_i32_i32, np.int32),
    "Pcf64iTensor": (qm.Pcf_i64_i64, np.int64),
}


def random_pcf(pcf_class, dtype, rng, nonzero=False):
    n = int(rng.integers(1, 6))
    times = np.concatenate([[0], np.sort(rng.choice(np.arange(1, 20), n - 1, replace=False))])
    vals = rng.integers(-5, 6, size=n)
    if nonzero:
        vals[vals == 0] = 3
    return pcf_class(np.stack([times, vals], axis=1).astype(dtype))


def pcf_tensor(name, shape, rng, nonzero=False):
    pcf_class, dtype = PCF_CLASSES[name]
    t = getattr(qm, name)(qm.Shape(list(shape)))
    for idx in np.ndindex(*shape):
        t._set_element(list(idx), random_pcf(pcf_class, dtype, rng, nonzero))
    return t


def points(p):
    return np.asarray(p).tolist()


def check_combination(result, f, g, op, dtype):
    """result equals op(f, g) at every breakpoint of either, and merges equal neighbours."""
    times = np.union1d(np.asarray(f)[:, 0], np.asarray(g)[:, 0]).astype(dtype)
    fv, gv = f(times), g(times)
    with np.errstate(all="ignore"):
        if op == "truediv" and np.issubdtype(dtype, np.integer):
            expected = np.array([truncated_quotient(x, y, dtype) for x, y in zip(fv, gv)], dtype=dtype)
        else:
            expected = {"add": np.add, "sub": np.subtract, "mul": np.multiply, "truediv": np.divide}[op](fv, gv)
    np.testing.assert_array_equal(result(times), expected)
    v = np.asarray(result)[:, 1]
    assert not np.any(v[1:] == v[:-1])


@pytest.mark.parametrize("name", PCF_CLASSES)
@pytest.mark.parametrize("op", ["add", "sub", "mul", "truediv"])
@pytest.mark.parametrize("rows, cols", [(2, 3), (30, 10)])  # 300 results are computed on the pool
def test_pcf_tensor_arithmetic_against_evaluation(name, op, rows, cols):
    rng = np.random.default_rng(17)
    dtype = PCF_CLASSES[name][1]
    a = pcf_tensor(name, (rows, 1), rng)
    b = pcf_tensor(name, (cols,), rng, nonzero=True)
    result = getattr(a, f"__{op}__")(b)
    assert result.shape == (rows, cols)
    for i in range(rows):
        for j in range(cols):
            check_combination(result._get_element([i, j]), a._get_element([i, 0]), b._get_element([j]), op, dtype)
    # operands of one shape, the right one a transposed view past an offset
    c = pcf_tensor(name, (rows, cols), rng)
    d = pcf_tensor(name, (cols + 1, rows), rng, nonzero=True)[[qm.slice_range(1, None, None)]].transpose()
    result = getattr(c, f"__{op}__")(d)
    for i in range(rows):
        for j in range(cols):
            check_combination(result._get_element([i, j]), c._get_element([i, j]), d._get_element([i, j]), op, dtype)
    # in place, the right operand broadcast along the rows
    snapshot = [[c._get_element([i, j]) for j in range(cols)] for i in range(rows)]
    getattr(c, f"__i{op}__")(b)
    for i in range(rows):
        for j in range(cols):
            check_combination(c._get_element([i, j]), snapshot[i][j], b._get_element([j]), op, dtype)


@pytest.mark.parametrize("name", PCF_CLASSES)
def test_pcf_tensor_with_one_pcf_and_numbers(name):
    rng = np.random.default_rng(23)
    pcf_class, dtype = PCF_CLASSES[name]
    t = pcf_tensor(name, (3,), rng, nonzero=True)
    p = random_pcf(pcf_class, dtype, rng)
    originals = [t._get_element([i]) for i in range(3)]
    for method, oracle in [("__add__", lambda e: e + p), ("__sub__", lambda e: e - p),
                           ("__radd__", lambda e: p + e), ("__rsub__", lambda e: p - e)]:
        r = getattr(t, method)(p)
        assert [points(r._get_element([i])) for i in range(3)] == [points(oracle(e)) for e in originals]
    s = 2 if np.issubdtype(dtype, np.integer) else 2.5
    for method in ("__add__", "__sub__", "__mul__", "__truediv__", "__radd__", "__rsub__", "__rmul__",
                   "__rtruediv__", "__pow__"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            r = getattr(t, method)(s)
        # a number keeps every time and never merges points
        for i, e in enumerate(originals):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                expected = getattr(e, method)(s)
            np.testing.assert_array_equal(np.asarray(r._get_element([i])), np.asarray(expected), err_msg=method)
    assert [points(t._get_element([i])) for i in range(3)] == [points(e) for e in originals]
    neg = -t
    assert [points(neg._get_element([i])) for i in range(3)] == [points(-e) for e in originals]


def test_pcf_fixtures():
    f = qm.Pcf_f32_f32(np.array([[0, 2], [1, -3]], dtype=np.float32))
    t = qm.Pcf32Tensor(qm.Shape([]), f)
    assert points((t * 2.0)._get_element([])) == [[0, 4], [1, -6]]
    assert points(t.__rtruediv__(6.0)._get_element([])) == [[0, 3], [1, -2]]
    assert points((t ** 2.0)._get_element([])) == [[0, 4], [1, 9]]
    assert points((-t)._get_element([])) == [[0, -2], [1, 3]]
    assert points((t - t)._get_element([])) == [[0, 0]]
    assert (t == t)._get_element([]) is True
    # scalar kernels keep every point, Pcf operands merge equal neighbours
    u = qm.Pcf32Tensor(qm.Shape([1]), qm.Pcf_f32_f32(np.array([[0, 0], [1, 1e-8]], dtype=np.float32)))
    assert points((u + 1.0)._get_element([0])) == [[0, 1], [1, 1]]
    assert points((u + qm.Pcf_f32_f32(np.array([[0, 1]], dtype=np.float32)))._get_element([0])) == [[0, 1]]
    # the breakpoint at infinity ends the walk
    w = qm.Pcf64Tensor(qm.Shape([1]), qm.Pcf_f64_f64(np.array([[0, 1.0]])))
    assert points((w + qm.Pcf_f64_f64(np.array([[0, 0], [np.inf, 5]])))._get_element([0])) == [[0, 1]]
    # 65536 * 65536 wraps to 0
    i = qm.Pcf32iTensor(qm.Shape([1]), qm.Pcf_i32_i32(np.array([[0, 65536]], dtype=np.int32)))
    assert points((i * i)._get_element([0])) == [[0, 0]]
    assert points((i ** 2)._get_element([0])) == [[0, 0]]
    i *= i
    assert points(i._get_element([0])) == [[0, 0]]
    big = qm.Pcf32iTensor(qm.Shape([1]), qm.Pcf_i32_i32(np.array([[0, 2**31 - 1]], dtype=np.int32)))
    assert points((big + 1)._get_element([0])) == [[0, -(2**31)]]


def test_pcf_equality_is_the_exact_point_list():
    one = qm.Pcf_f64_f64(np.array([[0, 1.0]]))
    split = qm.Pcf_f64_f64(np.array([[0, 1.0], [1, 1.0]]))
    nan = qm.Pcf_f64_f64(np.array([[0, np.nan]]))
    neg_zero = qm.Pcf_f64_f64(np.array([[0, -0.0]]))
    zero = qm.Pcf_f64_f64(np.array([[0, 0.0]]))
    a = qm.Pcf64Tensor(qm.Shape([4]))
    b = qm.Pcf64Tensor(qm.Shape([4]))
    for k, (x, y) in enumerate([(one, split), (one, one), (nan, nan), (neg_zero, zero)]):
        a._set_element([k], x)
        b._set_element([k], y)
    np.testing.assert_array_equal(values(a == b), [False, True, False, True])
    np.testing.assert_array_equal(values(a != b), [True, False, True, False])
    with pytest.raises(ValueError, match="not broadcast-compatible"):
        a == qm.Pcf64Tensor(qm.Shape([3]))


def test_pcf_tensor_aliasing_in_place():
    rng = np.random.default_rng(29)
    a = pcf_tensor("Pcf64Tensor", (3,), rng)
    doubled = [e + e for e in (a._get_element([i]) for i in range(3))]
    a += a
    assert [points(a._get_element([i])) for i in range(3)] == [points(e) for e in doubled]
    a -= a
    assert [points(a._get_element([i])) for i in range(3)] == [[[0, 0]]] * 3


# ---------------------------------------------------------------------------
# Point clouds


def cloud(name, array):
    return tensor("Float32Tensor" if name == "PointCloud32Tensor" else "Float64Tensor", array)


@pytest.mark.parametrize("name", ["PointCloud32Tensor", "PointCloud64Tensor"])
def test_point_cloud_in_place_number_writes_each_storage_once(name):
    fill = cloud(name, [[0.0, 1.0], [2.0, 3.0]])
    t = getattr(qm, name)(qm.Shape([3]), fill)  # every slot shares the fill's storage
    handle = t._get_element([1])
    t += 1.0
    np.testing.assert_array_equal(values(fill), [[1, 2], [3, 4]])
    np.testing.assert_array_equal(values(handle), [[1, 2], [3, 4]])
    t *= 2.0
    t -= cloud(name, [1.0, 1.0])
    np.testing.assert_array_equal(values(t._get_element([2])), [[1, 3], [5, 7]])
    # a tensor operand replaces the slots: the fill keeps its values
    t += getattr(qm, name)(qm.Shape([3]), cloud(name, [10.0, 10.0]))
    np.testing.assert_array_equal(values(fill), [[1, 3], [5, 7]])
    np.testing.assert_array_equal(values(t._get_element([0])), [[11, 13], [15, 17]])
    t._get_element([0])._set_element([0, 0], -1.0)
    assert t._get_element([1])._get_element([0, 0]) == 11.0  # the slots no longer share


@pytest.mark.parametrize("name", ["PointCloud32Tensor", "PointCloud64Tensor"])
def test_point_cloud_forward_and_reflected_operators_leave_sources_alone(name):
    fill = cloud(name, [[1.0, -2.0], [0.0, 4.0]])
    x = getattr(qm, name)(qm.Shape([2]), fill)
    t = cloud(name, [1.0, 2.0])
    base = values(fill).copy()
    cases = {
        "__add__": (1.0, base + 1), "__sub__": (1.0, base - 1), "__mul__": (2.0, base * 2),
        "__truediv__": (2.0, base / 2), "__radd__": (1.0, 1 + base), "__rsub__": (1.0, 1 - base),
        "__rmul__": (2.0, 2 * base), "__rtruediv__": (2.0, None),
    }
    for method, (s, expected) in cases.items():
        r = getattr(x, method)(s)
        if expected is not None:
            np.testing.assert_array_equal(values(r._get_element([1])), expected)
        r._get_element([0])._set_element([0, 0], 99.0)
        np.testing.assert_array_equal(values(fill), base)
    for method, expected in [("__add__", base + [1, 2]), ("__sub__", base - [1, 2]),
                             ("__radd__", [1, 2] + base), ("__rsub__", [1, 2] - base)]:
        r = getattr(x, method)(t)
        np.testing.assert_array_equal(values(r._get_element([0])), expected)
        np.testing.assert_array_equal(values(fill), base)
    np.testing.assert_array_equal(values((-x)._get_element([0])), -base)
    y = x + x
    np.testing.assert_array_equal(values(y._get_element([1])), base + base)
    np.testing.assert_array_equal(values(x == y), [False, False])
    np.testing.assert_array_equal(values(x == x), [True, True])
    np.testing.assert_array_equal(values(fill), base)


@pytest.mark.parametrize("name", ["PointCloud32Tensor", "PointCloud64Tensor"])
def test_point_cloud_inner_shapes(name):
    cls = getattr(qm, name)
    x = cls(qm.Shape([2]), cloud(name, np.zeros((5, 3))))
    t = cloud(name, np.ones((2, 5, 3)))
    assert x.__radd__(t)._get_element([0]).shape == (2, 5, 3)
    with pytest.raises(ValueError, match=re_escape("output shape (2, 5, 3) differs from LHS shape (5, 3)")):
        x + t
    with pytest.raises(ValueError, match=re_escape("output shape (2, 5, 3) differs from LHS shape (5, 3)")):
        x += t
    # an in-place failure at the second cloud leaves the first updated
    y = cls(qm.Shape([2]))
    y._set_element([0], cloud(name, np.zeros((4, 3))))
    y._set_element([1], cloud(name, np.zeros((4, 2))))
    with pytest.raises(ValueError, match=re_escape("Shapes are not broadcast-compatible: (4, 2) and (3)")):
        y += cloud(name, [1.0, 1.0, 1.0])
    np.testing.assert_array_equal(values(y._get_element([0])), np.ones((4, 3)))
    with pytest.raises(ValueError):
        y + cloud(name, [1.0, 1.0, 1.0])
    np.testing.assert_array_equal(values(y._get_element([0])), np.ones((4, 3)))
    # inner equality compares shapes; arithmetic broadcasts them
    a = cls(qm.Shape([1]), cloud(name, np.zeros((4, 2))))
    b = cls(qm.Shape([1]), cloud(name, np.zeros(2)))
    assert (a == b)._get_element([0]) is False and (a != b)._get_element([0]) is True
    assert (a + b)._get_element([0]).shape == (4, 2)
    a += cls(qm.Shape([1]), cloud(name, np.zeros((1, 2))))
    c = cls(qm.Shape([1]), cloud(name, np.zeros((1, 2))))
    c += cls(qm.Shape([1]), cloud(name, np.zeros((5, 2))))
    assert c._get_element([0]).shape == (5, 2)
    with pytest.raises(ValueError, match=re_escape("(4, 2) and (3, 2)")):
        a + cls(qm.Shape([1]), cloud(name, np.zeros((3, 2))))
    with pytest.raises(TypeError):
        a ** 2.0
    with pytest.raises(TypeError):
        a < a


# ---------------------------------------------------------------------------
# Views


def test_in_place_aliasing_follows_a_row_major_loop():
    x = tensor("Int64Tensor", [1, 2, 3, 4])
    left = x[[qm.slice_range(1, None, None)]]
    left += x[[qm.slice_range(0, 3, None)]]
    expected = [1, 2, 3, 4]
    for i in range(3):  # the right operand is read as the walk goes
        expected[1 + i] += expected[i]
    assert values(x).tolist() == expected == [1, 3, 6, 10]
    # a left view reaching one element three times updates it three times
    one = tensor("Int64Tensor", [10])
    repeated = one.broadcast_to([3])
    repeated += tensor("Int64Tensor", [1, 2, 3])
    assert values(one).tolist() == [16]
    repeated += 1
    assert values(one).tolist() == [19]
    # a copying operator reads it once per position and leaves it alone
    assert values(repeated + 1).tolist() == [20, 20, 20]
    assert values(one).tolist() == [19]


@pytest.mark.parametrize("name", NUMBER_CLASSES)
def test_views_as_operands_and_targets(name):
    rng = np.random.default_rng(31)
    a = sample(name, (3, 4), rng)
    b = sample(name, (4, 3), rng, nonzero=True)
    t, u = tensor(name, a), tensor(name, b)
    transposed = u.transpose()
    for op in OPS:
        np.testing.assert_array_equal(values(getattr(t, f"__{op}__")(transposed)),
                                      numpy_oracle(name, op, a, b.T), err_msg=op)
    row = t[[qm.slice_index(1)]]  # a view taken before the in-place call
    before = id(t)
    t += transposed
    assert id(t) == before
    np.testing.assert_array_equal(values(row.copy()), numpy_oracle(name, "add", a, b.T)[1])
    # only the elements inside a view change
    c = tensor(name, a)
    corner = c[[qm.slice_range(0, 2, None), qm.slice_range(None, None, 2)]]
    corner *= tensor(name, np.zeros((), dtype=a.dtype))
    expected = a.copy()
    expected[0:2, ::2] = numpy_oracle(name, "mul", a[0:2, ::2], np.zeros((), dtype=a.dtype))
    np.testing.assert_array_equal(values(c), expected)
