import math
import os

import numpy as np
import pytest
from scipy import stats

import random_reference as ref

M64 = 2**64 - 1

# (class suffix, Pcf tensor key, float32?)
NOISY = [("_f32_f32", "Pcf32Tensor", True), ("_f64_f64", "Pcf64Tensor", False)]
POISSON = [("32", "PointCloud32Tensor", True), ("64", "PointCloud64Tensor", False)]


def pcf_tensor(qm, key, shape):
    return getattr(qm, key)(qm.Shape(list(shape)))


def flat_indices(shape):
    return [list(i) for i in np.ndindex(*shape)]


def pcf_points(t, shape):
    return [np.asarray(t._get_element(i)) for i in flat_indices(shape)]


def clouds(t, shape):
    return [np.asarray(t._get_element(i)) for i in flat_indices(shape)]


def noisy_fn(qm, suffix, wave):
    return getattr(getattr(qm, "Random" + suffix), "noisy_" + wave)


def poisson_cls(qm, suffix):
    return getattr(qm.point_process, "Poisson" + suffix)


@pytest.fixture
def all_cpus(qm):
    yield
    qm.limit_cpus(os.cpu_count())


# The reference itself.


def test_reference_engine_check_values():
    e = ref.Engine(0)
    assert (e.s0, e.s1) == (0xE220A8397B1DCDAF, 0xA706DD2F4D197E6F)
    assert [e.next() for _ in range(3)] == [0xECF238A8135ADFFE, 0xF6B9B7527910063A, 0x5DEF24CFD0D1589F]


class _Fixed:
    def __init__(self, r):
        self.r = r

    def next(self):
        return self.r


@pytest.mark.parametrize(
    "r, f32, expect",
    [
        (2**64 - 2**39, True, np.float32(1 - 2**-24)),
        (2**64 - 2**39 - 1, True, np.float32(1 - 2**-24)),
        (M64, True, np.float32(1 - 2**-24)),
        (2**40 + 2**16, True, np.float32(2**-24)),  # tie, to even
        (2**40 + 2**16 + 1, True, np.float32(2**-24 + 2**-47)),  # double rounding would tie
        (2**64 - 2**10, False, 1 - 2**-53),
        (2**64 - 2**11, False, 1 - 2**-53),
        (2**64 - 2**39, False, 1 - 2**-25),
        (2**63, False, 0.5),
        (0, False, 0.0),
    ],
)
def test_reference_uniform_edges(r, f32, expect):
    u = ref.uniform01(_Fixed(r), f32)
    assert u == expect and type(u) is type(expect)


# Noisy sine and cosine.


@pytest.mark.parametrize("suffix, key, f32", NOISY)
@pytest.mark.parametrize("wave", ["sin", "cos"])
@pytest.mark.parametrize("shape, n_points", [((3,), 1), ((2, 3), 2), ((4,), 7), ((2,), 300)])
def test_noisy_equals_reference(qm, suffix, key, f32, wave, shape, n_points):
    t = pcf_tensor(qm, key, shape)
    noisy_fn(qm, suffix, wave)(t, n_points, qm.RandomGenerator(11))
    expected = ref.noisy(wave, f32, n_points, 11, int(np.prod(shape)))
    dtype = np.float32 if f32 else np.float64
    for got, (times, values) in zip(pcf_points(t, shape), expected):
        assert got.dtype == dtype and got.shape == (n_points, 2)
        assert got[:, 0].tolist() == [float(x) for x in times]
        assert got[:, 1].tolist() == [float(x) for x in values]
        assert got[0, 0] == 0 and got[-1, 1] == 0
        assert np.all(np.diff(got[:, 0]) >= 0) and np.all(got[:, 0] < 1)


@pytest.mark.parametrize("suffix, key, f32", NOISY)
def test_noisy_sin_and_cos_share_times_and_noise(qm, suffix, key, f32):
    s, c = pcf_tensor(qm, key, (5,)), pcf_tensor(qm, key, (5,))
    noisy_fn(qm, suffix, "sin")(s, 40, qm.RandomGenerator(3))
    noisy_fn(qm, suffix, "cos")(c, 40, qm.RandomGenerator(3))
    for a, b in zip(pcf_points(s, (5,)), pcf_points(c, (5,))):
        assert np.array_equal(a[:, 0], b[:, 0])
        # value - wave is the noise, equal up to the rounding of the sum.
        t = a[:-1, 0].astype(np.float64)
        noise_s = a[:-1, 1] - np.sin(2 * np.pi * t)
        noise_c = b[:-1, 1] - np.cos(2 * np.pi * t)
        np.testing.assert_allclose(noise_s, noise_c, atol=1e-5 if f32 else 1e-12)


