"""Objects come only from their constructors, and from the first of them to
finish. `cls.__new__(cls)` without `__init__` would leave methods running on
unconstructed memory, and so would an object whose `__init__` has not run or
not finished (a subclass's `__init__` can hand out self before calling the
base's). A second `__init__` that finishes while the first still converts
its arguments (Python code: `__index__`, `__array__`) or fills (other threads
run at its polls) must leave the first value in place. The cases that used
to crash or abort run in one child process per kind, whose report the tests
read."""

import gc
import json
import operator
import pathlib
import subprocess
import sys
import threading
import types

import numpy as np
import pytest

from conftest import subprocess_env
from quillmoth import _qm_cpu as qm

MESSAGE = "object used before its __init__ has finished"


def module_classes(scope, prefix):
    for value in vars(scope).values():
        if isinstance(value, type) and value.__module__.startswith("quillmoth"):
            yield value
        elif isinstance(value, types.ModuleType) and value.__name__.startswith(prefix + "."):
            yield from module_classes(value, value.__name__)


CLASSES = sorted(set(module_classes(qm, qm.__name__)), key=lambda c: c.__qualname__)
NAMES = [c.__qualname__ for c in CLASSES]
BY_NAME = dict(zip(NAMES, CLASSES))


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__qualname__)
def test_new_without_init_is_refused(cls):
    with pytest.raises(TypeError):
        cls.__new__(cls)
    with pytest.raises(TypeError):
        object.__new__(cls)


def test_subclasses_still_construct():
    class Scaled(qm.Pcf_f64_f64):
        pass

    f = Scaled(np.array([[0.0, 2.0], [1.0, 0.0]]))
    assert isinstance(f, qm.Pcf_f64_f64)
    assert qm.Backend_f64_f64.single_l1_norm(f + f) == 4.0
    with pytest.raises(TypeError):
        Scaled.__new__(Scaled)


def unconstructed(cls):
    """An instance of a subclass of cls whose __init__ does not call cls's."""
    seen = []

    class Exposed(cls):
        def __init__(self, *args):
            seen.append(self)

    try:
        Exposed()
    except TypeError:  # pybind11: the base's __init__ was not called
        pass
    return seen[0]


def in_child(function):
    """Runs function() of this module in a fresh interpreter; its JSON result,
    or the child's stderr when it died."""
    here = pathlib.Path(__file__).parent
    code = (f"import sys, json; sys.path.insert(0, {str(here)!r})\n"
            f"import test_construction as t\nprint(json.dumps(t.{function}()))")
    out = subprocess.run([sys.executable, "-c", code], env=subprocess_env(), capture_output=True,
                         text=True, timeout=300)
    return json.loads(out.stdout) if out.returncode == 0 else {"died": out.stderr[-2000:]}


# ------------------------------------------------ an object not constructed

def calls_on_self(cls):
    """Each method and property getter of cls called with self alone (static
    members take no self)."""
    for name, attr in vars(cls).items():
        if name in ("__init__", "__setstate__"):
            continue
        if type(attr) is property:
            yield name, attr.fget
        elif type(attr).__name__ == "instancemethod":
            yield name, getattr(cls, name)


def unconstructed_use_report():
    """Per class, the calls on an unconstructed object that did not raise
    TypeError. pybind11's enum finds an enum's name through comparisons,
    which fail quietly: "???" is no value read."""
    report = {}
    for cls in CLASSES:
        u, wrong = unconstructed(cls), []
        for name, call in calls_on_self(cls):
            try:
                result = call(u)
                if "???" not in str(result):
                    wrong.append(f"{name} returned {result!r}")
            except TypeError:
                pass
            except Exception as e:
                wrong.append(f"{name} raised {e!r}")
        report[cls.__qualname__] = wrong
    return report


@pytest.fixture(scope="module")
def use_report():
    return in_child("unconstructed_use_report")


@pytest.mark.parametrize("name", NAMES)
def test_an_object_used_before_its_init_raises_type_error(use_report, name):
    assert "died" not in use_report, use_report.get("died")
    assert use_report[name] == []


# The object as an argument other than self, as an element of a list, and as
# the source of a buffer.
OTHER_USES = {
    "argument": lambda: qm.Float64Tensor(qm.Shape([1])).array_equal(unconstructed(qm.Float64Tensor)),
    "element": lambda: qm.Pcf64Tensor(qm.Shape([1]), unconstructed(qm.Pcf_f64_f64)),
    "list_item": lambda: qm.Float64Tensor.concatenate([qm.Float64Tensor(qm.Shape([1])),
                                                       unconstructed(qm.Float64Tensor)]),
    "pcf_operand": lambda: qm.Backend_f64_f64.add(qm.Pcf_f64_f64(), unconstructed(qm.Pcf_f64_f64)),
}


def other_uses_report():
    report = {}
    for name, use in OTHER_USES.items():
        try:
            use()
            report[name] = "no error"
        except TypeError as e:
            report[name] = str(e)
        except Exception as e:
            report[name] = repr(e)
    try:
        memoryview(unconstructed(qm.Float64Tensor))
        report["buffer"] = "no error"
    except BufferError as e:  # pybind11 keeps the reason as the cause
        report["buffer"] = str(e.__cause__)
    return report


def test_an_object_not_constructed_is_refused_wherever_it_is_passed():
    report = in_child("other_uses_report")
    assert report == dict.fromkeys([*OTHER_USES, "buffer"], MESSAGE), report


