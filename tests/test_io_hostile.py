"""Loading malformed and hostile files: every refusal is a clear exception
with its exact text, the header is checked in reading order, and no stored
count makes the reader allocate what the stream does not supply (the hostile
table runs in a child process capped at 1 GiB of address space)."""

import io
import math
import pathlib
import struct

import numpy as np
import pytest

from io_capped_loads import run_capped_loads
from io_kinds import HEADER, OBJECT_KINDS, TENSOR_KINDS, loaded, sample_tensor, saved, text
from quillmoth import _qm_cpu as qm

CORPUS = pathlib.Path(__file__).resolve().parent / "io_corpus"

EOF_TEXT = "Unexpected EOF"
SHORT = "Incorrect number of bytes returned (file may be corrupted)"
ENDIAN = ("Data were saved on a platform with different endianness and cannot be read on this "
          "platform. If you need to move data in this way, please file an issue.")
NO_POINTS = "Pcf without points in saved data (file may be corrupted)"
FIRST_NOT_0 = "Pcf whose first time is not 0 in saved data (file may be corrupted)"
DECREASING = "Pcf with decreasing times in saved data (file may be corrupted)"
NAN_TIME = "Pcf with a NaN time in saved data (file may be corrupted)"


def too_large(size):
    """A stored size no memory could hold, refused before it is read."""
    return ("RuntimeError", "%s too large in saved data (file may be corrupted)" % size)


U64 = 2**64


def version_message(shown):
    return ("Input file has format version %s. This version of quillmoth reads format versions "
            "1 through 2." % shown)


def header(version=2, texts=("0.4.4", "30/06/2026", "linux-x86_64")):
    return b"\x01QTRFe" + struct.pack("<I", version) + b"".join(text(t) for t in texts)


def u64(*values):
    return struct.pack("<%dQ" % len(values), *(v % U64 for v in values))


def tensor_head(code, axes, fmt_type=1):
    """Format type, type code, ndim, then (extent, stride) per axis; strides
    are stored as given (wrapped to 64 bits)."""
    out = struct.pack("<III", fmt_type, *code) + u64(len(axes))
    for extent, stride in axes:
        out += u64(extent, stride)
    return out


def tensor_file(code, axes, body=b""):
    return HEADER + tensor_head(code, axes) + body


def with_ndim(code, ndim, rest=b""):
    return HEADER + struct.pack("<III", 1, *code) + u64(ndim) + rest


def object_file(code, body):
    return HEADER + struct.pack("<III", 2, *code) + body


def row_major(shape):
    """(extent, stride) pairs with the strides wrapped like 64-bit products."""
    strides, step = [], 1
    for extent in reversed(shape):
        strides.insert(0, step)
        step = step * extent % U64
    return list(zip(shape, strides))


def raises_exactly(exc, message, data, what="tensor"):
    with pytest.raises(exc) as info:
        loaded(data, what)
    assert str(info.value) == message


F32, F64, BOOL = (1, 32), (1, 64), (4, 8)
PCF32, PCF64, PCF32I, PCF64I = (100, 32), (100, 64), (101, 32), (101, 64)
CLOUD32, CLOUD64 = (1000, 32), (1000, 64)
BAR32, BAR64 = (10000, 32), (10000, 64)
SYM32, DIST64 = (1100, 32), (1120, 64)
VALID_F32 = tensor_head(F32, row_major([2])) + struct.pack("<2f", 1.5, -2)


# --- header and dispatch: checks in reading order, exact texts --------------

HEADER_CASES = [
    ("empty", b"", EOF_TEXT),
    ("four bytes", HEADER[:4], EOF_TEXT),
    ("wrong magic", b"\x02QTRF", "Unrecognized file format."),
    ("wrong magic before the rest", b"\x01QTRG" + HEADER[5:] + VALID_F32,
     "Unrecognized file format."),
    ("magic only", HEADER[:5], EOF_TEXT),
    ("capital E", b"\x01QTRFE" + HEADER[6:] + VALID_F32, ENDIAN),
    ("version cut short", HEADER[:8], SHORT),
    ("version 0", header(0) + VALID_F32, version_message(0)),
    ("version 3", header(3) + VALID_F32, version_message(3)),
    ("version 4294967295", header(2**32 - 1) + VALID_F32, version_message(-1)),
    ("text of length 32768", header()[:10] + u64(32768) + b"x" * 32768,
     "Read string of length 32768 which exceeds the 32767 limit (this is likely a corrupted "
     "file)."),
    ("text shorter than its length", header()[:10] + u64(32767) + b"x" * 100, EOF_TEXT),
    ("text length cut short", header()[:12], SHORT),
    ("version 1 file missing its platform text", header(1, ("0.4.4",)), SHORT),
    ("format type cut short", HEADER + b"\x01\x00", SHORT),
]


