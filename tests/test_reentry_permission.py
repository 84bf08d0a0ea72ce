"""Python code that a call runs (a file's `write` or `read` and the drop of
what they return, a native callback, a warnings hook, a finalizer that the
garbage collector runs, the drop of the array numpy made of an argument)
may call quillmoth again without pushing a Python frame of its own: a
`functools.partial` of a method, an iterator of `itertools`, a ctypes
callback. Such a nested call holds nothing for the outer call, so it must
not let other threads run on that call's behalf.

In each road thread B makes an outer call whose frameless Python code first
opens a gate for thread C and then replaces the one element of a large
point-cloud tensor (`_set_element`, which copies the new cloud with polls).
C, let in by the gate, compares that tensor with another at once. Had the
nested call let go inside its copy, C would have started its comparison on
the element the store then frees: a segmentation fault. So every road runs
in a subprocess of its own (a crash is a negative return code), and it must
end with the outer call's result and the new element in place."""

import pathlib
import re

import pytest

from ctrl_c import run_child

CHILD = """
import ctypes, functools, gc, io, itertools, operator, sys, threading, warnings
import numpy as np
from quillmoth import _qm_cpu as qm

sys.setswitchinterval(1e-6)
cloud = lambda n, v: qm.Float64Tensor(qm.Shape([n, 2]), v)
pcs = qm.PointCloud64Tensor(qm.Shape([1]))
pcs._set_element([0], cloud(10**7, 1.0))
other = qm.PointCloud64Tensor(qm.Shape([1]))
other._set_element([0], cloud(10**7, 1.0))
NEW_POINTS = 2**21
gate = threading.Lock()
gate.acquire()

def first_call_then_nothing(f):
    return map(operator.call, itertools.chain([f], itertools.repeat(int)))

# Opens the gate, then replaces the element: the first time only, and in C
# code throughout (no Python frame). Takes one optional argument and
# ignores it.
step = functools.partial(next, zip(
    first_call_then_nothing(gate.release),
    first_call_then_nothing(functools.partial(pcs._set_element, [0], cloud(NEW_POINTS, 2.0)))))

class Bomb:
    __del__ = step

def collected_at_the_next_allocation():
    '''Leaves a cycle with Bomb's finalizer to the collector, which runs at
    the next allocation of an object it tracks.'''
    gc.disable()
    b = Bomb()
    b.me = b
    del b
    gc.set_threshold(1)
    gc.enable()

small = qm.Float64Tensor(qm.Shape([4]), 1.0)
saved = io.BytesIO()
qm.IoOps.save_float64_tensor(small, saved)

{road}

outcome = {{}}

def compare():
    with gate:
        outcome["equal"] = pcs.array_equal(other)

def outer():
    outcome["result"] = road()

threads = [threading.Thread(target=compare), threading.Thread(target=outer)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(outcome["result"], outcome["equal"], pcs._get_element([0]).shape[0] == NEW_POINTS)
"""

ARRAY_LIKE = """
class Buffer(bytearray):
    __del__ = step
class ArrayLike:
    def __array__(self, dtype=None, copy=None):
        return np.frombuffer(Buffer(32))
"""

