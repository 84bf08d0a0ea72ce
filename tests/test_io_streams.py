"""Saving and loading through Python objects other than a plain BytesIO:
odd `read` and `write` behaviour, failures and Ctrl-C inside them, and Python
code run by `write` that changes the value being saved."""

import contextlib
import ctypes
import functools
import gzip
import io
import os
import signal
import struct
import threading

import numpy as np
import pytest

from io_kinds import TENSOR_KINDS, loaded, numeric_values, sample_tensor, saved
from native_library import native_test_library
from numeric_tensors import items
from quillmoth import _qm_cpu as qm

F64 = next(k for k in TENSOR_KINDS if k.key == "Float64")
PCF64 = next(k for k in TENSOR_KINDS if k.key == "Pcf64")


class Reader:
    """`read` serves `data` in pieces of `piece` bytes (None: all at once),
    or returns `result(n)` when given."""

    def __init__(self, data, piece=None, fail_at=None, result=None):
        self.data, self.pos, self.piece = data, 0, piece
        self.fail_at, self.result, self.calls = fail_at, result, []

    def read(self, n):
        self.calls.append(n)
        if self.fail_at is not None and len(self.calls) >= self.fail_at:
            raise OSError("device gone")
        if self.result is not None:
            return self.result(n)
        end = len(self.data) if self.piece is None else self.pos + self.piece
        out = self.data[self.pos:end]
        self.pos += len(out)
        return out


def big_file():
    # 16 000 bytes of numbers: several 4096-byte chunks.
    return saved(F64.save, sample_tensor(F64, (2000,)))


@pytest.mark.parametrize("piece", [1, 7, None], ids=["1 byte", "7 bytes", "all at once"])
def test_reads_of_any_size_serve_the_load(piece):
    data = big_file()
    r = Reader(data + b"trailing", piece)
    back = qm.IoOps.load_tensor_from_file(r)
    assert F64.values(back) == numeric_values(F64, (2000,)).tolist()
    assert set(r.calls) == {4096}
    if piece is None:
        assert len(r.calls) == 1  # one result longer than 4096 bytes is used whole


def test_the_object_is_left_after_the_last_chunk_read():
    data = saved(F64.save, sample_tensor(F64, (3,)))
    f = io.BytesIO(data + bytes(10000))
    qm.IoOps.load_tensor_from_file(f)
    assert f.tell() == 4096
    f = io.BytesIO(big_file() + bytes(10000))
    qm.IoOps.load_tensor_from_file(f)
    assert f.tell() == 4 * 4096  # the record ends inside the fourth chunk


@pytest.mark.parametrize("result", [
    lambda n: "text",
    lambda n: bytearray(b"\x01QTRFe"),
    lambda n: memoryview(b"\x01QTRFe"),
    lambda n: None,
], ids=["str", "bytearray", "memoryview", "None"])
def test_a_read_that_returns_no_bytes_object_ends_the_load(result):
    with pytest.raises(RuntimeError, match="^Unexpected EOF$") as e:
        qm.IoOps.load_tensor_from_file(Reader(b"", result=result))
    assert e.value.__context__ is None


class BytesSubclass(bytes):
    pass


def test_a_bytes_subclass_is_accepted():
    data = saved(F64.save, sample_tensor(F64, (3,)))
    r = Reader(data, result=lambda n: BytesSubclass(data) if len(r.calls) == 1 else b"")
    assert F64.values(qm.IoOps.load_tensor_from_file(r)) == numeric_values(F64, (3,)).tolist()


@pytest.mark.parametrize("fail_at,message", [
    (1, "Unexpected EOF"),  # inside the magic
    (5, "Bad stream."),  # inside a fixed-width number of the record
], ids=["header", "record"])
def test_a_read_that_raises_fails_the_load_from_its_error(fail_at, message):
    # 20-byte pieces: the fifth call serves bytes 80..99, inside the record.
    r = Reader(big_file(), piece=20, fail_at=fail_at)
    with pytest.raises(RuntimeError) as e:
        qm.IoOps.load_tensor_from_file(r)
    assert str(e.value) == message
    assert type(e.value.__cause__) is OSError and str(e.value.__cause__) == "device gone"
    assert len(r.calls) == fail_at  # nothing is retried