@pytest.mark.parametrize("what", ["tensor", "object"])
@pytest.mark.parametrize("data,message", [c[1:] for c in HEADER_CASES],
                         ids=[c[0] for c in HEADER_CASES])
def test_header_checks_in_reading_order(what, data, message):
    raises_exactly(RuntimeError, message, data, what)


@pytest.mark.parametrize("what,format_type", [("tensor", 1), ("object", 2)])
def test_type_code_cut_short(what, format_type):
    raises_exactly(RuntimeError, SHORT, HEADER + struct.pack("<II", format_type, 100), what)


def test_header_texts_have_no_say():
    """Version 1 (no platform text) reads like version 2, and the texts'
    contents are not checked; a 32767-byte text is read whole."""
    expected = np.array([1.5, -2], dtype=np.float32)
    for head in [HEADER, header(1, ("0.4.4", "30/06/2026")),
                 header(2, ("", "x" * 32767, "plan9-mips"))]:
        t = loaded(head + VALID_F32)
        assert isinstance(t, qm.Float32Tensor)
        np.testing.assert_array_equal(np.asarray(t), expected)


@pytest.mark.parametrize("stored,wanted,found", [
    (2, "tensor", "SingleObject"),
    (1, "object", "SingleTensor"),
    (3, "tensor", "Unknown(3)"),
    (3, "object", "Unknown(3)"),
    (0, "tensor", "Unknown(0)"),
    (2**32 - 1, "object", "Unknown(4294967295)"),
])
def test_format_type_must_match_the_load(stored, wanted, found):
    expected = "SingleTensor" if wanted == "tensor" else "SingleObject"
    data = HEADER + struct.pack("<I", stored) + VALID_F32[4:]
    raises_exactly(RuntimeError, "Expected format type %s for this operation but got format type "
                   "%s" % (expected, found), data, wanted)


@pytest.mark.parametrize("what,code,shown", [
    ("tensor", (1, 16), "(1, 16)"),
    ("tensor", (7, 32), "(7, 32)"),
    ("tensor", (4, 32), "(4, 32)"),
    ("tensor", (4, 2**32 - 1), "(4, -1)"),
    ("tensor", (2**31, 64), "(-2147483648, 64)"),
    ("object", (1, 32), "(1, 32)"),
    ("object", (4, 8), "(4, 8)"),
    ("object", (1000, 32), "(1000, 32)"),
    ("object", (100, 16), "(100, 16)"),
])
def test_unhandled_type_codes(what, code, shown):
    # Nothing follows the code: the pair is refused before any record is read.
    data = HEADER + struct.pack("<III", 1 if what == "tensor" else 2, *code)
    raises_exactly(RuntimeError, "Unhandled %s type %s" % (what, shown), data, what)


# --- stored values the writers never produce --------------------------------

def test_bool_bytes_other_than_zero_and_one_load_as_true():
    t = loaded(tensor_file(BOOL, row_major([5]), bytes([0, 1, 2, 255, 0])))
    np.testing.assert_array_equal(np.asarray(t), [False, True, True, True, False])
    # Stored normalised: a bool never holds another byte.
    np.testing.assert_array_equal(np.asarray(t).view(np.uint8), [0, 1, 1, 1, 0])


@pytest.mark.parametrize("what,data", [
    ("object", object_file(PCF32, u64(0))),
    ("object", object_file(PCF64I, u64(0) + u64(5, 6))),
    ("tensor", tensor_file(PCF64I, row_major([2]), u64(1, 0, 7) + u64(0))),
], ids=["object", "object-with-bytes-after", "second-tensor-element"])
def test_pcf_without_points_is_refused(what, data):
    raises_exactly(RuntimeError, NO_POINTS, data, what)


def test_empty_barcodes_and_matrices_of_size_zero_and_one_load():
    bars = loaded(object_file(BAR64, u64(0)), "object")
    assert isinstance(bars, qm.persistence.Barcode64) and len(np.asarray(bars)) == 0
    sym = loaded(object_file(SYM32, u64(1) + struct.pack("<f", 4.5)), "object")
    assert sym.to_dense().tolist() == [[4.5]]
    dist = loaded(object_file(DIST64, u64(1)), "object")
    assert dist.to_dense().tolist() == [[0.0]]


