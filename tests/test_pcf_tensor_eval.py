"""Evaluation of Pcf tensors (__call__), checked against numpy's searchsorted."""

import os

import numpy as np
import pytest
from pcf_tensors import all_workers  # noqa: F401 (a fixture)
from pcf_tensors import assert_other_threads_run, numeric_tensor, pcf_tensor, random_points, tensor_values

from quillmoth import _qm_cpu as qm

# class key, element class suffix, dtype, numeric tensor class of times
CLASSES = [
    ("Pcf32", "_f32_f32", np.float32, "Float32Tensor"),
    ("Pcf64", "_f64_f64", np.float64, "Float64Tensor"),
    ("Pcf32i", "_i32_i32", np.int32, "Int32Tensor"),
    ("Pcf64i", "_i64_i64", np.int64, "Int64Tensor"),
]
IDS = [c[0] for c in CLASSES]


def oracle(point_arrays, shape, times):
    """result[i, m] = value of Pcf i at times[m], by searchsorted per Pcf."""
    times = np.asarray(times)
    out = [pts[np.searchsorted(pts[:, 0], times, side="right") - 1, 1] for pts in point_arrays]
    return np.array(out, dtype=point_arrays[0].dtype).reshape(tuple(shape) + times.shape)


@pytest.fixture(params=CLASSES, ids=IDS)
def cls(request):
    return request.param


@pytest.fixture
def sample(cls):
    key, suffix, dtype, _ = cls
    rng = np.random.default_rng(7)
    shape = (3, 2)
    pts = [random_points(rng, dtype, m) for m in (1, 4, 9, 2, 30, 5)]
    return pcf_tensor(key, suffix, pts, shape), pts, shape


@pytest.mark.parametrize("times_shape", [(), (7,), (2, 3, 2)])
def test_three_forms_match_numpy(cls, sample, times_shape, settings_guard):
    _, _, dtype, times_class = cls
    tensor, pts, shape = sample
    rng = np.random.default_rng(3)
    times = rng.integers(0, 35, size=times_shape).astype(dtype)
    # the repeated breakpoint times and time 0 are among the queries
    times.flat[0] = 0
    expected = oracle(pts, shape, times)

    for threshold in (0, 10**18):
        qm.set_parallel_eval_threshold(threshold)
        got = tensor(times)
        assert got.dtype == dtype and got.shape == expected.shape
        np.testing.assert_array_equal(got, expected)

        got_tensor = tensor(numeric_tensor(times_class, times))
        assert type(got_tensor).__name__ == times_class
        assert got_tensor.shape == qm.Shape(list(expected.shape))
        np.testing.assert_array_equal(tensor_values(got_tensor).reshape(expected.shape), expected)

        one = tensor(times.flat[-1].item())
        assert one.dtype == dtype and one.shape == shape
        np.testing.assert_array_equal(one, oracle(pts, shape, times.flat[-1]))


def test_repeated_breakpoints_and_order_of_times(cls):
    key, suffix, dtype, _ = cls
    pts = np.array([[0, 1], [2, 5], [2, 7], [4, 3]], dtype=dtype)
    tensor = pcf_tensor(key, suffix, [pts], (1,))
    np.testing.assert_array_equal(tensor(np.array([3, 0, 1, 3, 2, 4, 1000], dtype=dtype))[0],
                                  [7, 1, 1, 7, 7, 3, 3])
    assert tensor(2)[0] == 7 and tensor(1)[0] == 1


@pytest.mark.parametrize(
    "tensor_shape, times_shape",
    [((), (3,)), ((), ()), ((2, 3), (0,)), ((0,), (4,)), ((2, 0), ()), ((0, 2), (3, 0))],
)
def test_degenerate_shapes(cls, tensor_shape, times_shape, settings_guard):
    key, suffix, dtype, times_class = cls
    count = int(np.prod(tensor_shape))
    pts = [np.array([[0, 1], [2, 5 + k]], dtype=dtype) for k in range(count)]
    tensor = pcf_tensor(key, suffix, pts, tensor_shape)
    times = np.full(times_shape, 3, dtype=dtype)
    expected_shape = tensor_shape + times_shape
    for threshold in (0, 10**18):
        qm.set_parallel_eval_threshold(threshold)
        got = tensor(times)
        assert got.shape == expected_shape
        if count:
            np.testing.assert_array_equal(got, oracle(pts, tensor_shape, times))
        assert tensor(numeric_tensor(times_class, times)).shape == qm.Shape(list(expected_shape))
        assert tensor(3).shape == tensor_shape
    if count == 0 or 0 in times_shape:
        # nothing is evaluated, so a negative time raises nothing
        assert tensor(np.full(times_shape, -1, dtype=dtype)).shape == expected_shape
        if count == 0:
            assert tensor(-1).shape == tensor_shape


def strided_times(dtype):
    base = np.arange(24, dtype=dtype).reshape(4, 6) % 9
    read_only = base.copy()
    read_only.flags.writeable = False
    packed = np.zeros(6, dtype=[("pad", "i1"), ("t", dtype)])  # unaligned field
    packed["t"] = [5, 0, 3, 1, 8, 2]
    return {
        "transposed": base.T,
        "reversed": base[::-1, ::-2],
        "read_only": read_only,
        "unaligned_field": packed["t"],
        "zero_stride": np.broadcast_to(np.array([4, 1], dtype=dtype), (3, 2)),
    }


@pytest.mark.parametrize("layout", list(strided_times(np.float64)))
def test_times_read_through_their_strides(cls, sample, layout):
    _, _, dtype, _ = cls
    tensor, pts, shape = sample
    times = strided_times(dtype)[layout]
    got = tensor(times)
    np.testing.assert_array_equal(got, oracle(pts, shape, np.ascontiguousarray(times)))
    assert got.flags.c_contiguous and got.flags.writeable