@pytest.mark.parametrize("file", [None, object(), io.StringIO()], ids=["None", "no read", "text"])
def test_loading_from_objects_without_a_bytes_read(file):
    with pytest.raises(RuntimeError, match="^Unexpected EOF$"):
        qm.IoOps.load_tensor_from_file(file)


class Writer:
    """Collects the bytes of every `write` call; `reply(data)` gives what
    `write` returns (None: nothing)."""

    def __init__(self, reply=None, fail_at=None):
        self.chunks, self.reply, self.fail_at = [], reply, fail_at

    def write(self, data):
        if self.fail_at is not None and len(self.chunks) + 1 >= self.fail_at:
            raise OSError("disk full")
        assert type(data) is bytes
        self.chunks.append(data)
        return None if self.reply is None else self.reply(data)


def test_one_write_call_per_number_and_text():
    w = Writer()
    t = sample_tensor(F64, (2, 3))
    qm.IoOps.save_float64_tensor(t, w)
    # 9 header items, the format type, the record head and 6 numbers.
    assert len(w.chunks) == 13 + 2 * 2 + 6
    assert [len(c) for c in w.chunks[:9]] == [5, 1, 4, 8, 5, 8, 10, 8, 12]
    assert b"".join(w.chunks) == saved(F64.save, t)


@pytest.mark.parametrize("limit", [1, 3, 5, True])
def test_short_writes_are_completed(limit):
    """`write` takes at most `limit` bytes and says how many it took; True
    is the int 1."""
    taken = []

    def reply(data):
        taken.append(data[:limit])
        return limit if limit is True else min(limit, len(data))

    w = Writer(reply)
    t = sample_tensor(PCF64, (3,))
    qm.IoOps.save_pcf64_tensor(t, w)
    assert b"".join(taken) == saved(PCF64.save, t)


@pytest.mark.parametrize("reply", [lambda d: len(d), lambda d: 10**30, lambda d: "ok", lambda d: 2**70],
                         ids=["exact", "huge", "str", "beyond 64 bits"])
def test_other_write_results_count_as_all_written(reply):
    w = Writer(reply)
    t = sample_tensor(F64, (2,))
    qm.IoOps.save_float64_tensor(t, w)
    assert b"".join(w.chunks) == saved(F64.save, t)


class RawWriter(io.RawIOBase):
    """A raw stream that would block: `write` returns None, nothing taken."""

    def writable(self):
        return True

    def write(self, data):
        return None


@pytest.mark.parametrize("writer,calls,cause", [
    (Writer(lambda d: 0), 1, None),
    (Writer(lambda d: -1), 1, None),
    (Writer(lambda d: False), 1, None),
    (Writer(fail_at=1), 0, OSError),
    (Writer(fail_at=12), 11, OSError),
], ids=["returns 0", "returns -1", "returns False", "raises at once", "raises in the record"])
def test_failed_writes_stop_the_save_with_bad_stream(writer, calls, cause):
    with pytest.raises(RuntimeError) as e:
        qm.IoOps.save_float64_tensor(sample_tensor(F64, (2,)), writer)
    assert str(e.value) == "Bad stream."
    assert (e.value.__cause__ is None) if cause is None else type(e.value.__cause__) is cause
    assert len(writer.chunks) == calls


def test_a_raw_stream_whose_write_returns_none_fails_the_save():
    with pytest.raises(RuntimeError, match="^Bad stream.$") as e:
        qm.IoOps.save_float64_tensor(sample_tensor(F64, (2,)), RawWriter())
    assert e.value.__cause__ is None


