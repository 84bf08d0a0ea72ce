"""Hostile but ordinary calls that used to crash, hang or return impossible
results: each crash case runs in a subprocess of its own, with a timeout."""

import glob
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import quillmoth
from conftest import subprocess_env
from quillmoth import _qm_cpu

BUILDS = ["_qm_cpu"] + sorted(
    os.path.basename(p).split(".")[0]
    for p in glob.glob(os.path.join(os.path.dirname(quillmoth.__file__), "_qm_cuda1*.so")))


def run_python(code, timeout=120):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=subprocess_env(),
                          capture_output=True, text=True, timeout=timeout)


# Every method and property accessor of every class of the module and its
# submodules, called unbound with None as self, with zero to three further
# arguments (so that methods with parameters get past the argument count).
NONE_AS_SELF = """
    import collections, sys, types
    from quillmoth import {build} as qm

    def classes(scope, seen):
        for value in list(vars(scope).values()):
            if id(value) in seen:
                continue
            if isinstance(value, type):
                seen.add(id(value))
                yield value
            elif isinstance(value, types.ModuleType) and value.__name__.startswith(qm.__name__ + "."):
                seen.add(id(value))
                yield from classes(value, seen)

    outcomes = collections.Counter()
    wrong = []
    for cls in classes(qm, set()):
        for name, attr in list(vars(cls).items()):
            if isinstance(attr, (staticmethod, classmethod, type)) or name == "__new__":
                continue
            if isinstance(attr, property):
                calls = [(attr.fget, 1), (attr.fset, 2), (attr.fdel, 1)]
            elif callable(attr):
                calls = [(attr, n) for n in range(1, 5)]
            else:
                continue
            for fn, n in calls:
                if fn is None:
                    continue
                # The last entry point tried is what a crash leaves on stderr.
                print(cls.__name__, name, n, file=sys.stderr, flush=True)
                try:
                    fn(None, *[0] * (n - 1))
                    outcome = "returned"
                except Exception as e:
                    outcome = type(e).__name__
                outcomes[outcome] += 1
                # Static class properties (the enumeration's) are not called
                # on an instance: they refuse None in their own way.
                if outcome != "TypeError" and not (isinstance(attr, property) and
                                                   name in ("__doc__", "__members__")):
                    wrong.append((cls.__name__, name, n, outcome))
    print(sum(outcomes.values()), wrong)
"""


