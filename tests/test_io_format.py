"""Saving every tensor and object kind: the exact bytes written (checked
against an independent struct.pack encoder), and round trips through load."""

import glob
import io
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

from io_kinds import (COMPOUND_KINDS, HEADER, NUMERIC_KINDS, OBJECT_KINDS, TENSOR_KINDS, Items,
                      compound_items, loaded, numeric_values, object_file, sample_tensor, saved,
                      tensor_file)
from numeric_tensors import items
from quillmoth import _qm_cpu as qm


def expected_tensor_file(kind, shape, elements):
    if len(shape) == 0:
        elements = []  # a 0-d record holds no element
    return tensor_file(kind.code, list(shape), b"".join(kind.encode(e) for e in elements))


@pytest.mark.parametrize("kind", TENSOR_KINDS, ids=repr)
def test_tensor_files_are_byte_exact(kind):
    shape = (2, 3) if kind.numeric else (len(kind.samples),)
    t = sample_tensor(kind, shape)
    if kind.numeric:
        elements = numeric_values(kind, shape).reshape(-1).tolist()
    else:
        elements = compound_items(kind, shape).elements
    assert saved(kind.save, t) == expected_tensor_file(kind, shape, elements)


@pytest.mark.parametrize("kind,sample", [(k, i) for k in OBJECT_KINDS for i in range(len(k.samples))],
                         ids=lambda p: repr(p))
def test_object_files_are_byte_exact(kind, sample):
    value = kind.samples[sample]
    assert saved(kind.object_save(), kind.make(value)) == object_file(kind.code, kind.encode(value))


def test_worked_sizes():
    f32 = next(k for k in TENSOR_KINDS if k.key == "Float32")
    data = saved("save_float32_tensor", sample_tensor(f32, (2, 3)))
    assert len(data) == 137
    assert struct.unpack_from("<IIIQ", data, 61) == (1, 1, 32, 2)
    assert struct.unpack_from("<6f", data, 113) == tuple(numeric_values(f32, (2, 3)).reshape(-1))

    pcf = qm.Pcf_f32_f32(np.array([[0, 1], [2, 3]], dtype=np.float32))
    data = saved("save_pcf32_object", pcf)
    assert len(data) == 97
    assert struct.unpack_from("<IIIQffff", data, 61) == (2, 100, 32, 2, 0, 1, 2, 3)

    data = saved("save_float64_tensor", qm.Float64Tensor(qm.Shape([]), 2.5))
    assert data == HEADER + struct.pack("<IIIQ", 1, 1, 64, 0)
    assert len(data) == 81


@pytest.mark.parametrize("kind", TENSOR_KINDS, ids=repr)
def test_zero_dimensional_tensors_save_no_element_and_load_the_fill(kind):
    shape = ()
    if kind.numeric:
        t = kind.tensor(numeric_values(kind, (1,)).reshape(()))
        assert kind.values(t) != [kind.fill]  # the saved value is not the fill
    else:
        t = kind.tensor(Items(shape, [kind.samples[0]]))
    data = saved(kind.save, t)
    assert len(data) == 81
    assert data == expected_tensor_file(kind, shape, [])
    back = loaded(data)
    assert type(back) is kind.tensor_cls
    assert list(back.shape) == []
    assert kind.values(back) == [kind.fill]


def view_cases():
    """(name, base shape, make the view from the base tensor)."""
    return [
        ("contiguous", (2, 3), lambda t: t),
        ("transposed", (2, 3), lambda t: t.transpose([1, 0])),
        ("offset", (4, 3), lambda t: t[items(slice(1, 3))]),
        ("reversed", (5,), lambda t: t[items(slice(None, None, -2))]),
        ("row", (3, 2), lambda t: t[items(2)]),
        ("broadcast", (1, 3), lambda t: t.broadcast_to([2, 3])),
        ("new leading axis", (2, 3), lambda t: t.expand_dims(0)),
        ("zero extent", (2, 0, 3), lambda t: t),
    ]


