"""Lp distances: every matrix entry equals the single-pair distance bit for
bit, both agree with an exact sum in numpy, and every function that takes
the exponent refuses one that is not a positive finite number."""

import math

import numpy as np
import pytest

from quillmoth import _qm_cpu as qm

EXPONENTS = [2.0, 3.0, 0.5, 1.7, 4.0, 1.0]


@pytest.fixture(params=[32, 64], ids=["f32", "f64"])
def bits(request):
    return request.param


def dtype_of(bits):
    return np.float32 if bits == 32 else np.float64


def distance(bits):
    return getattr(qm, f"Distance_f{bits}_f{bits}")


def make_pcf(bits, pts):
    return getattr(qm, f"Pcf_f{bits}_f{bits}")(np.asarray(pts, dtype=dtype_of(bits)))


def tensor(bits, pcfs):
    t = getattr(qm, f"Pcf{bits}Tensor")(qm.Shape([len(pcfs)]))
    for k, f in enumerate(pcfs):
        t._set_element([k], f)
    return t


def random_points(rng, m):
    """Random breakpoints from 0, random values, the last value 0."""
    times = np.concatenate([[0.0], np.cumsum(rng.integers(1, 9, size=m - 1) / 4)])
    values = np.append(rng.integers(-40, 41, size=m - 1) / 8, 0.0)
    return np.column_stack([times, values])


def grid_points(rng, m, times):
    return np.column_stack([times, np.append(rng.integers(-40, 41, size=m - 1) / 8, 0.0)])


def exact_lp(f, g, p):
    """The integral of |f - g|^p over the common refinement, in float64."""
    times = np.union1d(f[:, 0], g[:, 0])
    fv = f[np.searchsorted(f[:, 0], times, side="right") - 1, 1]
    gv = g[np.searchsorted(g[:, 0], times, side="right") - 1, 1]
    terms = np.abs(fv - gv)[:-1] ** p * np.diff(times)
    return terms.sum() ** (1 / p)


def sample(bits, kind, seed=3):
    """Point arrays of one kind: random breakpoints (the pair walks), one
    shared grid (the grid sums), or a few long Pcfs (the pair walk cut in
    segments for the single pair)."""
    rng = np.random.default_rng(seed)
    if kind == "random":
        pts = [random_points(rng, int(m)) for m in rng.integers(1, 40, size=13)]
    elif kind == "grid":
        times = np.concatenate([[0.0], np.cumsum(rng.integers(1, 5, size=29) / 2)])
        pts = [grid_points(rng, 30, times) for _ in range(11)]
    else:
        pts = [random_points(rng, 12000) for _ in range(3)]
    return [p.astype(dtype_of(bits)).astype(np.float64) for p in pts]


def finish(job):
    assert job.wait_for(60000)


@pytest.mark.parametrize("kind", ["random", "grid", "long"])
@pytest.mark.parametrize("p", EXPONENTS)
def test_matrix_entries_equal_the_single_pair(bits, kind, p):
    D = distance(bits)
    pts = sample(bits, kind)
    pcfs = [make_pcf(bits, x) for x in pts]
    t = tensor(bits, pcfs)
    job, mat = D.pdist_lp(t, p)
    finish(job)
    job, cross = D.cdist_lp(t, t, p)
    finish(job)
    cross = np.asarray(cross)
    n = len(pcfs)
    dense = mat.to_dense()
    for i in range(n):
        for j in range(n):
            single = D.lp_distance_lp(pcfs[i], pcfs[j], p)
            if i != j:
                # bit for bit: the same terms summed in the same order
                assert dense[i, j] == single, (i, j)
            assert cross[i, j] == single, (i, j)
            if i < j:
                rtol = 1e-4 if bits == 32 else 1e-10
                assert math.isclose(single, exact_lp(pts[i], pts[j], p), rel_tol=rtol, abs_tol=1e-6)


def test_exponent_one_is_the_l1_distance(bits):
    D = distance(bits)
    pcfs = [make_pcf(bits, x) for x in sample(bits, "random")]
    t = tensor(bits, pcfs)
    (j1, a), (j2, b) = D.pdist_lp(t, 1.0), D.pdist_l1(t)
    finish(j1)
    finish(j2)
    np.testing.assert_array_equal(a.to_dense(), b.to_dense())
    assert D.lp_distance_lp(pcfs[0], pcfs[1], 1.0) == D.lp_distance_l1(pcfs[0], pcfs[1])


BAD = [
    (float("nan"), "nan"),
    (float("inf"), "inf"),
    (float("-inf"), "-inf"),
    (0.0, "0.0"),
    (-0.0, "-0.0"),
    (-1.0, "-1.0"),
    (-0.1, "-0.1"),
    (-1e-05, "-1e-05"),
    (-2.5e16, "-2.5e+16"),
]


def entry_points(bits):
    """Every function that takes p, called with a valid input and p."""
    D = distance(bits)
    f = make_pcf(bits, [[0, 1], [2, 0]])
    t = tensor(bits, [f, f])
    norms = getattr(qm, f"Norms_f{bits}_f{bits}")
    return {
        "pdist_lp": lambda p: D.pdist_lp(t, p),
        "cdist_lp": lambda p: D.cdist_lp(t, t, p),
        "lp_distance_lp": lambda p: D.lp_distance_lp(f, f, p),
        "lpnorm_lp": lambda p: norms.lpnorm_lp(t, p),
        "single_lp_norm": lambda p: getattr(qm, f"Backend_f{bits}_f{bits}").single_lp_norm(f, p),
    }


@pytest.mark.parametrize("name", ["pdist_lp", "cdist_lp", "lp_distance_lp", "lpnorm_lp",
                                  "single_lp_norm"])
@pytest.mark.parametrize("p, text", BAD, ids=[t for _, t in BAD])
def test_exponent_refused_everywhere(bits, name, p, text):
    call = entry_points(bits)[name]
    with pytest.raises(ValueError) as err:
        call(p)
    assert str(err.value) == f"p must be a positive finite number (got {text})"
    assert text == repr(p)


@pytest.mark.parametrize("backend", ["Backend_i32_i32", "Backend_i64_i64"])
def test_integer_norms_check_p_before_truncating_it(backend):
    cls = getattr(qm, backend)
    f = getattr(qm, "Pcf" + backend[len("Backend"):])(np.array([[0, 3], [1, 0]], dtype=np.int64
                                                                if "64" in backend else np.int32))
    with pytest.raises(ValueError, match=r"^p must be a positive finite number \(got -2\.0\)$"):
        cls.single_lp_norm(f, -2.0)
    assert cls.single_lp_norm(f, 2.9) == 3


def test_float_class_shows_p_as_passed():
    # p reaches the float class rounded to float; its text is the float's
    # shortest digits, which are those the user typed.
    with pytest.raises(ValueError, match=r"\(got -0\.3\)$"):
        qm.Distance_f32_f32.pdist_lp(tensor(32, []), -0.3)


@pytest.mark.parametrize("p", [0.5, 1e-3, 7.25])
def test_small_and_fractional_exponents_allowed(bits, p):
    D = distance(bits)
    f = make_pcf(bits, [[0, 2], [1, 0]])
    g = make_pcf(bits, [[0, 0]])
    assert math.isclose(D.lp_distance_lp(f, g, p), 2.0, rel_tol=1e-4 if p < 0.01 else 1e-6)
