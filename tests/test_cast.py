import math

import numpy as np
import pytest

from quillmoth import _qm_cpu as qm

KEYS = {
    "f32": (np.float32, "ndarray_to_tensor_32", "Float32Tensor"),
    "f64": (np.float64, "ndarray_to_tensor_64", "Float64Tensor"),
    "i32": (np.int32, "ndarray_to_tensor_i32", "Int32Tensor"),
    "i64": (np.int64, "ndarray_to_tensor_i64", "Int64Tensor"),
    "u32": (np.uint32, "ndarray_to_tensor_u32", "Uint32Tensor"),
    "u64": (np.uint64, "ndarray_to_tensor_u64", "Uint64Tensor"),
}
# Pairs whose rule numpy's astype shares: exact widening, rounding to nearest
# (ties to even, overflow to infinity) and integer wrap-around.
NUMPY_RULE = [
    "f32_f64", "i32_f64", "i64_f64", "i32_f32", "i64_f32", "f64_f32",
    "i32_i64", "u32_i64", "u64_i64", "i64_i32", "u32_i32", "u64_i32",
    "u32_u64", "i32_u64", "i64_u64", "u64_u32", "i32_u32", "i64_u32",
]
# Floating point to integer: numpy leaves NaN, infinities and out-of-range
# values undefined; here they all give the target's minimum.
TRUNCATING = ["f64_i64", "f32_i64", "f64_i32", "f32_i32"]


def tensor(key, values):
    dtype, fn, _ = KEYS[key]
    return getattr(qm, fn)(np.asarray(values, dtype=dtype))


def source_values(key):
    dtype = KEYS[key][0]
    rng = np.random.default_rng(7)
    if np.issubdtype(dtype, np.integer):
        info = np.iinfo(dtype)
        edges = [info.min, info.min + 1, -1 if info.min else 1, 0, 1, info.max - 1, info.max,
                 2**24 + 1, 2**31 - 1, 2**53 + 1, 2**31, 2**32 - 1, 2**32 + 5, 2**63 - 1]
        edges = [v for v in edges if info.min <= v <= info.max]
        return np.concatenate([np.array(edges, dtype=dtype),
                               rng.integers(info.min, info.max, 200, dtype=dtype, endpoint=True)])
    edges = [0.0, -0.0, 1.5, -2.5, 5e-324, -1e-310, 1e-40, 3.4028235e38, 3.4028236e38, 1e300,
             -1e300, 16777217.0, 0.1, math.inf, -math.inf, math.nan]
    with np.errstate(over="ignore"):
        return np.concatenate([np.array(edges).astype(dtype),
                               (rng.standard_normal(200) * 10.0 ** rng.integers(-30, 30, 200))
                               .astype(dtype)])


def to_integer_or_minimum(x, dtype):
    info = np.iinfo(dtype)
    if not math.isfinite(x):
        return info.min
    t = math.trunc(float(x))
    return t if info.min <= t <= info.max else info.min


@pytest.mark.parametrize("pair", NUMPY_RULE)
def test_cast_matches_numpy_astype(pair):
    src_key, dst_key = pair.split("_")
    values = source_values(src_key)
    values = values[: len(values) // 4 * 4]
    result = getattr(qm, "cast_" + pair)(tensor(src_key, values.reshape(4, -1)))
    assert type(result).__name__ == KEYS[dst_key][2]
    with np.errstate(over="ignore"):
        expected = values.astype(KEYS[dst_key][0]).reshape(4, -1)
    got = np.asarray(result)
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)
    if np.issubdtype(got.dtype, np.floating):
        np.testing.assert_array_equal(np.signbit(got), np.signbit(expected))