@pytest.mark.parametrize("suffix, key, f32", NOISY)
def test_noisy_n_points_zero_changes_nothing(qm, suffix, key, f32):
    g = qm.RandomGenerator(4)
    t = pcf_tensor(qm, key, (2,))
    with pytest.raises(ValueError, match="^n_points must be >= 1$"):
        noisy_fn(qm, suffix, "sin")(t, 0, g)
    assert all(np.array_equal(p, [[0, 0]]) for p in pcf_points(t, (2,)))
    noisy_fn(qm, suffix, "sin")(t, 3, g)  # the generator was not advanced
    assert [p[:, 0].tolist() for p in pcf_points(t, (2,))] == [
        [float(x) for x in times] for times, _ in ref.noisy("sin", f32, 3, 4, 2)
    ]


@pytest.mark.parametrize("suffix, key, f32", NOISY)
def test_noisy_n_points_beyond_memory(qm, suffix, key, f32):
    t = pcf_tensor(qm, key, (2,))
    for n in (2**40, 2**64 - 1):
        with pytest.raises((MemoryError, ValueError)):
            noisy_fn(qm, suffix, "sin")(t, n, qm.RandomGenerator(1))
    assert all(np.array_equal(p, [[0, 0]]) for p in pcf_points(t, (2,)))


def test_noisy_argument_types(qm):
    f = qm.Random_f32_f32.noisy_sin
    with pytest.raises(TypeError):
        f(qm.Pcf64Tensor(qm.Shape([2])), 3)
    with pytest.raises(TypeError):
        f(None, 3)
    with pytest.raises(TypeError):
        f(qm.Pcf32Tensor(qm.Shape([2])), -1)
    with pytest.raises(TypeError):
        f(qm.Pcf32Tensor(qm.Shape([2])), 2.0)
    f(out=qm.Pcf32Tensor(qm.Shape([2])), n_points=2, generator=None)


# The generator: reservations, seeding and argument conversion.


def first_times(qm, shape, generator=None):
    t = pcf_tensor(qm, "Pcf64Tensor", shape)
    qm.Random_f64_f64.noisy_sin(t, 2, generator)
    return [p[1, 0] for p in pcf_points(t, shape)]


def reference_times(base, n):
    return [float(times[1]) for times, _ in ref.noisy("sin", False, 2, base, n)]


def test_reservations_follow_each_other_and_restart_after_seed(qm):
    g = qm.RandomGenerator(100)
    assert first_times(qm, (3,), g) == reference_times(100, 3)
    assert first_times(qm, (2, 2), g) == reference_times(103, 4)
    assert first_times(qm, (0, 5), g) == []  # reserves nothing
    qm.point_process.Poisson32.sample_poisson(qm.PointCloud32Tensor(qm.Shape([2, 0])), 1, 1.0, [0], [1], g)
    assert first_times(qm, (1,), g) == reference_times(107, 1)
    g.seed(100)
    assert first_times(qm, (3,), g) == reference_times(100, 3)


def test_zero_d_out_reserves_one(qm):
    g = qm.RandomGenerator(20)
    t = qm.Pcf64Tensor(qm.Shape([]))
    qm.Random_f64_f64.noisy_cos(t, 2, g)
    assert np.asarray(t._get_element([]))[1, 0] == reference_times(20, 1)[0]
    assert first_times(qm, (1,), g) == reference_times(21, 1)
    p = qm.PointCloud64Tensor(qm.Shape([]))
    qm.point_process.Poisson64.sample_poisson(p, 1, 2.0, [0.0], [1.0], g)
    assert first_times(qm, (1,), g) == reference_times(23, 1)


def test_module_seed_is_the_default_generator(qm):
    qm.seed(7)
    a = pcf_tensor(qm, "Pcf64Tensor", (3,))
    qm.Random_f64_f64.noisy_sin(a, 10)
    b = pcf_tensor(qm, "Pcf64Tensor", (3,))
    qm.Random_f64_f64.noisy_sin(b, 10, qm.RandomGenerator(7))
    assert all(np.array_equal(x, y) for x, y in zip(pcf_points(a, (3,)), pcf_points(b, (3,))))
    qm.seed(7)
    assert first_times(qm, (2,)) == reference_times(7, 2)


