"""Rectangle and Backend classes: the walk, norms, native combine and reductions."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from native_library import native_function_address
from quillmoth import _qm_cpu as qm

TYPES = [("_f32_f32", np.float32), ("_f64_f64", np.float64), ("_i32_i32", np.int32), ("_i64_i64", np.int64)]
FLOAT_TYPES = TYPES[:2]
INT_TYPES = TYPES[2:]
SHORT = {"_f32_f32": "f32", "_f64_f64": "f64", "_i32_i32": "i32", "_i64_i64": "i64"}
END = {"_f32_f32": float(np.finfo(np.float32).max), "_f64_f64": float(np.finfo(np.float64).max),
       "_i32_i32": 2**31 - 1, "_i64_i64": 2**63 - 1}


def ids(types):
    return [s for s, _ in types]


def make(suffix, dtype, rows):
    return getattr(qm, "Pcf" + suffix)(np.array(rows, dtype=dtype).reshape(-1, 2))


def backend(suffix):
    return getattr(qm, "Backend" + suffix)


def rect(suffix, *fields):
    return getattr(qm, "Rectangle" + suffix)(*fields)


def fields(r):
    return (r.left, r.right, r.f_value, r.g_value)


@pytest.fixture(scope="module")
def native():
    def address(name, suffix):
        return native_function_address(f"qm_test_{name}_{SHORT[suffix]}")

    return address


# ------------------------------------------------------------------- Rectangle


def test_rectangle_fields_repr_and_equality():
    r = qm.Rectangle_f32_f32()
    assert repr(r) == "Rectangle(left=0, right=0, fv=0, gv=0)"
    assert r == qm.Rectangle_f32_f32(0, 0, 0, 0)
    r.left = 0.1
    assert r.left == 0.10000000149011612 and "left=0.1," in repr(r)
    r.right = 1e39
    assert r.right == float("inf") and "right=inf" in repr(r)
    assert repr(qm.Rectangle_f64_f64(0, 2.5, 1, -3)) == "Rectangle(left=0, right=2.5, fv=1, gv=-3)"
    assert repr(qm.Rectangle_f64_f64(0, 3.4028234663852886e38, 0, 0)) == "Rectangle(left=0, right=3.40282e+38, fv=0, gv=0)"
    i = qm.Rectangle_i64_i64(left=1, right=2, f_value=-3, g_value=4)
    assert repr(i) == "Rectangle(left=1, right=2, fv=-3, gv=4)" and fields(i) == (1, 2, -3, 4)
    a, b = qm.Rectangle_i32_i32(1, 2, 3, 4), qm.Rectangle_i32_i32(1, 2, 3, 4)
    assert a == b
    b.g_value = 5
    assert not a == b
    nan = qm.Rectangle_f64_f64(0, 1, float("nan"), 0)
    assert not nan == nan
    assert qm.Rectangle_f64_f64(0.0, 1, 0, 0) == qm.Rectangle_f64_f64(-0.0, 1, 0, 0)


@pytest.mark.parametrize(
    "call",
    [
        lambda: qm.Rectangle_i32_i32(0, 2**31, 0, 0),
        lambda: qm.Rectangle_i32_i32(0, 1.5, 0, 0),
        lambda: qm.Rectangle_f64_f64(0, 1),
        lambda: qm.Rectangle_f64_f64(0, 1, 2, 3) == 5,
        lambda: qm.Rectangle_f32_f32() == qm.Rectangle_f64_f64(),
        lambda: {qm.Rectangle_f64_f64()},
        lambda: setattr(qm.Rectangle_i64_i64(), "left", 0.5),
    ],
)
def test_rectangle_type_errors(call):
    with pytest.raises(TypeError):
        call()


# ------------------------------------------------------------------------ walk


def test_iterate_rectangles_lists_and_defaults():
    b = qm.Backend_f64_f64
    f = make("_f64_f64", np.float64, [[0, 1], [3, 2], [3, 5], [7, 4]])
    z = qm.Pcf_f64_f64()
    got = [fields(r) for r in b.iterate_rectangles(f, z, 0, 10)]
    assert got == [(0, 3, 1, 0), (3, 3, 2, 0), (3, 7, 5, 0), (7, 10, 4, 0)]
    f = make("_f64_f64", np.float64, [[0, 1], [2, 5]])
    g = make("_f64_f64", np.float64, [[0, 0], [2, 3], [4, 1]])
    assert [fields(r) for r in b.iterate_rectangles(f, g, 0, 10)] == [(0, 2, 1, 0), (2, 4, 5, 3), (4, 10, 5, 1)]
    assert [fields(r) for r in b.iterate_rectangles(f, g, a=3, b=4)] == [(3, 4, 5, 3)]
    assert b.iterate_rectangles(f, g, 3, 3) == [] and b.iterate_rectangles(f, g, 4, 3) == []
    assert b.iterate_rectangles(f, g, float("nan"), 3) == []
    full = b.iterate_rectangles(f, g)
    assert full == b.iterate_rectangles(g=g, f=f, a=0.0, b=1.7976931348623157e308)
    assert full == b.iterate_rectangles(f, g, b=1.7976931348623157e308)
    full[0].left = 7  # independent copies
    assert b.iterate_rectangles(f, g)[0].left == 0


@pytest.mark.parametrize("suffix,dtype", TYPES, ids=ids(TYPES))
def test_iterate_rectangles_ends_at_end_time(suffix, dtype):
    b = backend(suffix)
    end = END[suffix]
    f = make(suffix, dtype, [[0, 1], [end, 2]])
    rs = b.iterate_rectangles(f, getattr(qm, "Pcf" + suffix)())
    assert [fields(r) for r in rs] == [(0, end, 1, 0)]
    np.testing.assert_array_equal(np.asarray(b.add(f, getattr(qm, "Pcf" + suffix)())), [[0, 1]])


def test_iterate_rectangles_infinite_breakpoints():
    f = make("_f32_f32", np.float32, [[0, 1], [np.inf, 2]])
    g = make("_f32_f32", np.float32, [[0, 3], [np.inf, 4]])
    rs = qm.Backend_f32_f32.iterate_rectangles(f, g)
    assert [fields(r) for r in rs] == [(0, END["_f32_f32"], 1, 3)]
    np.testing.assert_array_equal(np.asarray(f + g), [[0, 4]])


@pytest.mark.parametrize(
    "call",
    [
        lambda: qm.Backend_i32_i32.iterate_rectangles(qm.Pcf_i32_i32(), qm.Pcf_i32_i32(), 0, 2**31),
        lambda: qm.Backend_i32_i32.iterate_rectangles(qm.Pcf_i32_i32(), qm.Pcf_i32_i32(), 0.5),
        lambda: qm.Backend_f32_f32.add(qm.Pcf_f32_f32(), qm.Pcf_f64_f64()),
        lambda: qm.Backend_f32_f32.add(f=qm.Pcf_f32_f32(), g=qm.Pcf_f32_f32()),
        lambda: qm.Backend_f64_f64.combine(qm.Pcf_f64_f64(), qm.Pcf_f64_f64(), -1),
        lambda: qm.Backend_f64_f64.combine(qm.Pcf_f64_f64(), qm.Pcf_f64_f64(), 1.5),
        lambda: qm.Backend_f64_f64.average("ab"),
        lambda: qm.Backend_f64_f64.average([qm.Pcf_f64_f64(), qm.Pcf_f32_f32()]),
        lambda: qm.Backend_f64_f64.parallel_reduce([qm.Pcf_f64_f64()], 2**64),
    ],
)
def test_backend_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_backend_add_on_class_and_instance():
    f = make("_f32_f32", np.float32, [[0, 1]])
    g = make("_f32_f32", np.float32, [[0, 2]])
    np.testing.assert_array_equal(np.asarray(qm.Backend_f32_f32.add(f, g)), [[0, 3]])
    np.testing.assert_array_equal(np.asarray(qm.Backend_f32_f32().add(f, g)), [[0, 3]])


# ----------------------------------------------------------------------- norms


def pieces(rows, end):
    """(value, width) of each piece, the last one up to the end time."""
    rows = np.asarray(rows)
    out = []
    for k in range(len(rows)):
        right = rows[k + 1, 0] if k + 1 < len(rows) else end
        out.append((rows[k, 1], right - rows[k, 0]))
    return out


@pytest.mark.parametrize("seed", range(5))
def test_float32_norms_are_sequential_float32_sums(seed):
    rng = np.random.default_rng(seed)
    n = 50
    times = np.concatenate([[0], np.sort(rng.uniform(0, 100, n - 1))]).astype(np.float32)
    values = rng.normal(size=n).astype(np.float32)
    values[-1] = 0
    rows = np.stack([times, values], axis=1)
    f = qm.Pcf_f32_f32(rows)
    end = np.float32(END["_f32_f32"])
    l1 = l2 = lp = np.float32(0)
    p = np.float32(3.0)
    for v, w in pieces(rows, end):
        l1 = np.float32(l1 + np.abs(v) * w)
        l2 = np.float32(l2 + (w * v) * v)
        lp = np.float32(lp + np.power(np.abs(v), p) * w)
    b = qm.Backend_f32_f32
    assert b.single_l1_norm(f) == float(l1)
    assert b.single_l2_norm(f) == float(np.sqrt(l2))
    assert b.single_lp_norm(f, 3.0) == float(np.power(lp, np.float32(1) / p))
    assert b.single_linfinity_norm(f) == float(np.max(np.abs(values)))


def test_norm_closed_forms():
    b64, b32 = qm.Backend_f64_f64, qm.Backend_f32_f32
    f = make("_f64_f64", np.float64, [[0, 1], [2, -3], [5, 0]])
    assert b64.single_l1_norm(f) == 11
    assert b64.single_lp_norm(f, 2) == np.sqrt(29) == b64.single_l2_norm(f)
    assert b64.single_lp_norm(f, 1.0) == 11
    assert b32.single_l1_norm(make("_f32_f32", np.float32, [[0, 2], [1, 0]])) == 2
    assert b32.single_l1_norm(make("_f32_f32", np.float32, [[0, 1]])) == END["_f32_f32"]
    assert b32.single_l1_norm(make("_f32_f32", np.float32, [[0, 2]])) == float("inf")
    assert b32.single_l1_norm(qm.Pcf_f32_f32()) == 0
    assert b64.single_linfinity_norm(make("_f64_f64", np.float64, [[0, -5], [1, 3]])) == 5
    assert b64.single_linfinity_norm(make("_f64_f64", np.float64, [[0, np.nan], [1, np.nan]])) == 0


@pytest.mark.parametrize("suffix,dtype", INT_TYPES, ids=ids(INT_TYPES))
def test_integer_norms(suffix, dtype):
    b = backend(suffix)
    three = make(suffix, dtype, [[0, 3], [2, 0]])
    assert b.single_l2_norm(three) == 4 and type(b.single_l2_norm(three)) is int
    assert b.single_l1_norm(make(suffix, dtype, [[0, 1], [2, -3], [5, 0]])) == 11
    one = make(suffix, dtype, [[0, 3], [1, 0]])
    assert b.single_lp_norm(one, 2) == 3 and b.single_lp_norm(one, 2.9) == 3
    assert b.single_linfinity_norm(make(suffix, dtype, [[0, -5], [1, 3]])) == 5
    info = np.iinfo(dtype)
    # |MIN| does not fit: the largest value stands for it
    assert b.single_linfinity_norm(make(suffix, dtype, [[0, int(info.min)]])) == int(info.max)


# ------------------------------------------------------- combine and reductions


def combine_oracle(f, g, op):
    """combine of two Pcfs with strictly increasing times, through evaluation
    on the union of breakpoints, neighbouring equal values joined."""
    times = np.union1d(f[:, 0], g[:, 0])
    values = op(evaluate(f, times), evaluate(g, times))
    keep = np.concatenate([[True], values[1:] != values[:-1]])
    return np.stack([times[keep], values[keep]], axis=1).astype(f.dtype)


def evaluate(pts, t):
    return pts[np.searchsorted(pts[:, 0], t, side="right") - 1, 1]


def twice_minus(dtype):
    if np.issubdtype(dtype, np.integer):
        return lambda f, g: (f.astype(np.uint64) * 2 - g.astype(np.uint64)).astype(dtype)
    return lambda f, g: (f + f) - g


def reduce_oracle(pcfs, op, chunk):
    level = []
    for lo in range(0, len(pcfs), chunk):
        acc = pcfs[lo]
        for p in pcfs[lo + 1 : lo + chunk]:
            acc = combine_oracle(acc, p, op)
        level.append(acc)
    while len(level) > 1:
        level = [combine_oracle(level[i], level[i + 1], op) if i + 1 < len(level) else level[i]
                 for i in range(0, len(level), 2)]
    return level[0]


def random_strict_rows(rng, dtype, n):
    times = np.concatenate([[0], np.sort(rng.choice(np.arange(1, 60), size=n - 1, replace=False))])
    if np.issubdtype(dtype, np.floating):
        values = rng.normal(size=n)
    else:
        values = rng.integers(-50, 50, size=n)
    return np.stack([times, values], axis=1).astype(dtype)


@pytest.mark.parametrize("suffix,dtype", TYPES, ids=ids(TYPES))
def test_combine_with_native_functions(suffix, dtype, native):
    b = backend(suffix)
    rng = np.random.default_rng(3)
    rows_f, rows_g = random_strict_rows(rng, dtype, 9), random_strict_rows(rng, dtype, 6)
    f, g = make(suffix, dtype, rows_f), make(suffix, dtype, rows_g)
    got = np.asarray(b.combine(f, g, native("twice_minus", suffix)))
    np.testing.assert_array_equal(got, combine_oracle(rows_f, rows_g, twice_minus(dtype)))
    np.testing.assert_array_equal(np.asarray(b.combine(f, g, native("first", suffix))), rows_f)
    width = np.asarray(b.combine(f, g, native("width", suffix)))
    # the last rectangle always ends at the end time
    assert width[-1, 1] == np.array(END[suffix], dtype=dtype) - width[-1, 0]
    with pytest.raises(ValueError):
        b.combine(f, g, 0)
    with pytest.raises(ValueError):
        b.parallel_reduce([f, g], 0)


@pytest.mark.parametrize("suffix,dtype", TYPES, ids=ids(TYPES))
@pytest.mark.parametrize("n", [1, 2, 7, 8, 9, 16, 17, 25, 64, 65])
def test_parallel_reduce_bracketing(suffix, dtype, n, native):
    rng = np.random.default_rng(n)
    rows = [random_strict_rows(rng, dtype, int(rng.integers(1, 8))) for _ in range(n)]
    got = backend(suffix).parallel_reduce([make(suffix, dtype, r) for r in rows], native("twice_minus", suffix))
    np.testing.assert_array_equal(np.asarray(got), reduce_oracle(rows, twice_minus(dtype), 8))


def test_parallel_reduce_bracketing_is_observable(native):
    # a left fold of the same inputs differs, so the test above sees the tree
    rng = np.random.default_rng(17)
    rows = [random_strict_rows(rng, np.float64, 4) for _ in range(17)]
    op = twice_minus(np.float64)
    assert not np.array_equal(reduce_oracle(rows, op, 8), reduce_oracle(rows, op, 17))


@pytest.mark.parametrize("suffix,dtype", TYPES, ids=ids(TYPES))
def test_average_follows_the_pairwise_tree(suffix, dtype):
    rng = np.random.default_rng(5)
    for n in (1, 2, 3, 5, 13):
        rows = [random_strict_rows(rng, dtype, int(rng.integers(1, 6))) for _ in range(n)]
        summed = reduce_oracle(rows, lambda f, g: f + g, 2)
        if np.issubdtype(dtype, np.integer):
            q = np.abs(summed[:, 1]) // n * np.sign(summed[:, 1])
            summed[:, 1] = q.astype(dtype)
        else:
            summed[:, 1] = summed[:, 1] / dtype(n)
        np.testing.assert_array_equal(np.asarray(backend(suffix).average([make(suffix, dtype, r) for r in rows])), summed)


@pytest.mark.parametrize("suffix,dtype", INT_TYPES, ids=ids(INT_TYPES))
def test_integer_average_truncates(suffix, dtype):
    b = backend(suffix)
    assert np.asarray(b.average([make(suffix, dtype, [[0, 3]]), make(suffix, dtype, [[0, 4]])]))[0, 1] == 3
    assert np.asarray(b.average([make(suffix, dtype, [[0, -3]]), make(suffix, dtype, [[0, -4]])]))[0, 1] == -3
    # sum 2 on [0, 5), 3 from 5: both halves are 1, both points kept
    got = b.average([make(suffix, dtype, [[0, 1], [5, 2]]), make(suffix, dtype, [[0, 1]])])
    np.testing.assert_array_equal(np.asarray(got), [[0, 1], [5, 1]])


def test_reductions_accept_any_sequence_and_refuse_empty(native):
    b = qm.Backend_f64_f64
    pcfs = [make("_f64_f64", np.float64, [[0, v]]) for v in (1.0, 2.0, 6.0)]
    for seq in (pcfs, tuple(pcfs), (p for p in pcfs)):
        np.testing.assert_array_equal(np.asarray(b.average(seq)), [[0, 3]])
    np.testing.assert_array_equal(np.asarray(pcfs[0]), [[0, 1]])
    for call in (lambda: b.average([]), lambda: b.parallel_reduce([], native("diff", "_f64_f64"))):
        with pytest.raises(ValueError, match="^cannot reduce an empty sequence of Pcfs$"):
            call()


def test_failure_inside_a_reduction_task_reaches_python():
    # Tasks of this reduction need far more memory than its inputs: under an
    # address-space limit, a task's allocation fails and the call raises.
    script = textwrap.dedent(
        """
        import resource
        import numpy as np
        from quillmoth import _qm_cpu as qm
        n, k = 200_000, 16
        def rows(i):
            t = np.arange(n) * k + i
            t[0] = 0
            return np.stack([t, np.full(n, i + 1.0)], axis=1)
        qm.limit_cpus(1)  # no thread needs starting once the limit is set
        pcfs = [qm.Pcf_f64_f64(rows(i)) for i in range(k)]
        qm.Backend_f64_f64.average([qm.Pcf_f64_f64()] * 256)  # start the worker
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 3 * n * k * 16 // 2, resource.RLIM_INFINITY))
        try:
            qm.Backend_f64_f64.average(pcfs)
            print("no failure")
        except MemoryError:
            print("MemoryError")
        """
    )
    env = dict(os.environ, MALLOC_ARENA_MAX="1")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=120)
    assert out.stdout.strip() == "MemoryError", out.stderr


def test_reduction_waits_without_the_gil():
    from pcf_tensors import assert_other_threads_run

    n, k = 100_000, 32
    pcfs = []
    for i in range(k):
        t = np.arange(n) * k + i
        t[0] = 0
        pcfs.append(qm.Pcf_f64_f64(np.stack([t, np.full(n, i + 1.0)], axis=1)))
    # the main thread kept running while the reduction was under way
    assert_other_threads_run(lambda: qm.Backend_f64_f64.average(pcfs))


def test_classes_of_each_suffix_exist():
    for suffix, _ in TYPES:
        for kind in ("Pcf", "Rectangle", "Backend", "Future"):
            cls = getattr(qm, kind + suffix)
            assert cls.__name__ == kind + suffix
        getattr(qm, "Future" + suffix)()
        getattr(qm, "Backend" + suffix)()