@pytest.mark.parametrize("buffered", [False, True], ids=["raw", "buffered"])
def test_a_save_to_a_full_non_blocking_pipe_fails(buffered):
    """The pipe takes its capacity of a 1.6 MB save, then would block: the raw
    file's write returns None, the buffered one raises BlockingIOError. Either
    way the save fails instead of losing the rest."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    f = open(w, "wb", buffering=-1 if buffered else 0, closefd=False)
    try:
        with pytest.raises(RuntimeError, match="^Bad stream.$") as e:
            qm.IoOps.save_float64_tensor(sample_tensor(F64, (200_000,)), f)
        if buffered:
            assert isinstance(e.value.__cause__, BlockingIOError)
        else:
            assert e.value.__cause__ is None
    finally:
        os.close(r)  # what the buffer still holds fails to go, instead of blocking
        with contextlib.suppress(OSError):
            f.close()
        os.close(w)


@pytest.mark.parametrize("file", [None, object(), io.BytesIO(b"")], ids=["None", "no write", "closed"])
def test_saving_to_objects_without_a_usable_write(file):
    if isinstance(file, io.BytesIO):
        file.close()
    with pytest.raises(RuntimeError, match="^Bad stream.$"):
        qm.IoOps.save_pcf32_object(qm.Pcf_f32_f32(np.zeros((1, 2), np.float32)), file)


def test_write_callbacks_that_change_numbers_being_saved():
    t = sample_tensor(F64, (4,))
    calls = []

    def write(data):
        calls.append(data)
        np.asarray(t)[...] = len(calls)  # every element now holds the call count

    w = type("W", (), {"write": staticmethod(write)})()
    qm.IoOps.save_float64_tensor(t, w)
    # Element k is the (16 + k)-th write: it holds what the call before set.
    values = struct.unpack("<4d", b"".join(calls[-4:]))
    assert values == (15, 16, 17, 18)


@pytest.mark.parametrize("kind", ["Pcf64", "Barcode64", "SymmetricMatrix64", "PointCloud64"])
def test_write_callbacks_that_replace_elements_being_saved(kind):
    """Each write replaces every element by a new one of a different size (the
    old one is freed): each element is saved whole, as it was when the
    writer reached it, and nothing freed is read."""
    k = next(x for x in TENSOR_KINDS if x.key == kind)
    t = sample_tensor(k, (3,))
    start = k.values(t)
    count = [0]
    replacements = [k.samples[1], k.samples[2], k.samples[0]]

    class W:
        chunks = []

        def write(self, data):
            self.chunks.append(data)
            count[0] += 1
            # After the first element's first number, replace everything.
            if count[0] >= 16:
                for i in range(3):
                    t._set_element([i], k.make(replacements[(count[0] + i) % 3]))

    w = W()
    getattr(qm.IoOps, k.save)(t, w)
    back = loaded(b"".join(w.chunks))
    got = k.values(back)
    # Element 0 was reached before any replacement.
    assert got[0] == start[0]
    for g in got[1:]:
        assert g in [k.plain(k.make(r)) for r in replacements]


# Elements of more points than the interrupt polls' budget: any walk that
# copied one in pieces would poll inside it.
LONG = 2**20 + 1


def long_element(kind, value):
    return kind.make(np.column_stack([np.arange(LONG), np.full(LONG, value)]))


# (base shape, the view saved): views are written where they lie.
SAVED_VIEWS = {
    "contiguous": ((2,), lambda t: t),
    "transposed": ((2, 2), lambda t: t.transpose([1, 0])),
    "reversed": ((2,), lambda t: t[items(slice(None, None, -1))]),
    "broadcast": ((1,), lambda t: t.broadcast_to([3])),
}


@pytest.mark.parametrize("view", SAVED_VIEWS)
@pytest.mark.parametrize("kind", ["Pcf64", "Pcf32i", "Barcode64"])
def test_elements_replaced_by_another_thread_at_the_polls_of_a_save(kind, view):
    """At every interrupt poll of a save (run on the main thread, where the
    polls run the signal handlers), another thread replaces every element of
    the saved tensor by one of two values of the same size. Each saved
    element is one of the two, whole: never the start of one and the rest of
    the other."""
    k = next(x for x in TENSOR_KINDS if x.key == kind)
    shape, make_view = SAVED_VIEWS[view]
    values = [long_element(k, 1), long_element(k, 2)]
    base = k.tensor_cls(qm.Shape(list(shape)))
    indices = [list(i) for i in np.ndindex(*shape)]
    for i in indices:
        base._set_element(i, values[0])
    saved_view = make_view(base)

    lib = native_test_library()
    lib.qm_test_poll_meeting.argtypes = [ctypes.c_int, ctypes.py_object]
    lib.qm_test_poll_meeting.restype = None
    lib.qm_test_poll_meeting_disarm.restype = ctypes.c_longlong

    def replace_at_each_poll():
        turn = 0
        while lib.qm_test_poll_meeting_turn():
            turn += 1
            for i in indices:
                base._set_element(i, values[turn % 2])
            lib.qm_test_poll_meeting_turn_done()

    replacer = threading.Thread(target=replace_at_each_poll)
    previous = signal.signal(signal.SIGUSR1, lib.qm_test_poll_meeting)
    f = io.BytesIO()
    lib.qm_test_poll_meeting_arm()
    try:
        replacer.start()
        signal.raise_signal(signal.SIGUSR1)
        getattr(qm.IoOps, k.save)(saved_view, f)
    finally:
        turns = lib.qm_test_poll_meeting_disarm()
        replacer.join()
        signal.signal(signal.SIGUSR1, previous)
    assert turns > 10  # the save polled (about every MiB written) and met the thread
    back = loaded(f.getvalue())
    assert list(back.shape) == list(saved_view.shape)
    wholes = [np.asarray(v) for v in values]
    for i in np.ndindex(*saved_view.shape):
        got = np.asarray(back._get_element(list(i)))
        assert any(np.array_equal(got, w) for w in wholes), (i, np.unique(got[:, 1]))


@pytest.mark.parametrize("where", ["instance", "class"])
def test_write_replaced_during_a_save_is_looked_up_again(where):
    """Each number's `write` is the one the object has at that moment."""
    seen = []

    class File(io.BytesIO):
        def write(self, data):
            seen.append(("first", data))
            if len(seen) == 3:
                replacement = lambda *args: seen.append(("second", args[-1]))
                if where == "instance":
                    self.write = replacement
                else:
                    File.write = replacement
            return len(data)

    t = sample_tensor(F64, (2,))
    qm.IoOps.save_float64_tensor(t, File())
    assert [s for s, _ in seen] == ["first"] * 3 + ["second"] * (len(seen) - 3)
    assert b"".join(d for _, d in seen) == saved(F64.save, t)