# --- the hostile table: run capped -------------------------------------------

def stride_message(expected, got):
    return "Incorrect strides in saved data (expected %s but got %s)" % (expected, got)


def nested_message(found, expected):
    return "Unexpected tensor of type %s where %s was expected." % (found, expected)


def cloud(code, inner_code, inner_axes, body=b""):
    return tensor_file(code, row_major([1]), struct.pack("<II", *inner_code) + u64(
        len(inner_axes)) + b"".join(u64(e, s) for e, s in inner_axes) + body)


# (id, load, bytes, outcome): outcome None when the load must succeed, else
# (Python exception class, exact message).
HOSTILE = [
    # Counts far beyond the stream: the data runs out first.
    ("ndim 2**60-1", "tensor", with_ndim(F32, 2**60 - 1),
     ("RuntimeError", SHORT)),
    ("ndim 2**60", "tensor", with_ndim(F32, 2**60),
     too_large("Tensor axis count %d" % 2**60)),
    ("ndim 2**64-1", "tensor", with_ndim(F32, -1),
     too_large("Tensor axis count %d" % (2**64 - 1))),
    ("ndim 2**40 of extent 1", "tensor",
     with_ndim(F32, 2**40, u64(1, 1) * 100), ("RuntimeError", SHORT)),
    ("extent 2**60", "tensor", tensor_file(F32, [(2**60, 1)]), ("RuntimeError", SHORT)),
    ("extent 2**28 with one float", "tensor", tensor_file(F32, [(2**28, 1)], b"\0" * 4),
     ("RuntimeError", SHORT)),
    ("extent 2**27 of doubles, half a MiB given", "tensor",
     tensor_file(F64, [(2**27, 1)], b"\0" * (1 << 19)), ("RuntimeError", SHORT)),
    ("bool extent 2**33", "tensor", tensor_file(BOOL, [(2**33, 1)], b"\1" * 3),
     ("RuntimeError", SHORT)),
    ("pcf tensor of 2**40 elements", "tensor",
     tensor_file(PCF32, [(2**40, 1)], u64(1) + struct.pack("<2f", 0, 1)), ("RuntimeError", SHORT)),
    ("pcf point count 2**30", "object", object_file(PCF32, u64(2**30) + b"\0" * 8),
     ("RuntimeError", SHORT)),
    ("pcf32 point count 2**60-1", "object", object_file(PCF32, u64(2**60 - 1)),
     ("RuntimeError", SHORT)),
    ("pcf32 point count 2**60", "object", object_file(PCF32, u64(2**60)),
     too_large("Pcf point count %d" % 2**60)),
    ("pcf64 point count 2**59-1", "object", object_file(PCF64, u64(2**59 - 1)),
     ("RuntimeError", SHORT)),
    ("pcf64 point count 2**59", "object", object_file(PCF64, u64(2**59)),
     too_large("Pcf point count %d" % 2**59)),
    ("pcf64i tensor element point count 2**64-1", "tensor",
     tensor_file(PCF64I, row_major([1]), u64(-1)), too_large("Pcf point count %d" % (2**64 - 1))),
    ("barcode32 pair count 2**60", "object", object_file(BAR32, u64(2**60)),
     too_large("Barcode pair count %d" % 2**60)),
    ("barcode64 pair count 2**59-1", "object", object_file(BAR64, u64(2**59 - 1)),
     ("RuntimeError", SHORT)),
    ("barcode tensor element pair count 2**35", "tensor",
     tensor_file(BAR32, row_major([2]), u64(0, 2**35)), ("RuntimeError", SHORT)),
    ("symmetric matrix size 2**30", "object", object_file(SYM32, u64(2**30)),
     ("RuntimeError", SHORT)),
    ("distance matrix size 2**20", "object", object_file(DIST64, u64(2**20) + b"\0" * 64),
     ("RuntimeError", SHORT)),
    ("matrix tensor element size 2**25", "tensor",
     tensor_file(SYM32, row_major([3]), u64(0, 2**25)), ("RuntimeError", SHORT)),
    ("nested point cloud extent 2**40", "tensor", cloud(CLOUD64, F64, [(2**40, 1)]),
     ("RuntimeError", SHORT)),
    ("nested point cloud ndim 2**60", "tensor",
     tensor_file(CLOUD32, row_major([1]), struct.pack("<II", *F32) + u64(2**60)),
     too_large("Tensor axis count %d" % 2**60)),
    # Products and entry counts that do not fit in 64 bits, or whose bytes
    # do not.
    ("extents 2**32 x 2**32", "tensor", tensor_file(F32, row_major([2**32, 2**32])),
     too_large("Tensor shape (4294967296, 4294967296)")),
    ("extents 3 x 2**62", "tensor", tensor_file(F64, row_major([3, 2**62])),
     too_large("Tensor shape (3, %d)" % 2**62)),
    ("2**61 floats: bytes beyond any allocation", "tensor", tensor_file(F32, [(2**61, 1)]),
     too_large("Tensor shape (%d)" % 2**61)),
    ("2**61-1 floats", "tensor", tensor_file(F32, [(2**61 - 1, 1)]), ("RuntimeError", SHORT)),
    ("pcf tensor of 2**59 elements", "tensor", tensor_file(PCF32, [(2**59, 1)]),
     too_large("Tensor shape (%d)" % 2**59)),
    ("symmetric matrix size 2**31", "object", object_file(SYM32, u64(2**31)),
     too_large("Matrix size %d" % 2**31)),
    ("symmetric matrix size 2**64-1", "object", object_file(SYM32, u64(-1)),
     too_large("Matrix size %d" % (2**64 - 1))),
    ("distance matrix size 2**32", "object", object_file(DIST64, u64(2**32)),
     too_large("Matrix size %d" % 2**32)),
    ("distance matrix tensor element size 2**64-1", "tensor",
     tensor_file(DIST64, row_major([2]), u64(0, -1)), too_large("Matrix size %d" % (2**64 - 1))),
    ("point cloud with an overflowing inner product", "tensor",
     cloud(CLOUD32, F32, row_major([2**33, 2**31])),
     too_large("Tensor shape (8589934592, 2147483648)")),
    # A zero extent holds nothing, whatever the other extents.
    ("extents 2**32 x 2**32 x 0", "tensor", tensor_file(F32, row_major([2**32, 2**32, 0])), None),
    ("extents 0 x 2**40 x 2**40", "tensor", tensor_file(F64, row_major([0, 2**40, 2**40])), None),
    # Strides other than the row-major ones, every axis counted.
    ("stride 2 on shape (4)", "tensor", tensor_file(F32, [(4, 2)]),
     ("RuntimeError", stride_message("1", "2"))),
    ("stride -1 on shape (4)", "tensor", tensor_file(F32, [(4, -1)]),
     ("RuntimeError", stride_message("1", "-1"))),
    ("strides (1, 2) on shape (2, 3)", "tensor", tensor_file(F32, [(2, 1), (3, 2)]),
     ("RuntimeError", stride_message("(3, 1)", "(1, 2)"))),
    ("strides (1, 1) on shape (1, 5)", "tensor", tensor_file(F64, [(1, 1), (5, 1)]),
     ("RuntimeError", stride_message("(5, 1)", "(1, 1)"))),
    ("strides (2, 2, 1) on shape (3, 0, 2)", "tensor", tensor_file(F32, [(3, 2), (0, 2), (2, 1)]),
     ("RuntimeError", stride_message("(0, 2, 1)", "(2, 2, 1)"))),
    ("wrong stride on a huge shape", "tensor", tensor_file(F32, [(2**50, 1), (2**10, 2)]),
     ("RuntimeError", stride_message("(1024, 1)", "(1, 2)"))),
    ("wrong inner strides of a point cloud", "tensor", cloud(CLOUD32, F32, [(3, 1), (2, 1)]),
     ("RuntimeError", stride_message("(2, 1)", "(1, 1)"))),
    # Nested point-cloud records of another type.
    ("(1, 64) inside PointCloud32", "tensor", cloud(CLOUD32, F64, row_major([2])),
     ("RuntimeError", nested_message("(1, 64)", "(1, 32)"))),
    ("(2, 32) inside PointCloud32", "tensor", cloud(CLOUD32, (2, 32), row_major([2])),
     ("RuntimeError", nested_message("(2, 32)", "(1, 32)"))),
    ("(1000, 64) inside PointCloud64", "tensor", cloud(CLOUD64, CLOUD64, row_major([1])),
     ("RuntimeError", nested_message("(1000, 64)", "(1, 64)"))),
    # Stored data the writers never produce.
    ("pcf count 0 in a tensor", "tensor", tensor_file(PCF32, row_major([3]), u64(0)),
     ("RuntimeError", NO_POINTS)),
    ("bool byte 2", "tensor", tensor_file(BOOL, row_major([2]), bytes([2, 0])), None),
]