@pytest.mark.parametrize("pair", TRUNCATING)
def test_float_to_integer_truncates_and_sends_the_rest_to_the_minimum(pair):
    src_key, dst_key = pair.split("_")
    src_dtype, dst_dtype = KEYS[src_key][0], KEYS[dst_key][0]
    edges = [2.9, -2.9, 0.0, -0.0, 0.99, -0.99, 3e9, -3e9, math.nan, math.inf, -math.inf,
             2147483647.0, 2147483647.9, -2147483648.0, -2147483648.9, -2147483649.0,
             2147483648.0, 1e19, -1e19, 9.2e18, 2.0**63, -(2.0**63), math.nextafter(2.0**63, 0),
             math.nextafter(-(2.0**63), -math.inf), 5e-324, 3.4e38]
    values = np.concatenate([np.array(edges).astype(src_dtype), source_values(src_key)])
    got = np.asarray(getattr(qm, "cast_" + pair)(tensor(src_key, values)))
    expected = np.array([to_integer_or_minimum(x, dst_dtype) for x in values], dtype=dst_dtype)
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize(
    "pair, value, expected",
    [
        ("f64_i32", 2.9, 2), ("f64_i32", -2.9, -2), ("f64_i32", math.nan, -(2**31)),
        ("f32_i64", 1e19, -(2**63)), ("i32_f32", 2**31 - 1, 2.0**31),
        ("f32_i32", 2.0**31, -(2**31)), ("i64_f64", 2**53 + 1, 2.0**53),
        ("f64_f32", 1e300, math.inf), ("f64_f32", -1e300, -math.inf),
        ("i64_i32", 2**31, -(2**31)), ("u32_i32", 2**32 - 1, -1), ("i32_u32", -1, 2**32 - 1),
        ("i32_u64", -1, 2**64 - 1), ("u64_i64", 2**64 - 1, -1), ("i64_i32", 2**32 + 5, 5),
    ],
)
def test_named_cases(pair, value, expected):
    src_key = pair.split("_")[0]
    assert getattr(qm, "cast_" + pair)(tensor(src_key, [value]))._get_element(0) == expected


@pytest.mark.parametrize("pair", NUMPY_RULE + TRUNCATING)
@pytest.mark.parametrize("extents", [(), (3, 0), (0,)])
def test_degenerate_shapes(pair, extents):
    src_key = pair.split("_")[0]
    source = tensor(src_key, np.ones(extents))
    result = getattr(qm, "cast_" + pair)(source)
    assert result.shape == source.shape and result.is_contiguous()
    np.testing.assert_array_equal(np.asarray(result), np.ones(extents))


def test_result_shares_nothing_with_the_source():
    source = tensor("f64", [[1.0, 2.0], [3.0, 4.0]])
    result = qm.cast_f64_f32(source)
    np.asarray(result)[0, 0] = 9.0
    np.asarray(source)[1, 1] = 8.0
    np.testing.assert_array_equal(np.asarray(source), [[1.0, 2.0], [3.0, 8.0]])
    np.testing.assert_array_equal(np.asarray(result), [[9.0, 2.0], [3.0, 4.0]])


@pytest.mark.parametrize("pair", ["f64_i32", "i64_u32", "f32_f64"])
def test_non_contiguous_source_is_read_by_index(pair):
    src_key, dst_key = pair.split("_")
    values = np.arange(24).reshape(2, 3, 4) - 10
    source = tensor(src_key, values)
    view = source.transpose([2, 0, 1])
    result = getattr(qm, "cast_" + pair)(view)
    assert result.is_contiguous() and result.shape == (4, 2, 3)
    np.testing.assert_array_equal(np.asarray(result),
                                  values.transpose(2, 0, 1).astype(KEYS[dst_key][0]))


def test_cast_arguments_must_be_the_source_class():
    with pytest.raises(TypeError):
        qm.cast_f32_f64(tensor("f64", [1.0]))
    with pytest.raises(TypeError):
        qm.cast_f32_f64(tensor("i32", [1]))
    for bad in (np.ones(2, dtype=np.float32), None, 1.0):
        with pytest.raises(TypeError):
            qm.cast_f32_f64(bad)
    with pytest.raises(TypeError):
        qm.cast_f32_f64(t=tensor("f32", [1.0]))
    with pytest.raises(TypeError):
        qm.cast_f32_f64()


def test_missing_pairs_do_not_exist():
    for name in ["cast_f32_f32", "cast_f64_u32", "cast_u64_f64", "cast_bool_i32", "cast_pcf32_pcf32i"]:
        assert not hasattr(qm, name)
    assert len([n for n in dir(qm) if n.startswith("cast_")]) == 28