def test_an_instance_write_shadows_the_method_of_a_builtin_file():
    f = io.BytesIO()
    got = []
    f.write = got.append
    t = sample_tensor(F64, (2,))
    qm.IoOps.save_float64_tensor(t, f)
    assert f.getvalue() == b"" and b"".join(got) == saved(F64.save, t)


def test_bytes_passed_to_write_hash_as_their_content():
    """A `write` that hashes what it gets and keeps nothing."""
    seen = []

    class File:
        def write(self, data):
            seen.append((hash(data), data.hex()))

    qm.IoOps.save_float64_tensor(sample_tensor(F64, (4,)), File())
    assert len(seen) == 13 + 2 + 4
    assert all(h == hash(bytes.fromhex(x)) for h, x in seen)


# Ctrl-C inside a save or load: KeyboardInterrupt comes out as itself, and
# the interpreter goes on.

class Interrupting:
    """Wraps a binary file; its `at`-th `read` or `write` call sends `signum`
    to this process first (SIGINT: as Ctrl-C does), whose handler then runs
    inside that call, and then passes the call on."""

    def __init__(self, f, at, signum=signal.SIGINT):
        self.f, self.at, self.calls, self.signum = f, at, 0, signum

    def _tick(self):
        self.calls += 1
        if self.calls == self.at:
            signal.raise_signal(self.signum)

    def write(self, data):
        self._tick()
        return self.f.write(data)

    def read(self, n=-1):
        self._tick()
        return self.f.read(n)