def test_constructed_and_seeded_generators_agree(qm):
    g = qm.RandomGenerator()
    g.seed(5)
    assert first_times(qm, (4,), g) == first_times(qm, (4,), qm.RandomGenerator(5))


def test_top_seed_wraps(qm):
    assert first_times(qm, (3,), qm.RandomGenerator(M64)) == [
        reference_times(M64, 1)[0], *reference_times(0, 2)
    ]


@pytest.mark.parametrize(
    "call",
    [
        lambda qm: qm.RandomGenerator(-1),
        lambda qm: qm.RandomGenerator(1.5),
        lambda qm: qm.RandomGenerator(2**64),
        lambda qm: qm.RandomGenerator().seed(-1),
        lambda qm: qm.seed(1.5),
        lambda qm: qm.seed(-1),
        lambda qm: qm.seed(s=1),  # positional only
        lambda qm: qm.RandomGenerator(seed=1),
    ],
)
def test_generator_integers_are_unsigned_64_bit(qm, call):
    with pytest.raises(TypeError):
        call(qm)


@pytest.mark.parametrize("name", ["Random_f32_f32", "Random_f64_f64", "Poisson32", "Poisson64"])
def test_holder_classes_have_no_constructor(qm, name):
    cls = getattr(qm, name, None) or getattr(qm.point_process, name)
    with pytest.raises(TypeError):
        cls()


# Poisson point processes.


@pytest.mark.parametrize("suffix, key, f32", POISSON)
@pytest.mark.parametrize(
    "rate, lo, hi",
    [
        (3.5, [0.0, 0.0], [1.0, 1.0]),
        (0.25, [-1.5, 2.0, 10.0], [2.5, 3.0, 12.5]),
        (11.9, [], []),
        (7.0, [0.1], [0.1 + 1.0]),
    ],
)
def test_poisson_small_means_equal_reference(qm, suffix, key, f32, rate, lo, hi):
    F = np.float32 if f32 else float
    volume = F(1)
    for l, h in zip(lo, hi):
        volume = F(volume * F(F(h) - F(l)))
    mean = F(F(rate) * volume)
    assert mean < 12
    out = pcf_tensor(qm, key, (3, 4))
    poisson_cls(qm, suffix).sample_poisson(out, len(lo), rate, lo, hi, qm.RandomGenerator(77))
    for got, want in zip(clouds(out, (3, 4)), ref.poisson_small(f32, mean, lo, hi, 77, 12)):
        assert got.dtype == want.dtype and got.shape == want.shape
        assert np.array_equal(got, want)


def poisson_counts(qm, mean, n, seed):
    out = qm.PointCloud64Tensor(qm.Shape([n]))
    qm.point_process.Poisson64.sample_poisson(out, 0, mean, [], [], qm.RandomGenerator(seed))
    return np.array([out._get_element([i]).shape[0] for i in range(n)])


@pytest.mark.parametrize("mean", [12.0, 17.3, 250.0])
def test_poisson_counts_chi_square(qm, mean):
    counts = poisson_counts(qm, mean, 20000, seed=int(mean * 10))
    dist = stats.poisson(mean)
    # Bins with an expected count of at least 20; the tails pooled.
    lo, hi = int(dist.ppf(0.002)), int(dist.ppf(0.998))
    edges = np.arange(lo, hi + 1)
    observed = [np.sum(counts < lo)] + [np.sum(counts == k) for k in edges] + [np.sum(counts > hi)]
    probs = [dist.cdf(lo - 1)] + list(dist.pmf(edges)) + [dist.sf(hi)]
    expected = np.array(probs) * len(counts)
    assert stats.chisquare(observed, expected).pvalue > 1e-3
    assert abs(counts.mean() - mean) < 4 * math.sqrt(mean / len(counts))
    assert abs(counts.var() / mean - 1) < 4 * math.sqrt(2 / len(counts))


@pytest.mark.parametrize("mean", [1e4, 1e12, 2.0**62])
def test_poisson_large_mean_moments(qm, mean):
    counts = poisson_counts(qm, mean, 4000, seed=5).astype(np.float64)
    assert abs(counts.mean() - mean) < 4 * math.sqrt(mean / len(counts))
    assert abs(counts.var() / mean - 1) < 4 * math.sqrt(2 / len(counts))


