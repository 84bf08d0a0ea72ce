"""Binding conventions shared by every tensor class: a special method whose
operand does not convert raises TypeError (no NotImplemented, no fallback to
identity), None never stands for a tensor, integer parameters refuse floats
and out-of-range values, and augmented assignment keeps the object."""

import operator

import numpy as np
import pytest

from compound_tensors import cloud, pcf
from numeric_tensors import tensor
from quillmoth import _qm_cpu as qm

NUMERIC = ["BoolTensor", "Float64Tensor", "Float32Tensor", "Int32Tensor", "Int64Tensor",
           "Uint32Tensor", "Uint64Tensor"]
PCF = ["Pcf32Tensor", "Pcf64Tensor", "Pcf32iTensor", "Pcf64iTensor"]
CLOUD = ["PointCloud32Tensor", "PointCloud64Tensor"]
MAIN = NUMERIC + PCF + CLOUD
MATRIX = ["SymmetricMatrix32Tensor", "SymmetricMatrix64Tensor", "DistanceMatrix32Tensor",
          "DistanceMatrix64Tensor", "Barcode32Tensor", "Barcode64Tensor"]
ALL = MAIN + MATRIX


def tensor_class(name):
    return getattr(qm.persistence if name.startswith("Barcode") else qm, name)


def mask():
    return qm.BoolTensor(qm.Shape([2]), True)


def index():
    return qm.Int64Tensor(qm.Shape([1]))


# (label, call on a tensor t of shape (2, 3), classes); every call raises TypeError.
REFUSED = [
    ("ordering with a number", lambda t: t >= 3, ALL),
    ("ordering with the number on the left", lambda t: 3 < t, ALL),
    ("add a string", lambda t: t + "x", ALL),
    ("string on the left", lambda t: "x" + t, ALL),
    ("equal to a number", lambda t: t == 3, ALL),
    ("number on the left of ==", lambda t: 3 == t, ALL),
    ("not equal to None", lambda t: t != None, ALL),  # noqa: E711
    ("None as the other tensor", lambda t: t.array_equal(None), ALL),
    ("None as the mask", lambda t: t.masked_select(None), ALL),
    ("None as the index tensor", lambda t: t.index_select(0, None), ALL),
    ("None among the tensors to join", lambda t: type(t).concatenate([t, None]), ALL),
    ("None as the value of setitem", lambda t: t.__setitem__([qm.slice_all()], None), ALL),
    # BoolTensor takes None as false through its number overload
    ("None as the operand", lambda t: t - None, [n for n in ALL if n != "BoolTensor"]),
    ("tensor of another class", lambda t: t.array_equal(qm.Float32Tensor(qm.Shape([2, 3]))),
     [n for n in ALL if n != "Float32Tensor"]),
    ("negative axis", lambda t: t.squeeze(-1), ALL),
    ("negative second axis", lambda t: t.swapaxes(0, -1), ALL),
    ("negative section count", lambda t: type(t).split_sections(t, -1), ALL),
    ("negative flat index", lambda t: t._get_element(-1), ALL),
    ("negative entry of an index list", lambda t: t._get_element([0, -1]), ALL),
    ("negative selection axis", lambda t: t.axis_select(-1, mask()), ALL),
    ("negative axis in a permutation", lambda t: t.transpose([-1, 0]), ALL),
    ("negative target extent", lambda t: t.broadcast_to([-2, 3]), ALL),
    ("float axis", lambda t: t.squeeze(0.0), ALL),
    ("integral float in an index list", lambda t: t._get_element([0.0, 1]), ALL),
    ("float section count", lambda t: type(t).array_split(t, 2.0), ALL),
    ("float target extent", lambda t: t.broadcast_to([2.0, 3]), ALL),
    ("float index axis", lambda t: t.index_select(1.0, index()), ALL),
]


@pytest.mark.parametrize(
    "label, call, name",
    [(label, call, name) for label, call, names in REFUSED for name in names],
    ids=lambda v: v if isinstance(v, str) else "",
)
def test_refused_arguments_raise_type_error(label, call, name):
    t = tensor_class(name)(qm.Shape([2, 3]))
    with pytest.raises(TypeError):
        call(t)