class PipeEnd:
    """The other end of a pipe, moved by a native thread that raises SIGINT
    once `after` bytes have gone through: the save or load on this end is
    then running, and cannot end before the signal (sigint_through_pipe.c)."""

    def __init__(self, mode, data, after):
        self.lib = native_test_library()
        self.lib.qm_test_pipe_feed_start.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_longlong,
                                                    ctypes.c_longlong]
        self.lib.qm_test_pipe_drain_start.argtypes = [ctypes.c_int, ctypes.c_longlong]
        self.lib.qm_test_pipe_stop.restype = ctypes.c_longlong
        read_end, write_end = os.pipe()
        self.data = data  # the feeding thread reads it
        if mode == "rb":
            assert self.lib.qm_test_pipe_feed_start(write_end, data, len(data), after) == 0
            self.file = os.fdopen(read_end, "rb")
        else:
            assert self.lib.qm_test_pipe_drain_start(read_end, after) == 0
            # Unbuffered: a buffered writer runs the signal handlers itself
            # between the pieces of a flush.
            self.file = os.fdopen(write_end, "wb", buffering=0)

    def moved(self):
        """Closes this end, waits for the thread, and returns the bytes that
        went through the pipe."""
        self.file.close()
        moved = self.lib.qm_test_pipe_stop()
        assert moved >= 0, "no signal was sent"
        return moved


def open_route(route, path, mode):
    """The file a save or load goes through, and the Ctrl-C it meets."""
    f = open(path, mode)
    if route == "wrapper":
        return f, Interrupting(f, at=50)
    inner = Interrupting(f, at=None)
    zipped = gzip.GzipFile(fileobj=inner, mode=mode)
    inner.at = inner.calls + 3  # counted from the save or load on
    return f, zipped


ROUTES = ["gzip", "wrapper"]


def random_tensor(n):
    t = qm.Float64Tensor(qm.Shape([n]))
    np.asarray(t)[...] = np.random.default_rng(5).random(n)  # no compression shortens gzip's work
    return t


def still_saves_and_loads():
    t = sample_tensor(F64, (3,))
    assert F64.values(loaded(saved(F64.save, t))) == F64.values(t)


@pytest.mark.parametrize("route", ROUTES)
def test_ctrl_c_during_a_save(route, tmp_path):
    n = 100_000
    path = tmp_path / "t.bin"
    raw, f = open_route(route, path, "wb")
    with raw:
        with pytest.raises(KeyboardInterrupt) as e:
            qm.IoOps.save_float64_tensor(random_tensor(n), f)
        if route == "gzip":
            f.close()
    assert e.value.__context__ is None
    assert 0 < path.stat().st_size < 8 * n  # stopped part way
    still_saves_and_loads()


@pytest.mark.parametrize("route", ROUTES)
def test_ctrl_c_during_a_load(route, tmp_path):
    n = 100_000
    path = tmp_path / "t.bin"
    data = saved(F64.save, random_tensor(n))
    path.write_bytes(gzip.compress(data, 1) if route == "gzip" else data)
    raw, f = open_route(route, path, "rb")
    with raw:
        with pytest.raises(KeyboardInterrupt) as e:
            qm.IoOps.load_tensor_from_file(f)
        assert 0 < raw.tell() < path.stat().st_size  # stopped part way
    assert e.value.__context__ is None
    still_saves_and_loads()


# A plain file has no Python code in its read or write: the Ctrl-C that comes
# while the call runs in C is answered by the save or load's own check.
N_THROUGH_PIPE = 1_000_000


def long_pcf(n):
    times = np.arange(n, dtype=np.float64)
    return qm.Pcf_f64_f64(np.column_stack([times, np.random.default_rng(6).random(n)]))