def pcf_body(fmt, times):
    """A stored Pcf: the point count, then (time, value) pairs, value 1."""
    points = np.column_stack([np.asarray(times, dtype=float), np.ones(len(times))])
    return u64(len(times)) + points.astype(np.dtype(fmt)).tobytes()


def _stored_time_cases():
    """Pcfs of every kind whose times break the rules every Pcf keeps, and
    times at the edges of those rules, as a single object (short, and past
    the room a list starts with) and as the second element of a tensor."""
    nan, inf = math.nan, math.inf
    cases = [
        ("first time 1", [1, 2], FIRST_NOT_0),
        ("first time -1", [-1, 2], FIRST_NOT_0),
        ("decreasing times", [0, 2, 2, 1, 3], DECREASING),
        ("NaN time", [0, nan, 1], NAN_TIME),
        ("NaN first time", [nan, 1], NAN_TIME),
        ("NaN last time", [0, 1, nan], NAN_TIME),
        ("NaN after a decrease", [0, 2, 1, nan], DECREASING),
        ("equal times", [0, 0, 3, 3], None),
        ("first time -0.0", [-0.0, 1], None),
        ("infinite times", [0, 1, inf, inf], None),
    ]
    rows = []
    for kind, code, fmt in [("pcf32", PCF32, "f"), ("pcf64", PCF64, "d"),
                            ("pcf32i", PCF32I, "i"), ("pcf64i", PCF64I, "q")]:
        for name, times, message in cases:
            if fmt in "iq" and not all(math.isfinite(t) and str(t) != "-0.0" for t in times):
                continue  # integer times have no NaN, infinity or -0
            outcome = None if message is None else ("RuntimeError", message)
            rows.append(("%s object: %s" % (kind, name), "object",
                         object_file(code, pcf_body(fmt, times)), outcome))
            rows.append(("%s tensor element: %s" % (kind, name), "tensor",
                         tensor_file(code, row_major([2]), pcf_body(fmt, [0]) + pcf_body(fmt, times)),
                         outcome))
            # Longer than the room a list starts with: read whole, then
            # copied into place (times repeated after the fault).
            padded = times + [max(t for t in times if not math.isnan(t))] * 2**16
            rows.append(("%s object of 2**16 more points: %s" % (kind, name), "object",
                         object_file(code, pcf_body(fmt, padded)), outcome))
    # Past the first piece that the reader checks and copies at once.
    long_times = list(range(2**20 + 1))
    rows.append(("pcf32 object: a decrease after 2**20 points", "object",
                 object_file(PCF32, pcf_body("f", long_times + [2**19])), ("RuntimeError", DECREASING)))
    return rows


