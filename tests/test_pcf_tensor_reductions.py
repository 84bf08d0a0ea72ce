"""Norms, mean and max_time of Pcf tensors, and Pcf tensors from serial
content, checked against numpy."""

import numpy as np
import pytest
from pcf_tensors import all_workers  # noqa: F401 (a fixture)
from pcf_tensors import assert_other_threads_run, pcf_tensor, points_of, random_points, tensor_values

from quillmoth import _qm_cpu as qm

KINDS = [("Pcf32", "_f32_f32", np.float32), ("Pcf64", "_f64_f64", np.float64)]
KIND_IDS = ["f32", "f64"]


@pytest.fixture(params=KINDS, ids=KIND_IDS)
def kind(request):
    return request.param


def values_on(pts, grid):
    return pts[np.searchsorted(pts[:, 0], grid, side="right") - 1, 1]


def union_grid(point_arrays):
    return np.unique(np.concatenate([p[:, 0] for p in point_arrays]))


def sample(kind, shape, seed, last_zero=False):
    key, suffix, dtype = kind
    rng = np.random.default_rng(seed)
    pts = [random_points(rng, dtype, int(m), last_zero) for m in rng.integers(1, 12, size=int(np.prod(shape)))]
    return pcf_tensor(key, suffix, pts, shape), pts


def reductions(kind):
    return getattr(qm, "Reductions" + kind[1])


# ---------------------------------------------------------------- mean


@pytest.mark.parametrize("shape, dim", [((5,), 0), ((3, 4), 1), ((3, 4), 0), ((2, 3, 4), 1), ((2, 1, 3), 2)])
def test_mean_matches_numpy_on_the_union_grid(shape, dim):
    kind = KINDS[1]
    tensor, pts = sample(kind, shape, seed=sum(shape) + dim)
    # non-dyadic values, so the division is inexact
    pts = [np.column_stack([p[:, 0], p[:, 1] / 3.0]) for p in pts]
    tensor = pcf_tensor(kind[0], kind[1], pts, shape)
    result = qm.Reductions_f64_f64.mean(tensor, dim)
    out_shape = tuple(s for k, s in enumerate(shape) if k != dim) or (1,)
    assert result.shape == qm.Shape(list(out_shape))

    grid = union_grid(pts)
    values = np.array([values_on(p, grid) for p in pts]).reshape(shape + (len(grid),))
    expected = values.mean(axis=dim).reshape(out_shape + (len(grid),))
    got = np.array([values_on(p, grid) for p in points_of(result, out_shape)]).reshape(expected.shape)
    # sums that cancel to 0 keep a rounding residue of the size of the terms
    np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-12 * np.abs(values).max())


def test_mean_is_exact_on_dyadic_values(kind):
    tensor, pts = sample(kind, (3, 8), seed=5)
    result = reductions(kind).mean(tensor, 1)
    grid = union_grid(pts)
    values = np.array([values_on(p, grid) for p in pts], dtype=np.float64).reshape(3, 8, -1)
    expected = values.sum(axis=1) / 8  # exact: small integers over a power of two
    got = np.array([values_on(p, grid) for p in points_of(result, (3,))])
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("n", [5, 6])
def test_float32_mean_follows_the_grouping(n):
    kind = KINDS[0]
    rng = np.random.default_rng(n)
    pts = []
    for _ in range(n):
        times = np.concatenate([[0], np.sort(rng.random(6) * 10)]).astype(np.float32)
        pts.append(np.stack([times, rng.random(7).astype(np.float32) * 100], axis=1))
    tensor = pcf_tensor(kind[0], kind[1], pts, (n,))
    result = qm.Reductions_f32_f32.mean(tensor, 0)

    grid = union_grid(pts)
    x = [values_on(p, grid) for p in pts]
    acc = np.float32(0) + ((x[0] + x[1]) + (x[2] + x[3]))
    for rest in x[4:]:
        acc = acc + rest
    expected = acc / np.float32(n)
    assert expected.dtype == np.float32
    got = values_on(np.asarray(result._get_element([0])), grid)
    np.testing.assert_array_equal(got, expected)