# ----------------------------------------------------- a second __init__

class Hooked:
    """A number or array that calls hook() when it is converted: Python code
    that an __init__ runs after pybind11 has checked that the object holds no
    value yet."""

    def __init__(self, value, hook):
        self.value, self.hook = value, hook

    def _converted(self):
        self.hook()
        return self.value

    def __index__(self):
        return operator.index(self._converted())

    def __float__(self):
        return float(self._converted())

    def __bool__(self):
        return bool(self._converted())

    def __array__(self, dtype=None, copy=None):
        return np.asarray(self._converted(), dtype=dtype)


def pcf_points(f):
    return np.asarray(f).tolist()


def noise_of(generator):
    out = qm.Pcf64Tensor(qm.Shape([1]))
    qm.Random_f64_f64.noisy_sin(out, 4, generator)
    return pcf_points(out._get_element([0]))


def pair(k, hook):
    return Hooked(np.array([[0.0, 1.0 + k]]), hook)


# Class name -> (the arguments of construction k (0 or 1), one of them
# converted through hook; what tells the constructions apart). The Pcf and
# barcode keys call a method first: numpy takes an object whose buffer fails
# for an opaque scalar.
NUMBER_TENSORS = ["BoolTensor", "Float32Tensor", "Float64Tensor", "Int32Tensor", "Int64Tensor",
                  "Uint32Tensor", "Uint64Tensor"]
SUFFIXES = ["f32_f32", "f64_f64", "i32_i32", "i64_i64"]
CONSTRUCTIONS = {
    **{n: (lambda k, hook: [qm.Shape([1 + k]), Hooked(k, hook)], lambda t: repr(t.shape))
       for n in NUMBER_TENSORS},
    **{f"Pcf_{s}": (lambda k, hook: [pair(k, hook)], lambda f: (f.size(), pcf_points(f)))
       for s in SUFFIXES},
    **{f"Rectangle_{s}": (lambda k, hook: [Hooked(k, hook), 5, 1, 2], lambda r: r.left)
       for s in SUFFIXES},
    **{f"Barcode{b}": (lambda k, hook: [pair(k, hook)], lambda b: (len(b), pcf_points(b)))
       for b in (32, 64)},
    **{f"DistanceMatrix_{s}": (lambda k, hook: [Hooked(2 + k, hook)], lambda m: m.size)
       for s in ("f32", "f64")},
    **{f"SymmetricMatrix_{s}": (lambda k, hook: [Hooked(2 + k, hook), 0.5], lambda m: m.size)
       for s in ("f32", "f64")},
    "Shape": (lambda k, hook: [[Hooked(2 + k, hook), 3]], repr),
    "RandomGenerator": (lambda k, hook: [Hooked(7 + k, hook)], noise_of),
    "_GatedTask": (lambda k, hook: [Hooked(1 + k, hook)], lambda g: g.work_completed()),
    "FutureStatus": (lambda k, hook: [Hooked(k, hook)], int),
}
# Constructors without arguments, or whose arguments are objects of the
# module: no Python code runs between the check and the construction but at
# the polls of a long fill.
NO_ARGUMENT_RUNS_PYTHON = {n for n in NAMES if n.startswith(("Future_", "Backend_"))} | {
    f"{k}Tensor" for k in ("Pcf32", "Pcf64", "Pcf32i", "Pcf64i", "PointCloud32", "PointCloud64",
                           "SymmetricMatrix32", "SymmetricMatrix64", "DistanceMatrix32",
                           "DistanceMatrix64", "Barcode32", "Barcode64")}
PLACES = ["this thread", "another thread"]


def second_init_report():
    """Construction 0 of an unconstructed object converts an argument whose
    hook, on the first conversion, uses the object, then runs construction 1
    of it to the end, on this thread or another: construction 1 finished
    first and must stay."""
    report = {}
    for name, (args, key) in CONSTRUCTIONS.items():
        cls = BY_NAME[name]
        for place in PLACES:
            obj, seen = unconstructed(cls), {}

            def second():
                cls.__init__(obj, *args(1, lambda: None))

            def hook():
                if seen:
                    return
                try:
                    key(obj)
                    seen["use"] = "no error"
                except TypeError as e:
                    seen["use"] = str(e)
                if place == "this thread":
                    second()
                else:
                    other = threading.Thread(target=second)
                    other.start()
                    other.join()

            cls.__init__(obj, *args(0, hook))
            kept = key(obj) == key(cls(*args(1, lambda: None)))
            report[f"{name} on {place}"] = [seen.get("use"), kept]
            del obj  # the dealloc of an object holding two values aborted
    gc.collect()
    return report


@pytest.fixture(scope="module")
def second_init():
    return in_child("second_init_report")


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("name", sorted(CONSTRUCTIONS))
def test_a_second_init_that_finishes_first_is_kept(second_init, name, place):
    assert "died" not in second_init, second_init.get("died")
    assert second_init[f"{name} on {place}"] == [MESSAGE, True]


def test_every_constructor_meets_the_second_init_here():
    with_init = {n for n, c in BY_NAME.items()
                 if type(vars(c).get("__init__")).__name__ == "instancemethod"}
    assert with_init == set(CONSTRUCTIONS) | NO_ARGUMENT_RUNS_PYTHON