@pytest.mark.parametrize("case", view_cases(), ids=lambda c: c[0])
@pytest.mark.parametrize("kind", TENSOR_KINDS, ids=repr)
def test_round_trips_of_views(kind, case):
    _, shape, make_view = case
    view = make_view(sample_tensor(kind, shape))
    data = saved(kind.save, view)
    # The record is the view's row-major content, whatever its own layout.
    assert data == expected_tensor_file(kind, list(view.shape), shown_elements(kind, view))
    back = loaded(data)
    assert type(back) is kind.tensor_cls
    assert list(back.shape) == list(view.shape)
    assert back.offset == 0 and back.is_contiguous()
    assert kind.values(back) == kind.values(view)


def shown_elements(kind, t):
    """The elements the view shows, row-major, in the encoder's input form."""
    out = kind.values(t)
    if kind.key.startswith("PointCloud"):
        out = [np.array(numbers).reshape(shape) for shape, numbers in out]
    return out


@pytest.mark.parametrize("kind", OBJECT_KINDS, ids=repr)
def test_object_round_trips(kind):
    for value in kind.samples:
        back = loaded(saved(kind.object_save(), kind.make(value)), "object")
        assert type(back) is type(kind.make(value))
        assert kind.plain(back) == kind.plain(kind.make(value))


@pytest.mark.parametrize("kind", [k for k in COMPOUND_KINDS if k.key.startswith("PointCloud")],
                         ids=repr)