def test_mean_of_two_known_pcfs():
    f = np.array([[0, 1], [2, 3]], dtype=np.float64)
    g = np.array([[0, 3], [1, 5]], dtype=np.float64)
    result = qm.Reductions_f64_f64.mean(pcf_tensor("Pcf64", "_f64_f64", [f, g], (2,)), 0)
    np.testing.assert_array_equal(np.asarray(result._get_element([0])), [[0, 2], [1, 3], [2, 4]])


def test_empty_dimensions(kind):
    key, _, _ = kind
    cls = getattr(qm, key + "Tensor")
    red = reductions(kind)
    means = red.mean(cls(qm.Shape([2, 0])), 1)
    assert means.shape == qm.Shape([2])
    for i in range(2):
        pts = np.asarray(means._get_element([i]))
        assert pts.shape == (1, 2) and pts[0, 0] == 0 and np.isnan(pts[0, 1])
    with pytest.raises(ValueError, match=r"^Cannot reduce an empty dimension: dimension 1 has size 0$"):
        red.max_time(cls(qm.Shape([2, 0])), 1)
    with pytest.raises(ValueError, match=r"^Cannot reduce an empty dimension: dimension 0 has size 0$"):
        red.max_time(cls(qm.Shape([0])), 0)
    for method in (red.mean, red.max_time):
        assert method(cls(qm.Shape([0, 3])), 1).shape == qm.Shape([0])
        assert method(cls(qm.Shape([2, 0])), 0).shape == qm.Shape([0])


@pytest.mark.parametrize("shape, dim", [((2, 3, 4), 3), ((), 0), ((5,), 1)])
def test_dimension_out_of_range(kind, shape, dim):
    tensor = getattr(qm, kind[0] + "Tensor")(qm.Shape(list(shape)))
    text = f"Reduction dimension {dim} is out of range for tensor of dimension {len(shape)}"
    for method in (reductions(kind).mean, reductions(kind).max_time):
        with pytest.raises(IndexError, match=f"^{text}$"):
            method(tensor, dim)


def test_argument_conversion(kind):
    red = reductions(kind)
    tensor = getattr(qm, kind[0] + "Tensor")(qm.Shape([2]))
    other = getattr(qm, ("Pcf64" if kind[0] == "Pcf32" else "Pcf32") + "Tensor")(qm.Shape([2]))
    for method in (red.mean, red.max_time):
        for args in ((tensor, -1), (tensor, 0.5), (other, 0), (None, 0)):
            with pytest.raises(TypeError):
                method(*args)


def test_reduction_results_do_not_depend_on_workers(kind, all_workers):
    tensor, _ = sample(kind, (7, 9, 5), seed=21)
    red = reductions(kind)
    results = []
    for workers in (1, 3):
        qm.limit_cpus(workers)
        mean = red.mean(tensor, 1)
        results.append(([np.asarray(p) for p in points_of(mean, (7, 5))], tensor_values(red.max_time(tensor, 2))))
    for a, b in zip(results[0][0], results[1][0]):
        np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(results[0][1], results[1][1])


def test_transposed_view_reduces_like_its_copy(kind):
    tensor, _ = sample(kind, (3, 4), seed=2)
    view = tensor.transpose([])
    copy = view.copy()
    red = reductions(kind)
    for dim in (0, 1):
        np.testing.assert_array_equal(tensor_values(red.max_time(view, dim)), tensor_values(red.max_time(copy, dim)))
        out, expected = red.mean(view, dim), red.mean(copy, dim)
        assert out.shape == expected.shape
        for a, b in zip(points_of(out, (4, 3)[1 - dim:][:1]), points_of(expected, (4, 3)[1 - dim:][:1])):
            np.testing.assert_array_equal(a, b)


def test_reductions_wait_without_the_gil():
    f = qm.Pcf_f32_f32(np.stack([np.arange(20, dtype=np.float32)] * 2, axis=1))
    tensor = qm.Pcf32Tensor(qm.Shape([1, 1000]), f)
    assert_other_threads_run(lambda: qm.Reductions_f32_f32.mean(tensor, 1))


# ---------------------------------------------------------------- max_time