# A tensor of many numbers, and one element of many numbers.
SAVES_THROUGH_PIPE = {
    "tensor": lambda f: qm.IoOps.save_float64_tensor(random_tensor(N_THROUGH_PIPE), f),
    "one long Pcf": lambda f: qm.IoOps.save_pcf64_object(long_pcf(N_THROUGH_PIPE // 2), f),
}


@pytest.mark.parametrize("what", SAVES_THROUGH_PIPE)
def test_ctrl_c_during_a_save_to_a_pipe(what):
    end = PipeEnd("wb", None, after=64 * 1024)
    try:
        with pytest.raises(KeyboardInterrupt) as e:
            SAVES_THROUGH_PIPE[what](end.file)
    finally:
        moved = end.moved()
    assert e.value.__context__ is None
    assert moved < 8 * N_THROUGH_PIPE  # stopped part way
    still_saves_and_loads()


def test_ctrl_c_during_a_load_from_a_pipe():
    data = saved(F64.save, random_tensor(N_THROUGH_PIPE))
    end = PipeEnd("rb", data, after=64 * 1024)
    try:
        with pytest.raises(KeyboardInterrupt) as e:
            qm.IoOps.load_tensor_from_file(end.file)
    finally:
        moved = end.moved()
    assert e.value.__context__ is None
    assert moved < len(data)  # stopped part way
    still_saves_and_loads()


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("op", ["save", "load"])
def test_interrupts_raised_by_the_file_come_out_unchanged(error, op):
    raised = error("from the file")

    class File:
        def write(self, data):
            raise raised

        read = write

    with pytest.raises(error) as e:
        if op == "save":
            qm.IoOps.save_float64_tensor(sample_tensor(F64, (2,)), File())
        else:
            qm.IoOps.load_tensor_from_file(File())
    assert e.value is raised


# A signal handler's error (a SIGALRM handler that raises TimeoutError, the
# timeout idiom) comes out as itself, as from any other long call, wherever
# the handler ran: at the save or load's own signal check between two calls
# of the file, or inside the file's own `write` or `read` (a buffered file
# runs the handlers after its flushes). An error that the file's methods
# raise themselves is the stream's: "Bad stream.", with it as __cause__.

def alarm(signum, frame):
    raise TimeoutError("too slow")


@contextlib.contextmanager
def alarm_handler():
    previous = signal.signal(signal.SIGALRM, alarm)
    try:
        yield
    finally:
        signal.signal(signal.SIGALRM, previous)


def call_with_alarm_at_check(call, n):
    """call() with SIGALRM raised at the n-th signal check made in it, by
    the call or by the file's code (signal_at_check.c); asserts that the
    signal was raised."""
    lib = native_test_library()
    lib.qm_test_signal_relay.argtypes = [ctypes.c_int, ctypes.py_object]
    lib.qm_test_signal_relay.restype = None
    gil_held = ctypes.PyDLL(lib._name)
    start = gil_held.qm_test_call_with_signal_at_check
    start.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.c_int, ctypes.c_int]
    start.restype = ctypes.py_object
    call_no_args = ctypes.cast(ctypes.pythonapi.PyObject_CallNoArgs, ctypes.c_void_p).value
    previous = signal.signal(signal.SIGUSR1, lib.qm_test_signal_relay)
    try:
        start(call_no_args, call, n, signal.SIGALRM)
    finally:
        left = lib.qm_test_signal_relay_stop()
        signal.signal(signal.SIGUSR1, previous)
        assert left == 0, "the call ended %d checks before the signal" % left


# Each transfer is 4 MiB: a save checks for signals before its first write
# and then about every MiB, a load before every `read(4096)`.
N_ALARMED = 1 << 19
TRANSFERS = {
    "tensor": (lambda: random_tensor(N_ALARMED), qm.IoOps.save_float64_tensor,
               qm.IoOps.load_tensor_from_file),
    "object": (lambda: long_pcf(N_ALARMED // 2), qm.IoOps.save_pcf64_object,
               qm.IoOps.load_object_from_file),
}
FILE_KINDS = {
    "BytesIO": None,
    "file": -1,  # buffered: a save's flushes run the signal handlers
    "unbuffered file": 0,
}


def transfer(op, what, file_kind, tmp_path):
    """The file a save or load goes through, the call for a file (a
    partial: no Python code runs in it but the file's and the handlers')
    and the size of what it moves."""
    make, save, load = TRANSFERS[what]
    value = make()
    data = io.BytesIO()
    save(value, data)
    data = data.getvalue()
    if file_kind == "BytesIO":
        f = io.BytesIO() if op == "save" else io.BytesIO(data)
    else:
        path = tmp_path / "t.bin"
        if op == "load":
            path.write_bytes(data)
        f = open(path, "wb" if op == "save" else "rb", buffering=FILE_KINDS[file_kind])
    return f, (lambda file: functools.partial(save, value, file) if op == "save" else
               functools.partial(load, file)), len(data)


def bytes_moved(op, f):
    if op == "save":
        f.flush()
    return f.tell()


# The checks of a buffered save after the first include its flushes', made
# inside `write`.
AT_CHECK = [(op, kind, n) for op in ("save", "load") for kind in FILE_KINDS for n in (1, 2, 3)]


@pytest.mark.parametrize("what", TRANSFERS)
@pytest.mark.parametrize("op,file_kind,n", AT_CHECK,
                         ids=["%s-%s-check %d" % case for case in AT_CHECK])
def test_a_handler_error_at_the_calls_check_comes_out_as_itself(op, file_kind, n, what, tmp_path):
    f, call, size = transfer(op, what, file_kind, tmp_path)
    with f, alarm_handler():
        with pytest.raises(TimeoutError, match="^too slow$") as e:
            call_with_alarm_at_check(call(f), n)
        moved = bytes_moved(op, f)
    assert e.value.__cause__ is None and e.value.__context__ is None
    # Stopped where the signal came: before the first byte, or part way.
    assert (moved == 0) if n == 1 else (0 < moved < size)
    still_saves_and_loads()


# (op, file kind, the call of the file's method in which the signal comes).
INSIDE = [("save", "BytesIO", 20), ("load", "BytesIO", 1), ("load", "file", 3), ("save", "file", 5)]


@pytest.mark.parametrize("what", TRANSFERS)
@pytest.mark.parametrize("op,file_kind,at", INSIDE,
                         ids=["%s-%s-call %d" % case for case in INSIDE])
def test_a_handler_error_inside_the_files_method_comes_out_as_itself(op, file_kind, at, what,
                                                                    tmp_path):
    raw, call, _ = transfer(op, what, file_kind, tmp_path)
    f = Interrupting(raw, at, signal.SIGALRM)
    with raw, alarm_handler():
        with pytest.raises(TimeoutError, match="^too slow$") as e:
            call(f)()
    assert e.value.__cause__ is None
    assert f.calls == at  # nothing after the interrupted call
    still_saves_and_loads()


class RaisingInside(Interrupting):
    """Its `at`-th call raises TimeoutError itself, as a socket's does."""

    def _tick(self):
        self.calls += 1
        if self.calls == self.at:
            raise TimeoutError("too slow")


@pytest.mark.parametrize("what", TRANSFERS)
@pytest.mark.parametrize("op,file_kind,at,message", [
    ("save", "BytesIO", 20, "Bad stream."),
    ("load", "BytesIO", 1, "Unexpected EOF"),  # the header's first bytes
    ("load", "file", 3, "Bad stream."),
])
def test_the_files_own_error_is_the_streams_even_with_a_handler_installed(op, file_kind, at,
                                                                          message, what, tmp_path):
    raw, call, _ = transfer(op, what, file_kind, tmp_path)
    f = RaisingInside(raw, at)
    with raw, alarm_handler():
        with pytest.raises(RuntimeError) as e:
            call(f)()
    assert str(e.value) == message
    assert type(e.value.__cause__) is TimeoutError and str(e.value.__cause__) == "too slow"
    assert f.calls == at
    still_saves_and_loads()