@pytest.mark.parametrize("build", BUILDS)
def test_unbound_methods_refuse_none_as_self(build):
    out = run_python(NONE_AS_SELF.format(build=build), timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    count, wrong = out.stdout.split(" ", 1)
    assert int(count) > 1000
    assert wrong.strip() == "[]"


# A pool size the thread library cannot serve is refused up front, the pool
# in use stays, jobs still run on it and the process exits cleanly.
HUGE_POOLS = """
    import numpy as np
    from quillmoth import {build} as qm

    limits = [qm.limit_cpus] + ([qm.limit_gpus] if hasattr(qm, "limit_gpus") else [])
    for limit in limits:
        for n in [2**31 - 1, 70000, 65536, 4097, 2**64 - 1]:
            try:
                limit(n)
            except ValueError as e:
                assert str(e).endswith(f"the worker count {{n}} is too large (at most 4096)"), e
            else:
                raise AssertionError(f"{{limit.__name__}}({{n}}) was accepted")

    f = qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 2.0], [3.0, 0.0]]))
    t = qm.Pcf64Tensor(qm.Shape([40]))
    for i in range(40):
        t._set_element([i], f * float(i))
    job, out = qm.Distance_f64_f64.pdist_l1(t)
    assert job.wait_for(60000)
    qm.limit_cpus(4096)  # the cap itself is served
    job, out = qm.Distance_f64_f64.pdist_l1(t)
    assert job.wait_for(60000)
    print("done")
"""


@pytest.mark.parametrize("build", BUILDS)
def test_pool_sizes_beyond_the_cap_are_refused(build):
    out = run_python(HUGE_POOLS.format(build=build), timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() == "done"


TENSOR_CLASSES = sorted(n for n in dir(_qm_cpu)
                        if n.endswith("Tensor") and hasattr(getattr(_qm_cpu, n), "broadcast_to"))


@pytest.mark.parametrize("name", TENSOR_CLASSES)
@pytest.mark.parametrize("target, fits", [
    ([2**32, 2**32, 2], False),
    ([2**63, 1, 2], False),
    ([3, 2**62, 1, 2], False),
    ([2**31, 2**32 - 1, 2], True),   # 2**64 - 2**32 elements
    ([0, 2**63, 2**63, 2], True),    # no element at all
])
def test_broadcast_to_refuses_element_counts_beyond_64_bits(qm, name, target, fits):
    t = getattr(qm, name)(qm.Shape([1, 2]))
    if fits:
        assert list(t.broadcast_to(target).shape) == target
    else:
        with pytest.raises(MemoryError):
            t.broadcast_to(target)


# A barcode pair with a NaN, with its death below its birth, or born below 0
# or at +inf has no summary: its Pcf would hold NaN, negative or decreasing
# times.
INVALID_PAIRS = [
    ([np.nan, 1.0], "NaN is not a filtration value"),
    ([0.0, np.nan], "NaN is not a filtration value"),
    ([2.0, 1.0], "the death is below the birth"),
    ([np.inf, 1.0], "the death is below the birth"),
    ([0.0, -np.inf], "the death is below the birth"),
    ([-1.0, 1.0], "the birth is below 0"),
    ([-1e-30, np.inf], "the birth is below 0"),
    ([-np.inf, 0.0], "the birth is below 0"),
    ([np.inf, np.inf], "the birth is infinite"),
]


def summaries(bits):
    s = getattr(_qm_cpu.persistence, f"PersistenceBarcodeSummary{bits}")
    return {
        "stable rank": (s.barcode_to_stable_rank, s.spawn_barcode_to_stable_rank_task),
        "Betti curve": (s.barcode_to_betti_curve, s.spawn_barcode_to_betti_curve_task),
        "accumulated persistence": (
            lambda b: s.barcode_to_accumulated_persistence(b, 0.5),
            lambda bs, out: s.spawn_barcode_to_accumulated_persistence_task(bs, out, 0.5)),
    }


@pytest.mark.parametrize("bits", [32, 64])
@pytest.mark.parametrize("summary", ["stable rank", "Betti curve", "accumulated persistence"])
@pytest.mark.parametrize("pair, reason", INVALID_PAIRS)
def test_barcode_summaries_refuse_invalid_pairs(qm, bits, summary, pair, reason):
    P = qm.persistence
    single, spawn = summaries(bits)[summary]
    bars = np.array([[0.0, 1.0], [0.5, np.inf], pair, [1.0, 0.0]])  # the last is refused too
    bad = getattr(P, f"Barcode{bits}")(bars)
    with pytest.raises(ValueError, match=rf"^pair 2 \(birth .*, death .*\): {reason}$"):
        single(bad)

    # A job refuses before it starts: the output keeps its old shape.
    good = getattr(P, f"Barcode{bits}")(bars[:2])
    barcodes = getattr(P, f"Barcode{bits}Tensor")(qm.Shape([2, 3]), good)
    barcodes._set_element([1, 0], bad)
    out = getattr(qm, f"Pcf{bits}Tensor")(qm.Shape([4]))
    with pytest.raises(ValueError, match=rf"^barcode \(1, 0\), pair 2 \(birth .*\): {reason}$"):
        spawn(barcodes, out)
    assert out.shape == (4,)

    # Equal birth and death is a valid (empty) bar; so is a birth at -0.
    assert single(getattr(P, f"Barcode{bits}")(np.array([[1.0, 1.0]]))) is not None
    assert single(getattr(P, f"Barcode{bits}")(np.array([[-0.0, 1.0]]))) is not None