def test_point_clouds_of_transposed_inner_views(kind):
    inner = [kind.make(np.arange(6).reshape(2, 3) + 10 * k).transpose([1, 0]) for k in range(4)]
    assert not inner[0].is_contiguous()
    outer = kind.tensor_cls(qm.Shape([2, 2]))
    for k, cloud in enumerate(inner):
        outer._set_element([k // 2, k % 2], cloud)
    view = outer.transpose([1, 0])  # outer order: 0, 2, 1, 3
    order = [0, 2, 1, 3]
    numbers = [np.arange(6).reshape(2, 3).T + 10 * k for k in order]
    body = b"".join(kind.encode(a) for a in numbers)
    data = saved(kind.save, view)
    assert data == expected_tensor_file(kind, [2, 2], numbers)
    assert data.endswith(body)
    back = loaded(data)
    for pos, k in zip(np.ndindex(2, 2), order):
        e = back._get_element(list(pos))
        assert list(e.shape) == [3, 2] and list(e.strides) == [2, 1]
        np.testing.assert_array_equal(np.array(e.copy()), numbers[order.index(k)])


def test_saving_does_not_change_the_tensor():
    kind = next(k for k in TENSOR_KINDS if k.key == "Pcf64")
    t = sample_tensor(kind, (3,))
    view = t[items(slice(None, None, -1))]
    before = kind.values(view), list(view.strides), view.offset
    saved(kind.save, view)
    assert (kind.values(view), list(view.strides), view.offset) == before


def test_two_saves_into_one_stream_follow_each_other():
    kind = NUMERIC_KINDS[0]
    a, b = sample_tensor(kind, (2,)), sample_tensor(kind, (3, 1))
    f = io.BytesIO()
    qm.IoOps.save_float32_tensor(a, f)
    qm.IoOps.save_float32_tensor(b, f)
    assert f.getvalue() == saved(kind.save, a) + saved(kind.save, b)


def test_loads_are_independent_objects():
    kind = next(k for k in TENSOR_KINDS if k.key == "Float64")
    data = saved(kind.save, sample_tensor(kind, (3,)))
    x, y = loaded(data), loaded(data)
    np.asarray(x)[0] = 100
    assert kind.values(y) == numeric_values(kind, (3,)).tolist()


def test_class_surface():
    with pytest.raises(TypeError, match="No constructor defined"):
        qm.IoOps()
    names = [n for n in vars(qm.IoOps) if n.startswith(("save_", "load_"))]
    assert names == [k.save for k in TENSOR_KINDS] + ["load_tensor_from_file"] + [
        k.object_save() for k in OBJECT_KINDS] + ["load_object_from_file"]
    assert all(isinstance(vars(qm.IoOps)[n], staticmethod) for n in names)


@pytest.mark.parametrize("call", [
    lambda f: qm.IoOps.save_float64_tensor(qm.Float32Tensor(qm.Shape([1])), f),
    lambda f: qm.IoOps.save_pcf32_object(qm.Pcf32Tensor(qm.Shape([1])), f),
    lambda f: qm.IoOps.save_float32_tensor(None, f),
    lambda f: qm.IoOps.save_float32_tensor(np.zeros(2, np.float32), f),
    lambda f: qm.IoOps.save_float32_tensor(qm.Float32Tensor(qm.Shape([1])), file=f),
    lambda f: qm.IoOps.save_float32_tensor(qm.Float32Tensor(qm.Shape([1]))),
    lambda f: qm.IoOps.load_tensor_from_file(file=f),
], ids=["other tensor class", "tensor for object", "None value", "numpy array", "keyword",
        "missing file", "keyword load"])
def test_mismatched_arguments_raise_type_error_and_write_nothing(call):
    f = io.BytesIO()
    with pytest.raises(TypeError):
        call(f)
    assert f.getvalue() == b""


def test_files_of_one_format_type_are_refused_by_the_other_load():
    tensor_data = saved("save_pcf32_tensor", qm.Pcf32Tensor(qm.Shape([1])))
    object_data = saved("save_pcf32_object", qm.Pcf_f32_f32(np.zeros((1, 2), np.float32)))
    with pytest.raises(RuntimeError, match="SingleTensor"):
        loaded(object_data, "tensor")
    with pytest.raises(RuntimeError, match="SingleObject"):
        loaded(tensor_data, "object")


CUDA_BUILDS = sorted(
    os.path.basename(p).split(".")[0]
    for p in glob.glob(os.path.join(os.path.dirname(qm.__file__), "_qm_cuda1*.so")))

CROSS_BUILD = """
import io, sys
import numpy as np
from quillmoth import {name} as qm
with open(sys.argv[1], "rb") as f:
    t = qm.IoOps.load_tensor_from_file(f)
assert type(t) is qm.Pcf64Tensor, type(t)
with open(sys.argv[2], "rb") as f:
    b = qm.IoOps.load_object_from_file(f)
assert type(b) is qm.persistence.Barcode64, type(b)
out = qm.Float32Tensor(qm.Shape([2, 2]))
np.asarray(out)[...] = [[1.5, -2], [3, 4]]
with open(sys.argv[3], "wb") as f:
    qm.IoOps.save_float32_tensor(out, f)
    qm.IoOps.save_pcf64_object(t._get_element([1]), f)
"""


@pytest.mark.skipif(not CUDA_BUILDS, reason="no CUDA build")
@pytest.mark.parametrize("name", CUDA_BUILDS)
def test_files_move_between_builds(name, tmp_path):
    from conftest import subprocess_env

    kind = next(k for k in TENSOR_KINDS if k.key == "Pcf64")
    t = sample_tensor(kind, (3,))
    (tmp_path / "t.bin").write_bytes(saved(kind.save, t))
    barcode = qm.persistence.Barcode64(np.array([[0, np.inf]]))
    (tmp_path / "b.bin").write_bytes(saved("save_barcode64_object", barcode))
    proc = subprocess.run(
        [sys.executable, "-c", CROSS_BUILD.format(name=name)] +
        [str(tmp_path / f) for f in ("t.bin", "b.bin", "back.bin")],
        capture_output=True, text=True, timeout=120, env=subprocess_env())
    assert proc.returncode == 0, proc.stdout + proc.stderr
    with open(tmp_path / "back.bin", "rb") as f:
        back = qm.IoOps.load_tensor_from_file(f)
        np.testing.assert_array_equal(np.array(back.copy()), [[1.5, -2], [3, 4]])
    # The first load fetched the whole small file: the second file is read
    # from its own bytes.
    data = (tmp_path / "back.bin").read_bytes()
    second = data[len(saved("save_float32_tensor", back)):]
    assert kind.plain(loaded(second, "object")) == kind.samples[1]


@pytest.mark.parametrize("view", ["contiguous", "transposed"])
def test_bool_storage_bytes_other_than_0_and_1_are_saved_as_1(view):
    """Python can store any byte in a bool tensor (numpy's uint8 view of its
    buffer); the file holds each byte's truth."""
    t = qm.BoolTensor(qm.Shape([2, 3]), False)
    np.asarray(t).view(np.uint8)[...] = [[0, 1, 2], [255, 0, 128]]
    truth = np.array([[0, 1, 1], [1, 0, 1]], np.uint8)
    if view == "transposed":
        t, truth = t.transpose([1, 0]), truth.T
    data = saved("save_bool_tensor", t)
    assert data == tensor_file((4, 8), list(truth.shape), truth.tobytes())