@pytest.mark.parametrize("shape, dim", [((5,), 0), ((4, 6), 0), ((4, 6), 1), ((2, 3, 5), 2)])
def test_max_time_is_the_largest_last_time(kind, shape, dim):
    tensor, pts = sample(kind, shape, seed=len(shape) * 10 + dim)
    last = np.array([p[-1, 0] for p in pts], dtype=kind[2]).reshape(shape)
    expected = np.max(last, axis=dim).reshape(-1)
    result = reductions(kind).max_time(tensor, dim)
    assert type(result).__name__ == ("Float32Tensor" if kind[2] == np.float32 else "Float64Tensor")
    assert result.shape == qm.Shape(list(np.max(last, axis=dim).shape or (1,)))
    np.testing.assert_array_equal(tensor_values(result).reshape(-1), expected)


@pytest.mark.parametrize(
    "last_times, expected",
    [([0, np.nan, 5, 1, 2], 0.0), ([0, 2.5, 1], 2.5), ([np.nan, 9, 1], np.nan), ([3, 1.5, 2], 3.0)],
)
def test_max_time_nan_grouping(kind, last_times, expected):
    # NaN times can only come in through serial content, which checks no
    # Pcf: item k is the one point (last_times[k], 1).
    make = qm.make_from_serial_content_32 if kind[2] == np.float32 else qm.make_from_serial_content_64
    content = np.array([[t, 1] for t in last_times], dtype=kind[2])
    tensor = make(content, [[k, k + 1] for k in range(len(last_times))])
    got = tensor_values(reductions(kind).max_time(tensor, 0))
    assert got.shape == (1,)
    np.testing.assert_array_equal(got, [expected])


# ---------------------------------------------------------------- norms


def test_norms_equal_the_single_pcf_norms(kind):
    key, suffix, dtype = kind
    tensor, pts = sample(kind, (3, 4), seed=9, last_zero=True)
    norms = getattr(qm, "Norms" + suffix)
    backend = getattr(qm, "Backend" + suffix)
    pcfs = [getattr(qm, "Pcf" + suffix)(p) for p in pts]
    for start, single in [
        (lambda: norms.lpnorm_l1(tensor), backend.single_l1_norm),
        (lambda: norms.lpnorm_lp(tensor, 2.5), lambda f: backend.single_lp_norm(f, 2.5)),
    ]:
        job, result = start()
        assert job.wait_for(0) is True
        assert (job.work_total(), job.work_completed(), job.work_step()) == (0, 0, 0)
        assert job.work_step_desc() == "" and job.work_step_unit() == ""
        assert result.shape == qm.Shape([3, 4])
        values = tensor_values(result).reshape(-1)
        assert values.dtype == dtype
        np.testing.assert_array_equal(values, [single(f) for f in pcfs])


def test_norm_edge_cases(kind):
    key, suffix, dtype = kind
    norms = getattr(qm, "Norms" + suffix)
    cls = getattr(qm, key + "Tensor")
    _, empty = norms.lpnorm_l1(cls(qm.Shape([0, 3])))
    assert empty.shape == qm.Shape([0, 3])
    f = getattr(qm, "Pcf" + suffix)(np.array([[0, 2], [3, 0]], dtype=dtype))
    _, scalar = norms.lpnorm_lp(cls(qm.Shape([]), f), 1)
    assert tensor_values(scalar) == 6
    with pytest.raises(ValueError, match=r"^p must be a positive finite number \(got inf\)$"):
        norms.lpnorm_lp(cls(qm.Shape([2]), f), float("inf"))
    _, zeros = norms.lpnorm_l1(cls(qm.Shape([2])))
    np.testing.assert_array_equal(tensor_values(zeros), [0, 0])
    with pytest.raises(TypeError):
        norms.lpnorm_lp(cls(qm.Shape([2])), "p")


# ---------------------------------------------------------------- serial content


@pytest.mark.parametrize("shape", [(5,), (2, 3), (2, 1, 2)])
def test_serial_content_round_trip(kind, shape):
    tensor, pts = sample(kind, shape, seed=len(shape))
    make = qm.make_from_serial_content_32 if kind[2] == np.float32 else qm.make_from_serial_content_64
    # every Pcf's rows, stored in reverse order, with an extra ignored column
    content = np.concatenate([np.column_stack([p, np.full(len(p), 99)]) for p in pts[::-1]]).astype(kind[2])
    sizes = [len(p) for p in pts[::-1]]
    ends = np.cumsum(sizes)[::-1]
    starts = ends - sizes[::-1]
    enumeration = np.stack([starts, ends, np.full(len(pts), -7)], axis=1).reshape(shape + (3,))
    result = make(content, enumeration)
    assert type(result).__name__ == kind[0] + "Tensor" and result.shape == qm.Shape(list(shape))
    for got, want in zip(points_of(result, shape), pts):
        np.testing.assert_array_equal(got, want)