HOSTILE += _stored_time_cases()


def _expected_truncation(length):
    """The message for a valid file cut after `length` bytes: the magic,
    marker and texts report "Unexpected EOF", every fixed-width number the
    short read."""
    if length < 6:
        return EOF_TEXT
    # Header of a version-2 file: (start, end, message) of each field.
    fields = [(6, 10, SHORT), (10, 18, SHORT), (18, 23, EOF_TEXT), (23, 31, SHORT),
              (31, 41, EOF_TEXT), (41, 49, SHORT), (49, 61, EOF_TEXT)]
    for start, end, message in fields:
        if start <= length < end:
            return message
    return SHORT


def _corpus_files():
    files = sorted(CORPUS.glob("*.qtrf"))
    assert len(files) == 29
    return files


def _truncation_cases():
    cases = []
    for path in _corpus_files():
        data = path.read_bytes()
        what = "object" if path.stem.endswith("_object") else "tensor"
        cases.append(("%s whole" % path.stem, what, data, None))
        for n in range(len(data)):
            cases.append(("%s cut at %d" % (path.stem, n), what, data[:n],
                          ("RuntimeError", _expected_truncation(n))))
    return cases


@pytest.fixture(scope="module")
def capped_outcomes():
    cases = HOSTILE + _truncation_cases()
    outcomes = run_capped_loads([(what, data) for _, what, data, _ in cases])
    return {case[0]: outcome for case, outcome in zip(cases, outcomes)}


@pytest.mark.parametrize("name,outcome", [(c[0], c[3]) for c in HOSTILE],
                         ids=[c[0] for c in HOSTILE])
def test_hostile_files_raise_without_allocating(capped_outcomes, name, outcome):
    assert capped_outcomes[name] == outcome