# Number operands outside the range of the class's number type.
NUMBER_CALLS = {
    "numeric": [
        lambda t, v: t + v, lambda t, v: t - v, lambda t, v: t * v, lambda t, v: t / v,
        lambda t, v: t ** v, lambda t, v: v + t, lambda t, v: v - t, lambda t, v: v * t,
        lambda t, v: v / t, lambda t, v: t.masked_fill(qm.BoolTensor(qm.Shape([2, 3])), v),
        lambda t, v: t.index_fill(0, index(), v), lambda t, v: t._set_element([0, 0], v),
        lambda t, v: type(t)(qm.Shape([1]), v),
    ],
    "pcf": [lambda t, v: t + v, lambda t, v: t * v, lambda t, v: t / v, lambda t, v: t ** v,
            lambda t, v: v - t],
}
OUT_OF_RANGE = [
    ("Int32Tensor", "numeric", [2**31, -(2**31) - 1, 2.0]),
    ("Uint32Tensor", "numeric", [2**32, -1, 2.0]),
    ("Int64Tensor", "numeric", [2**63, 2.0]),
    ("Uint64Tensor", "numeric", [2**64, -1, 1.0]),
    ("Pcf32iTensor", "pcf", [2**31, -(2**31) - 1, 2.0]),
    ("Pcf64iTensor", "pcf", [2**63, 2.5]),
]


@pytest.mark.parametrize("name, family, bad_values", OUT_OF_RANGE, ids=[row[0] for row in OUT_OF_RANGE])
def test_number_operand_out_of_range_raises_type_error(name, family, bad_values):
    t = tensor_class(name)(qm.Shape([2, 3]))
    for value in bad_values:
        for call in NUMBER_CALLS[family]:
            with pytest.raises(TypeError):
                call(t, value)
    # and each call takes an in-range value
    for call in NUMBER_CALLS[family]:
        call(tensor_class(name)(qm.Shape([2, 3])) + 1, 1)


# Augmented assignment: x keeps its identity, and a view taken before sees
# the new values. Operands per class: a tensor of the class, an element
# (Pcf, point cloud) where the class takes one, and a number.
def operands(name):
    if name in NUMERIC:
        number = True if name == "BoolTensor" else 2
        return {"tensor": tensor(name, [number] * 2), "number": number}
    element = cloud(name, [2.0, 2.0]) if name in CLOUD else pcf(name, [[0, 2]])
    return {"tensor": tensor_class(name)(qm.Shape([2]), element), "element": element, "number": 2}


def start(name):
    if name in NUMERIC:
        return tensor(name, [False] * 2 if name == "BoolTensor" else [3, 3])
    element = cloud(name, [3.0, 3.0]) if name in CLOUD else pcf(name, [[0, 3]])
    return tensor_class(name)(qm.Shape([2]), element)


def contents(name, t):
    """The values t shows, copied out (point-cloud copies share their clouds)."""
    if name in NUMERIC:
        return np.array(t.copy()).tolist()
    return [np.array(t._get_element(i).copy() if name in CLOUD else t._get_element(i)).tolist()
            for i in range(t.shape[0])]


AUGMENTED = [
    ("+=", operator.iadd, ["tensor", "element", "number"]),
    ("-=", operator.isub, ["tensor", "element", "number"]),
    ("*=", operator.imul, ["tensor", "number"]),
    ("/=", operator.itruediv, ["tensor", "number"]),
    ("**=", operator.ipow, ["number"]),
]


@pytest.mark.parametrize(
    "name, symbol, op, kinds",
    # point-cloud tensors have no power
    [(name, *row) for name in MAIN for row in AUGMENTED if not (row[0] == "**=" and name in CLOUD)],
    ids=lambda v: v if isinstance(v, str) else "",
)
def test_augmented_assignment_keeps_the_object(name, symbol, op, kinds):
    for kind, operand in operands(name).items():
        if kind not in kinds:
            continue
        x = start(name)
        before, snapshot, view = id(x), contents(name, x), x[[qm.slice_all()]]
        x = op(x, operand)
        assert id(x) == before, (symbol, kind)
        after = contents(name, x)
        assert contents(name, view) == after, (symbol, kind)
        if name != "BoolTensor":  # bool *= and /= leave false as it is
            assert after != snapshot, (symbol, kind)