def test_serial_content_layouts_and_conversion():
    content = np.arange(20, dtype=np.float32).reshape(10, 2)[::-1]  # reversed rows
    enumeration = np.array([[3, 4, 0], [0, 2, 0]], dtype=np.int64).T[:2].T  # strided
    for result in (qm.make_from_serial_content_32(content, enumeration),
                   qm.make_from_serial_content_32(content.astype(np.float64).tolist(), enumeration.astype(float))):
        np.testing.assert_array_equal(np.asarray(result._get_element([0])), [[12, 13]])
        np.testing.assert_array_equal(np.asarray(result._get_element([1])), [[18, 19], [16, 17]])
    packed = np.zeros(10, dtype=[("pad", "i1"), ("point", "f4", (2,))])  # unaligned rows
    packed["point"] = np.arange(20, dtype=np.float32).reshape(10, 2)
    result = qm.make_from_serial_content_32(packed["point"], enumeration)
    np.testing.assert_array_equal(np.asarray(result._get_element([0])), [[6, 7]])
    empty = qm.make_from_serial_content_64(np.zeros((0, 2)), np.zeros((0, 2)))
    assert empty.shape == qm.Shape([0])
    assert qm.make_from_serial_content_64(np.zeros((0, 1)), np.zeros((3, 0, 1))).shape == qm.Shape([3, 0])
    with pytest.raises(TypeError):
        qm.make_from_serial_content_64(object(), [[0, 1]])


@pytest.mark.parametrize(
    "content_shape, enumeration, error, text",
    [
        ((5,), [[0, 1]], RuntimeError, "content should have 2 dimensions (content has shape (5))."),
        ((2, 3, 2), [[0, 1]], RuntimeError, "content should have 2 dimensions (content has shape (2, 3, 2))."),
        ((), [[0, 1]], RuntimeError, "content should have 2 dimensions (content has shape ())."),
        ((3, 2), [0, 1], RuntimeError, "enumeration must have at least 2 dimensions"),
        ((3,), [0, 1], RuntimeError, "content should have 2 dimensions (content has shape (3))."),
        ((10, 2), [[3, 3]], ValueError, "Item in index 0 in the enumeration has start >= stop (3 >= 3)"),
        ((10, 2), [[0, 1], [2, 11]], ValueError,
         "Item in index 1 in the enumeration is out of range for content with 10 rows (start=2, stop=11); "
         "requires 0 <= start < stop <= 10."),
        ((10, 2), [[-1, 2]], ValueError,
         "Item in index 0 in the enumeration is out of range for content with 10 rows (start=-1, stop=2); "
         "requires 0 <= start < stop <= 10."),
        ((10, 2), [[12, 11]], ValueError, "Item in index 0 in the enumeration has start >= stop (12 >= 11)"),
        ((10, 2), [[[0, 1], [0, 1]], [[5, 4], [0, 99]]], ValueError,
         "Item in index (1, 0) in the enumeration has start >= stop (5 >= 4)"),
        ((10, 1), [[0, 1]], ValueError, "content should have at least 2 columns (content has shape (10, 1))."),
        ((10, 2), [[0], [1]], ValueError,
         "enumeration's last axis should have at least 2 entries (enumeration has shape (2, 1))."),
        ((10, 1), [[0]], ValueError, "content should have at least 2 columns (content has shape (10, 1))."),
    ],
)
def test_serial_content_errors_in_order(content_shape, enumeration, error, text):
    content = np.zeros(content_shape)
    for make in (qm.make_from_serial_content_32, qm.make_from_serial_content_64):
        with pytest.raises(error) as info:
            make(content, enumeration)
        assert str(info.value) == text


def test_serial_content_items_are_independent():
    result = qm.make_from_serial_content_64(np.array([[0.0, 1.0], [2.0, 3.0]]), [[0, 2], [0, 2], [1, 2]])
    a, b, c = points_of(result, (3,))
    np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(c, [[2, 3]])
    a_pcf = result._get_element([0])
    result._set_element([1], qm.Pcf_f64_f64())
    np.testing.assert_array_equal(np.asarray(a_pcf), [[0, 1], [2, 3]])