@pytest.mark.parametrize("src, dst", [(32, 64), (64, 32)])
def test_point_cloud_cast_keeps_each_inner_shape(src, dst):
    src_cls = getattr(qm, f"PointCloud{src}Tensor")
    inner = {32: ("ndarray_to_tensor_32", np.float32), 64: ("ndarray_to_tensor_64", np.float64)}
    rng = np.random.default_rng(3)
    clouds = [rng.standard_normal(shape) for shape in [(5, 3), (2, 3), (), (0, 3)]]
    t = src_cls(qm.Shape([2, 2]))
    for k, cloud in enumerate(clouds):
        t._set_element([k // 2, k % 2], getattr(qm, inner[src][0])(cloud))
    result = getattr(qm, f"cast_pcloud{src}_pcloud{dst}")(t)
    assert type(result).__name__ == f"PointCloud{dst}Tensor" and result.shape == (2, 2)
    for k, cloud in enumerate(clouds):
        got = result._get_element([k // 2, k % 2])
        assert got.is_contiguous() and got.shape == cloud.shape
        expected = cloud.astype(inner[src][1]).astype(inner[dst][1])
        np.testing.assert_array_equal(np.asarray(got), expected)


PCF_KEYS = {"pcf32": ("_f32_f32", np.float32), "pcf64": ("_f64_f64", np.float64),
            "pcf32i": ("_i32_i32", np.int32), "pcf64i": ("_i64_i64", np.int64)}


def pcf_tensor(key, pcfs_rows, extents):
    suffix, dtype = PCF_KEYS[key]
    tensor_name = "Pcf" + key[3:] + "Tensor"
    t = getattr(qm, tensor_name)(qm.Shape(extents))
    for k, rows in enumerate(pcfs_rows):
        index = list(np.unravel_index(k, extents))
        t._set_element([int(i) for i in index], getattr(qm, "Pcf" + suffix)(np.array(rows, dtype=dtype)))
    return t


@pytest.mark.parametrize(
    "src, dst, rows, expected",
    [
        ("pcf32", "pcf64", [[0, 1.5], [0.1, -2.25], [3, 0]], None),
        # times that become equal after rounding stay separate points
        ("pcf64", "pcf32", [[0, 1e300], [1, 0.1], [1 + 2.0**-40, -1e-50]], None),
        ("pcf32i", "pcf64i", [[0, -(2**31)], [5, 2**31 - 1], [7, 0]], None),
        # values wrap; times stay within int32 (see below)
        ("pcf64i", "pcf32i", [[0, 2**40 + 7], [5, -1], [2**31 - 1, 2**31]],
         [[0, 7], [5, -1], [2**31 - 1, -(2**31)]]),
    ],
)
def test_pcf_cast_converts_every_point(src, dst, rows, expected):
    t = pcf_tensor(src, [rows, [[0, 2]]], (2,))
    result = getattr(qm, f"cast_{src}_{dst}")(t)
    assert type(result).__name__ == "Pcf" + dst[3:] + "Tensor"
    assert result.shape == (2,) and result.is_contiguous()
    if expected is None:
        with np.errstate(over="ignore"):
            expected = np.array(rows, dtype=PCF_KEYS[src][1]).astype(PCF_KEYS[dst][1])
    np.testing.assert_array_equal(np.asarray(result._get_element(0)), expected)
    np.testing.assert_array_equal(np.asarray(result._get_element(1)), [[0, 2]])


@pytest.mark.parametrize(
    "pcfs, bad",
    [
        # a wrapped time would come before the one preceding it
        ([[[0, 1], [5, 2], [2**32, 3], [2**32 + 7, 4]]], 2**32),
        ([[[0, 1], [2**31, 2]]], 2**31),
        # the first offending time in row-major order is named
        ([[[0, 1]], [[0, 1], [2**40, 0]], [[0, 0], [2**50, 0]]], 2**40),
    ],
)
def test_pcf_cast_to_int32_refuses_times_that_do_not_fit(pcfs, bad):
    t = pcf_tensor("pcf64i", pcfs, (len(pcfs),))
    with pytest.raises(ValueError, match=f"^Pcf time {bad} does not fit in int32$"):
        qm.cast_pcf64i_pcf32i(t)


@pytest.mark.parametrize("src, dst", [("pcf32", "pcf64"), ("pcf64i", "pcf32i")])
@pytest.mark.parametrize("extents", [(), (3, 0)])
def test_pcf_cast_degenerate_shapes(src, dst, extents):
    t = getattr(qm, "Pcf" + src[3:] + "Tensor")(qm.Shape(list(extents)))
    result = getattr(qm, f"cast_{src}_{dst}")(t)
    assert result.shape == extents
    if extents == ():
        np.testing.assert_array_equal(np.asarray(result._get_element([])), [[0, 0]])