@pytest.mark.parametrize("suffix, key, f32", POISSON)
def test_poisson_coordinates_uniform_in_the_box(qm, suffix, key, f32):
    lo, hi = [-2.0, 0.0, 5.0], [3.0, 1e-3, 5.5]
    out = pcf_tensor(qm, key, (4,))
    poisson_cls(qm, suffix).sample_poisson(out, 3, 4e6, lo, hi, qm.RandomGenerator(1))
    pts = np.concatenate(clouds(out, (4,)))
    assert len(pts) > 10000
    for d in range(3):
        assert np.all(pts[:, d] >= np.float32(lo[d])) and np.all(pts[:, d] <= np.float32(hi[d]))
    for d in range(3):
        assert stats.kstest(pts[:, d], stats.uniform(lo[d], hi[d] - lo[d]).cdf).pvalue > 1e-3


LENGTH = "lo and hi must have length equal to dim"
RATE = "rate must be finite and non-negative"
FINITE = "lo and hi must be finite in every dimension"
ORDER = "lo must be <= hi in every dimension"
REGION = r"rate \* volume is not finite \(the sampling region is too large\)"
TOO_LARGE = r"rate \* volume is too large to sample"
nan, inf = float("nan"), float("inf")

# (dim, rate, lo, hi, message for Poisson32, message for Poisson64), in the
# order of the checks; None: the call works.
ARGUMENTS = [
    (2, 1.0, [0.0], [1.0, 1.0], LENGTH, LENGTH),
    (0, 1.0, [0.0], [], LENGTH, LENGTH),
    (1, nan, [0.0, 1.0], [nan], LENGTH, LENGTH),
    (1, -0.0, [0.0], [1.0], None, None),
    (1, nan, [nan], [1.0], RATE, RATE),
    (1, inf, [0.0], [1.0], RATE, RATE),
    (1, -1.0, [2.0], [1.0], RATE, RATE),
    (1, 1.0, [nan], [1.0], FINITE, FINITE),
    (1, 1.0, [0.0], [-inf], FINITE, FINITE),
    (2, 1.0, [2.0, 0.0], [1.0, inf], ORDER, ORDER),
    (2, 1.0, [0.0, 2.0], [inf, 1.0], FINITE, FINITE),
    (2, 1e-40, [-1e20, -1e20], [1e20, 1e20], REGION, None),
    (1, 1.0, [-1e308], [1e308], FINITE, REGION),  # infinite once in float32
    (0, 1e19, [], [], TOO_LARGE, TOO_LARGE),
    (0, 2.0**63, [], [], TOO_LARGE, TOO_LARGE),
    (0, 2.0**62, [], [], None, None),
    (0, 0.0, [], [], None, None),
    (2, 0.0, [0.0, 0.0], [1.0, 1.0], None, None),
    (2, 5.0, [0.0, 1.0], [1.0, 1.0], None, None),
]


@pytest.mark.parametrize("suffix, key, f32", POISSON)
@pytest.mark.parametrize("dim, rate, lo, hi, msg32, msg64", ARGUMENTS)
def test_poisson_argument_table(qm, suffix, key, f32, dim, rate, lo, hi, msg32, msg64):
    msg = msg32 if f32 else msg64
    out = pcf_tensor(qm, key, (3,))
    before = clouds(out, (3,))
    g = qm.RandomGenerator(9)
    sample = poisson_cls(qm, suffix).sample_poisson
    if msg is not None:
        with pytest.raises(ValueError, match="^" + msg + "$"):
            sample(out, dim, rate, lo, hi, g)
        assert all(np.array_equal(a, b) for a, b in zip(clouds(out, (3,)), before))
        assert first_times(qm, (1,), g) == reference_times(9, 1)  # not advanced
        return
    sample(out, dim, rate, lo, hi, g)
    assert first_times(qm, (1,), g) == reference_times(12, 1)
    for i in range(3):
        shape = out._get_element([i]).shape
        assert len(shape) == 2 and shape[1] == dim
        if rate == 0 or (dim and min(h - l for l, h in zip(lo, hi)) == 0):
            assert shape[0] == 0


def test_poisson_float32_region_samples_in_double(qm):
    out = qm.PointCloud64Tensor(qm.Shape([2000]))
    qm.point_process.Poisson64.sample_poisson(out, 2, 1e-40, [-1e20, -1e20], [1e20, 1e20])
    counts = [out._get_element([i]).shape[0] for i in range(2000)]
    assert abs(np.mean(counts) - 4) < 0.2