def test_times_tensor_views(cls, sample):
    _, _, dtype, times_class = cls
    tensor, pts, shape = sample
    times = numeric_tensor(times_class, np.arange(12, dtype=dtype).reshape(3, 4) * 3 % 31)
    view = times.transpose([])
    got = tensor(view)
    assert got.shape == qm.Shape(list(shape) + [4, 3])
    expected = oracle(pts, shape, tensor_values(view.copy()))
    np.testing.assert_array_equal(tensor_values(got).reshape(expected.shape), expected)


def test_overload_choice():
    p = qm.Pcf64Tensor(qm.Shape([2]), qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 4.0]])))
    assert p(1).shape == (2,) and p(1).tolist() == [4.0, 4.0]  # an int takes the number form
    assert p(np.float32(0.5)).tolist() == [1.0, 1.0]
    assert p([0.0, 1.0, 2.0]).shape == (2, 3)
    assert p((0, 2)).tolist() == [[1.0, 4.0], [1.0, 4.0]]

    p32 = qm.Pcf32Tensor(qm.Shape([2]))
    times64 = qm.Float64Tensor(qm.Shape([3]), 1.0)
    got = p32(times64)  # read through the buffer protocol, cast to float32
    assert isinstance(got, np.ndarray) and got.dtype == np.float32 and got.shape == (2, 3)
    assert isinstance(p32(qm.Float32Tensor(qm.Shape([3]), 1.0)), qm.Float32Tensor)
    assert p32(np.float64(0.5)).dtype == np.float32

    for key, suffix, dtype in [("Pcf32i", "_i32_i32", np.int32), ("Pcf64i", "_i64_i64", np.int64)]:
        pts = np.array([[0, 1], [2, 5], [3, 9]], dtype=dtype)
        q = pcf_tensor(key, suffix, [pts, pts], (2,))
        assert q(2).dtype == dtype
        np.testing.assert_array_equal(q(2.7), q(2))
        np.testing.assert_array_equal(q([0.5, 2.9]), [[1, 5], [1, 5]])

    for bad in ("abc", object(), [[1.0], [2.0, 3.0]]):
        with pytest.raises(TypeError):
            p(bad)


def test_float_precision_of_the_number_form():
    # Pcf32Tensor evaluates at the float32 nearest to the number given.
    f = qm.Pcf_f32_f32(np.array([[0, 1], [np.float32(0.1), 2]], dtype=np.float32))
    p = qm.Pcf32Tensor(qm.Shape([1]), f)
    assert p(0.1)[0] == 2.0 and p(0.0999999)[0] == 1.0


@pytest.mark.parametrize("workers", [1, None], ids=["one_worker", "all_workers"])
def test_serial_and_parallel_paths_agree(cls, workers, settings_guard, all_workers):
    key, suffix, dtype, times_class = cls
    qm.limit_cpus(workers or os.cpu_count())
    rng = np.random.default_rng(11)
    shape = (40, 3)
    pts = [random_points(rng, dtype, int(m)) for m in rng.integers(1, 40, size=120)]
    tensor = pcf_tensor(key, suffix, pts, shape)
    times = rng.integers(0, 35, size=(5, 4)).astype(dtype)
    results = []
    for threshold in (0, 10**18):
        qm.set_parallel_eval_threshold(threshold)
        results.append((tensor(times), tensor(7), tensor(numeric_tensor(times_class, times))))
        bad = times.copy()
        bad[3, 2] = -1
        for call in (lambda: tensor(bad), lambda: tensor(-1), lambda: tensor(numeric_tensor(times_class, bad))):
            with pytest.raises(ValueError, match=r"^Cannot evaluate PCF before time 0\.$"):
                call()
    (array0, one0, tensor0), (array1, one1, tensor1) = results
    np.testing.assert_array_equal(array0, array1)
    np.testing.assert_array_equal(one0, one1)
    np.testing.assert_array_equal(tensor_values(tensor0), tensor_values(tensor1))
    np.testing.assert_array_equal(array0, oracle(pts, shape, times))


@pytest.mark.parametrize("suffix,dtype,key", [("_f32_f32", np.float32, "Pcf32"), ("_f64_f64", np.float64, "Pcf64")])
def test_nan_and_negative_zero_times(suffix, dtype, key, settings_guard):
    pts = [np.array([[0, 1], [1, 2], [3, 9]], dtype=dtype), np.array([[0, 4]], dtype=dtype)]
    tensor = pcf_tensor(key, suffix, pts, (2,))
    times = np.array([np.nan, 2, -0.0, np.nan, 5], dtype=dtype)
    for threshold in (0, 10**18):
        qm.set_parallel_eval_threshold(threshold)
        np.testing.assert_array_equal(tensor(times), [[9, 2, 1, 9, 9], [4, 4, 4, 4, 4]])
        np.testing.assert_array_equal(tensor(float("nan")), [9, 4])
        np.testing.assert_array_equal(tensor(-0.0), [1, 4])


def test_evaluation_waits_without_the_gil(settings_guard):
    qm.set_parallel_eval_threshold(0)
    f = qm.Pcf_f32_f32(np.stack([np.arange(50, dtype=np.float32), np.ones(50, dtype=np.float32)], axis=1))
    tensor = qm.Pcf32Tensor(qm.Shape([40]), f)
    times = np.linspace(0, 60, 1000, dtype=np.float32)
    assert_other_threads_run(lambda: tensor(times))