# name: (the outer call, made by `road()` on thread B; what it returns).
ROADS = {
    # The rectangle function is a ctypes callback of the frameless step.
    "native callback of combine": ("""
callback = ctypes.CFUNCTYPE(None)(step)
address = ctypes.cast(callback, ctypes.c_void_p).value
def road():
    f = qm.Pcf_f64_f64(np.array([[0.0, 1.0]]))
    return len(np.asarray(qm.Backend_f64_f64.combine(f, f, address))) == 1
""", "True"),
    # `write` itself is a partial: the call of an iterator runs the step.
    "write of itertools": ("""
class File:
    pass
def road():
    file = File()
    file.write = functools.partial(next, itertools.starmap(step, itertools.repeat(())))
    qm.IoOps.save_float64_tensor(small, file)
    return "saved"
""", "saved"),
    # A Python `write`, whose result's finalizer runs as the save drops it.
    "finalizer of a write's result": ("""
class File:
    def write(self, data):
        self.data = getattr(self, "data", b"") + data
        return Bomb()
def road():
    file = File()
    qm.IoOps.save_float64_tensor(small, file)
    return file.data == saved.getvalue()
""", "True"),
    # The chunk `read` returned is dropped when the load fetches the next.
    "finalizer of a read's chunk": ("""
class Chunk(bytes):
    __del__ = step
class File:
    def __init__(self):
        self.left = saved.getvalue()
    def read(self, n):
        piece, self.left = self.left[:1], self.left[1:]
        return Chunk(piece)
def road():
    return qm.IoOps.load_tensor_from_file(File()).array_equal(small)
""", "True"),
    # A cyclic object's finalizer, run by a collection that `write` makes.
    "collector inside a save": ("""
class File:
    pass
def road():
    file = File()
    file.write = functools.partial(next, zip(map(operator.call, itertools.repeat(gc.collect))))
    gc.disable()  # no thread collects but the write
    b = Bomb()
    b.me = b
    del b
    qm.IoOps.save_float64_tensor(small, file)
    return "saved"
""", "saved"),
    # The same, where iterate_rectangles makes the list it returns.
    "collector inside iterate_rectangles": ("""
f = qm.Pcf_f64_f64(np.array([[0.0, 1.0], [1.0, 2.0]]))
def road():
    iterate = qm.Backend_f64_f64.iterate_rectangles
    # With no list left to reuse, the call's list is a new object.
    lists = [[] for _ in range(1000)]
    collected_at_the_next_allocation()
    return len(iterate(f, f))
""", "2"),
    # The array numpy makes of an array-like argument is the call's alone;
    # dropping it drops the buffer its finalizer belongs to.
    "drop of a converted argument": (ARRAY_LIKE + """
def road():
    return qm.ndarray_to_tensor_64(ArrayLike())._get_element([3])
""", "0.0"),
    # The same for the times of a Pcf's evaluation.
    "drop of the times of a Pcf call": (ARRAY_LIKE + """
f = qm.Pcf_f64_f64(np.array([[0.0, 1.0]]))
def road():
    return f(ArrayLike())[3]
""", "1.0"),
    # A native callback of parallel_reduce converts an array-like: the
    # nested call and the drop run on a pool worker.
    "drop in a callback on a pool worker": (ARRAY_LIKE + """
calls = itertools.count()
@ctypes.CFUNCTYPE(*[ctypes.c_double] * 5)
def add_converting_once(left, right, f, g):
    if next(calls) == 0:
        qm.ndarray_to_tensor_64(ArrayLike())
    return f + g
address = ctypes.cast(add_converting_once, ctypes.c_void_p).value
def road():
    fs = [qm.Pcf_f64_f64(np.array([[0.0, 1.0]]))] * 16
    return np.asarray(qm.Backend_f64_f64.parallel_reduce(fs, address))[0, 1]
""", "16.0"),
    # An error that a save meets inside the stream (here the lookup that a
    # `write` returning None makes) is the buffer's to keep until the save
    # has ended: dropped by the stream, it would drop the exception's
    # finalizer there. The save's error has it as its cause.
    "exception met inside a save's stream": ("""
class Boom(Exception):
    __del__ = step
class NoIo:
    def __getattr__(self, name):
        raise Boom() if name == "RawIOBase" else AttributeError(name)
class File:
    def write(self, data):
        return None
def road():
    io_module, sys.modules["io"] = sys.modules["io"], NoIo()
    try:
        qm.IoOps.save_float64_tensor(small, File())
    except RuntimeError as e:
        return type(e.__cause__).__name__
    finally:
        sys.modules["io"] = io_module
""", "Boom"),
    # The hook that shows a warning of a Pcf power.
    "warnings hook": ("""
warnings.simplefilter("always")
warnings._showwarnmsg = step
def road():
    f = qm.Pcf_f64_f64(np.array([[0.0, -1.0]]))
    return bool(np.isnan(np.asarray(f ** 0.5)[0, 1]))
""", "True"),
}


@pytest.mark.parametrize("name", sorted(ROADS))
def test_a_nested_call_without_a_frame_never_lets_go_for_the_outer_call(name):
    road, result = ROADS[name]
    run = run_child(CHILD.format(road=road), timeout=300)
    assert run.returncode == 0, (run.returncode, run.stderr)
    # The outer call's result; C compared the new element; it is in place.
    assert run.stdout.split() == [result, "False", "True"], run.stderr


# The array numpy makes of an argument is often the only reference to what
# the argument gave it (the buffer it views, and that buffer's finalizer).
# Taken by value it goes as its function returns: inside the span in which
# the call may let other threads run, when a call guard opened it or the
# array was moved into the function that opened it. Taken by reference it
# stays with the argument's caster until the call has returned.
ARRAY_BY_VALUE = re.compile(r"\b(?:py|pybind11)::array(?:_t<[^<>]*>)?\s+\w+\s*[,)]")


def test_no_binding_takes_a_numpy_array_by_value():
    bindings = pathlib.Path(__file__).resolve().parent.parent / "src" / "python"
    found = [f"{path.name}: {match.group(0)}" for path in sorted(bindings.iterdir())
             for match in ARRAY_BY_VALUE.finditer(path.read_text())]
    assert found == []