@pytest.mark.parametrize(
    "lo, hi",
    [((0.0, 0.0), (1.0, 2.0)), (map(float, [0, 0]), (x for x in [1.0, 2.0])), (np.zeros(2), np.array([1.0, 2.0]))],
)
def test_poisson_bounds_as_sequences(qm, lo, hi):
    a, b = qm.PointCloud64Tensor(qm.Shape([3])), qm.PointCloud64Tensor(qm.Shape([3]))
    qm.point_process.Poisson64.sample_poisson(a, 2, 3.0, [0.0, 0.0], [1.0, 2.0], qm.RandomGenerator(2))
    qm.point_process.Poisson64.sample_poisson(
        out=b, dim=2, rate=3.0, lo=lo, hi=hi, generator=qm.RandomGenerator(2)
    )
    assert all(np.array_equal(x, y) for x, y in zip(clouds(a, (3,)), clouds(b, (3,))))


@pytest.mark.parametrize(
    "args",
    [
        (None, 1, 1.0, [0.0], [1.0]),
        ("PointCloud32Tensor", 1, 1.0, [0.0], [1.0]),
        ("PointCloud64Tensor", -1, 1.0, [0.0], [1.0]),
        ("PointCloud64Tensor", 1.0, 1.0, [0.0], [1.0]),
        ("PointCloud64Tensor", 1, 1.0, "0", [1.0]),
        ("PointCloud64Tensor", 1, 1.0, [0.0], [1.0], 3),
    ],
)
def test_poisson_argument_types(qm, args):
    key, *rest = args
    out = None if key is None else getattr(qm, key)(qm.Shape([2]))
    with pytest.raises(TypeError):
        qm.point_process.Poisson64.sample_poisson(out, *rest)


@pytest.mark.parametrize("suffix, key, f32", POISSON)
def test_poisson_same_for_every_worker_count(qm, all_cpus, suffix, key, f32):
    results = []
    for n in (1, os.cpu_count()):
        qm.limit_cpus(n)
        out = pcf_tensor(qm, key, (7, 9))
        poisson_cls(qm, suffix).sample_poisson(out, 3, 40.0, [0.0] * 3, [1.0] * 3, qm.RandomGenerator(3))
        results.append(clouds(out, (7, 9)))
    assert all(np.array_equal(a, b) for a, b in zip(*results))


def test_poisson_zero_stride_out_same_for_every_worker_count(qm, all_cpus):
    results = []
    for n in (1, os.cpu_count()):
        qm.limit_cpus(n)
        out = qm.PointCloud64Tensor(qm.Shape([1])).broadcast_to([50])
        qm.point_process.Poisson64.sample_poisson(out, 2, 20.0, [0.0, 0.0], [1.0, 1.0], qm.RandomGenerator(4))
        results.append(np.asarray(out._get_element([0])))
    plain = qm.PointCloud64Tensor(qm.Shape([50]))
    qm.point_process.Poisson64.sample_poisson(plain, 2, 20.0, [0.0, 0.0], [1.0, 1.0], qm.RandomGenerator(4))
    assert np.array_equal(results[0], results[1])
    assert np.array_equal(results[0], np.asarray(plain._get_element([49])))


@pytest.mark.parametrize("suffix, key, f32", POISSON)
def test_poisson_huge_point_clouds_raise_memory_error(qm, suffix, key, f32):
    out = pcf_tensor(qm, key, (3,))
    g = qm.RandomGenerator(6)
    # count * dim overflows; then a count that fits but no memory holds. Both
    # fail before a point is drawn (the generator moved by the reservation only).
    with pytest.raises(MemoryError):
        poisson_cls(qm, suffix).sample_poisson(out, 8, 2.0**62, [0.0] * 8, [1.0] * 8, g)
    with pytest.raises(MemoryError):
        poisson_cls(qm, suffix).sample_poisson(out, 3, 1e15, [0.0] * 3, [1.0] * 3, g)
    assert all(c.shape == () for c in clouds(out, (3,)))  # out was left as it was
    assert first_times(qm, (1,), g) == reference_times(12, 1)  # both calls reserved


def test_poisson_releases_the_gil_while_waiting(qm, all_cpus):
    from pcf_tensors import assert_other_threads_run

    out = qm.PointCloud64Tensor(qm.Shape([64]))
    assert_other_threads_run(lambda: qm.point_process.Poisson64.sample_poisson(
        out, 3, 50.0, [0.0] * 3, [1.0] * 3, qm.RandomGenerator(1)))