@pytest.mark.parametrize("path", _corpus_files(), ids=lambda p: p.stem)
def test_every_truncation_of_a_valid_file_raises(capped_outcomes, path):
    data = path.read_bytes()
    wrong = {}
    for n in range(len(data) + 1):
        key = "%s whole" % path.stem if n == len(data) else "%s cut at %d" % (path.stem, n)
        want = None if n == len(data) else ("RuntimeError", _expected_truncation(n))
        if capped_outcomes[key] != want:
            wrong[n] = capped_outcomes[key]
    assert not wrong, "prefix length -> outcome: %r" % wrong


def test_zero_extent_shapes_load_empty_with_their_shape():
    t = loaded(tensor_file(F64, row_major([0, 2**40, 2**40])))
    assert isinstance(t, qm.Float64Tensor) and list(t.shape) == [0, 2**40, 2**40]



# --- every size field of a small file of each kind, made huge ----------------

def size_fields(data, what):
    """The size fields of a file, as (offset, axes): every number of axes,
    extent (axes: the offset of the record's first extent and its number of
    axes), Pcf point count, barcode pair count and matrix size, found by
    walking the layout."""
    fields = []

    def u64_at(at):
        return struct.unpack_from("<Q", data, at)[0]

    def element(at, kind, bits):
        width = bits // 8
        if kind in (1, 2, 3, 4):
            return at + width
        if kind == 1000:
            return record(at + 8, 1, bits)
        fields.append((at, None))
        n = u64_at(at)
        entries = {1100: n * (n + 1) // 2, 1120: n * (n - 1) // 2}.get(kind, 2 * n)
        return at + 8 + entries * width

    def record(at, kind, bits):
        fields.append((at, None))
        ndim = u64_at(at)
        axes = (at + 8, ndim)
        shape = [u64_at(at + 8 + 16 * k) for k in range(ndim)]
        fields.extend((at + 8 + 16 * k, axes) for k in range(ndim))
        at += 8 + 16 * ndim
        for _ in range(math.prod(shape) if ndim else 0):
            at = element(at, kind, bits)
        return at

    at = len(HEADER) + 4
    kind, bits = struct.unpack_from("<II", data, at)
    end = (record if what == "tensor" else element)(at + 8, kind, bits)
    assert end == len(data)
    return fields


def with_size(data, field, value):
    """data with the size field set to value; an extent's record keeps
    row-major strides, so that the size is what the reader meets."""
    at, axes = field
    out = bytearray(data)
    struct.pack_into("<Q", out, at, value)
    if axes is not None:
        first, ndim = axes
        shape = [struct.unpack_from("<Q", out, first + 16 * k)[0] for k in range(ndim)]
        for k, (_, stride) in enumerate(row_major(shape)):
            struct.pack_into("<Q", out, first + 16 * k + 8, stride)
    return bytes(out)


HUGE_SIZES = [2**31, 2**32, 2**40, 2**59, 2**60, 2**61, 2**62, 2**63, 2**64 - 1]


def _small_files():
    files = [(kind.key + " tensor", "tensor", saved(kind.save, sample_tensor(kind, (2, 3))))
             for kind in TENSOR_KINDS]
    files += [(kind.key + " object", "object",
               saved(kind.object_save(), kind.make(kind.samples[0]))) for kind in OBJECT_KINDS]
    return files


SMALL_FILES = _small_files()


@pytest.fixture(scope="module")
def huge_size_outcomes():
    cases = [(name, field[0], value, what, with_size(data, field, value))
             for name, what, data in SMALL_FILES
             for field in size_fields(data, what)
             for value in HUGE_SIZES]
    outcomes = run_capped_loads([(what, data) for *_, what, data in cases])
    by_file = {}
    for (name, at, value, _, _), outcome in zip(cases, outcomes):
        by_file.setdefault(name, {})[(at, value)] = outcome
    return by_file


@pytest.mark.parametrize("name", [f[0] for f in SMALL_FILES])
def test_a_huge_size_in_any_field_is_refused_as_corrupt(huge_size_outcomes, name):
    """Sizes from 2**31 up: those no memory could hold are refused at once,
    the others run out of data (or meet bytes no element holds); all end
    "(file may be corrupted)", never a MemoryError, under 1 GiB of address
    space."""
    outcomes = huge_size_outcomes[name]
    wrong = {key: outcome for key, outcome in outcomes.items()
             if outcome is not None and not (
                 outcome[0] == "RuntimeError" and outcome[1].endswith("(file may be corrupted)"))}
    assert not wrong, "(offset, size) -> outcome: %r" % wrong
