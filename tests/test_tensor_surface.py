"""The registered Python surface of the tensor classes, `Shape` and the
point-cloud casts: every name in registration order, its kind, its overloads
in the order they are tried, and their argument classes, keywords and
defaults.

The expected surface is written as the registration rows of each family of
classes, in order; a name that appears in several rows has one overload per
row. Placeholders stand for what changes between the classes of a family:
Self (the class), Elem (the element class), Num (the number operand),
Times/Dtype (what a Pcf tensor is evaluated at). The actual surface is read
from `vars(cls)` and from pybind11's numbered signatures; signature texts
are reduced to class names before they are compared.
"""

import re

import pytest

from quillmoth import _qm_cpu as qm

# --- expected rows: (name, kind, "(parameters) -> result") -------------------
# A parameter is "Class" when it is positional only, or "name: Class" or
# "name: Class = default" when it is registered with a keyword.

HEAD = [
    ("__init__", "constructor", "(Shape) -> None"),
    ("__init__", "constructor", "(Shape, Elem) -> None"),
    ("shape", "property", "Shape"),
    ("strides", "property", "list[int]"),
    ("offset", "property", "int"),
    ("__getitem__", "method", "(list[SliceIndex | SliceRange]) -> Self"),
    ("__setitem__", "method", "(list[SliceIndex | SliceRange], Self) -> None"),
    ("__eq__", "method", "(Self) -> BoolTensor"),
    ("__ne__", "method", "(Self) -> BoolTensor"),
    ("array_equal", "method", "(Self) -> bool"),
    ("_get_element", "method", "(list[int]) -> Elem"),
    ("_get_element", "method", "(int) -> Elem"),
    ("_set_element", "method", "(list[int], Elem) -> None"),
    ("copy", "method", "() -> Self"),
    ("flatten", "method", "() -> Self"),
    ("reshape", "method", "(list[int]) -> Self"),
    ("transpose", "method", "(axes: list[int] = []) -> Self"),
    ("swapaxes", "method", "(axis1: int, axis2: int) -> Self"),
    ("squeeze", "method", "() -> Self"),
    ("squeeze", "method", "(axis: int) -> Self"),
    ("expand_dims", "method", "(axis: int) -> Self"),
    ("concatenate", "static", "(tensors: list[Self], axis: int = 0) -> Self"),
    ("stack", "static", "(tensors: list[Self], axis: int = 0) -> Self"),
    ("split_sections", "static", "(tensor: Self, n_sections: int, axis: int = 0) -> list[Self]"),
    ("split_indices", "static", "(tensor: Self, indices: list[int], axis: int = 0) -> list[Self]"),
    ("array_split", "static", "(tensor: Self, n_sections: int, axis: int = 0) -> list[Self]"),
    ("is_contiguous", "method", "() -> bool"),
]

NEG = [("__neg__", "method", "() -> Self")]

ALLCLOSE = [("allclose", "method", "(other: Self, atol: float = 1e-08, rtol: float = 1e-05) -> bool")]

ORDERING = [(name, "method", "(Self) -> BoolTensor") for name in ("__lt__", "__le__", "__gt__", "__ge__")]

TENSOR_ARITHMETIC = [
    (name, "method", "(Self) -> Self")
    for op in ("add", "sub", "mul", "truediv")
    for name in (f"__{op}__", f"__i{op}__")
]

SELECTION = [
    (f"{family}_{action}", "method", f"({selector}{operand}) -> {result}")
    for family, selector in [
        ("masked", "BoolTensor"),
        ("axis", "int, BoolTensor"),
        ("multi_axis", "list[tuple[int, BoolTensor]]"),
        ("outer", "list[tuple[int, BoolTensor | Int64Tensor]]"),
        ("index", "int, Int64Tensor"),
    ]
    for action, operand, result in [("select", "", "Self"), ("assign", ", Self", "None"),
                                    ("fill", ", Elem", "None")]
]

BROADCAST_TO = [("broadcast_to", "method", "(list[int]) -> Self")]


def _scalar_rows(op, operand):
    return [(name, "method", f"({operand}) -> Self") for name in (f"__{op}__", f"__r{op}__", f"__i{op}__")]


# Rows with an element or a number operand. Addition and subtraction register
# an element group and then a number group; the numeric classes pass their
# number as the element too, so their chains hold the same signature twice.
SCALAR_ARITHMETIC = [
    ("__add__", "method", "(Elem) -> Self"),
    ("__radd__", "method", "(Elem) -> Self"),
    ("__iadd__", "method", "(Elem) -> Self"),
    ("__add__", "method", "(Num) -> Self"),
    ("__iadd__", "method", "(Num) -> Self"),
    ("__radd__", "method", "(Num) -> Self"),
    ("__sub__", "method", "(Elem) -> Self"),
    ("__rsub__", "method", "(Elem) -> Self"),
    ("__isub__", "method", "(Elem) -> Self"),
    ("__sub__", "method", "(Num) -> Self"),
    ("__isub__", "method", "(Num) -> Self"),
    ("__rsub__", "method", "(Num) -> Self"),
    ("__mul__", "method", "(Num) -> Self"),
    ("__imul__", "method", "(Num) -> Self"),
    ("__rmul__", "method", "(Num) -> Self"),
    ("__truediv__", "method", "(Num) -> Self"),
    ("__itruediv__", "method", "(Num) -> Self"),
    ("__rtruediv__", "method", "(Num) -> Self"),
]

POWER = [("__pow__", "method", "(Num) -> Self"), ("__ipow__", "method", "(Num) -> Self")]

CALL = [
    ("__call__", "method", "(Num) -> ndarray[Dtype]"),
    ("__call__", "method", "(ndarray[Dtype]) -> ndarray[Dtype]"),
    ("__call__", "method", "(Times) -> Times"),
]

# numpy defers to a Pcf tensor's own operators and refuses it in its functions.
NUMPY_DEFERRAL = [
    ("__array_ufunc__", "attribute", "None"),
    ("__array_function__", "method", "(func: object, types: object, args: object, kwargs: object) -> object"),
]

# numpy gets a copy of a strided view's elements (a contiguous tensor's
# through its buffer).
ARRAY_EXPORT = [("__array__", "method", "(dtype: object = None, copy: object = None) -> numpy.ndarray")]

NUMERIC_ROWS = (HEAD + NEG + ALLCLOSE + ORDERING + TENSOR_ARITHMETIC + BROADCAST_TO + SELECTION
                + SCALAR_ARITHMETIC + POWER + ARRAY_EXPORT)
INTEGER_ROWS = [row for row in NUMERIC_ROWS if row[0] != "allclose"]
PCF_ROWS = (HEAD + NEG + TENSOR_ARITHMETIC + BROADCAST_TO + SELECTION + SCALAR_ARITHMETIC + POWER + CALL
            + NUMPY_DEFERRAL)
POINT_CLOUD_ROWS = HEAD + NEG + TENSOR_ARITHMETIC + BROADCAST_TO + SELECTION + SCALAR_ARITHMETIC
MATRIX_ROWS = HEAD + BROADCAST_TO + SELECTION

# class: (scope, rows, row count, placeholders). The numeric classes' element
# is their number.
CLASSES = {
    "BoolTensor": (qm, INTEGER_ROWS, 77, {"Elem": "bool", "Num": "bool"}),
    "Float64Tensor": (qm, NUMERIC_ROWS, 78, {"Elem": "float", "Num": "float"}),
    "Float32Tensor": (qm, NUMERIC_ROWS, 78, {"Elem": "float", "Num": "float"}),
    "Int32Tensor": (qm, INTEGER_ROWS, 77, {"Elem": "int", "Num": "int"}),
    "Int64Tensor": (qm, INTEGER_ROWS, 77, {"Elem": "int", "Num": "int"}),
    "Uint32Tensor": (qm, INTEGER_ROWS, 77, {"Elem": "int", "Num": "int"}),
    "Uint64Tensor": (qm, INTEGER_ROWS, 77, {"Elem": "int", "Num": "int"}),
    "Pcf32Tensor": (qm, PCF_ROWS, 77,
                    {"Elem": "Pcf_f32_f32", "Num": "float", "Times": "Float32Tensor", "Dtype": "float32"}),
    "Pcf64Tensor": (qm, PCF_ROWS, 77,
                    {"Elem": "Pcf_f64_f64", "Num": "float", "Times": "Float64Tensor", "Dtype": "float64"}),
    "Pcf32iTensor": (qm, PCF_ROWS, 77,
                     {"Elem": "Pcf_i32_i32", "Num": "int", "Times": "Int32Tensor", "Dtype": "int32"}),
    "Pcf64iTensor": (qm, PCF_ROWS, 77,
                     {"Elem": "Pcf_i64_i64", "Num": "int", "Times": "Int64Tensor", "Dtype": "int64"}),
    "PointCloud32Tensor": (qm, POINT_CLOUD_ROWS, 70, {"Elem": "Float32Tensor", "Num": "float"}),
    "PointCloud64Tensor": (qm, POINT_CLOUD_ROWS, 70, {"Elem": "Float64Tensor", "Num": "float"}),
    "SymmetricMatrix32Tensor": (qm, MATRIX_ROWS, 43, {"Elem": "SymmetricMatrix_f32"}),
    "SymmetricMatrix64Tensor": (qm, MATRIX_ROWS, 43, {"Elem": "SymmetricMatrix_f64"}),
    "DistanceMatrix32Tensor": (qm, MATRIX_ROWS, 43, {"Elem": "DistanceMatrix_f32"}),
    "DistanceMatrix64Tensor": (qm, MATRIX_ROWS, 43, {"Elem": "DistanceMatrix_f64"}),
    "Barcode32Tensor": (qm.persistence, MATRIX_ROWS, 43, {"Elem": "Barcode32"}),
    "Barcode64Tensor": (qm.persistence, MATRIX_ROWS, 43, {"Elem": "Barcode64"}),
}

SHAPE_ROWS = [
    ("__init__", "constructor", "(list[int]) -> None"),
    ("__init__", "constructor", "(int) -> None"),
    ("__eq__", "method", "(object) -> bool"),
    ("__getitem__", "method", "(int) -> int"),
    ("__len__", "method", "() -> int"),
    ("__repr__", "method", "() -> str"),
    ("__str__", "method", "() -> str"),
]

# --- reading the actual surface ----------------------------------------------

# Types that a signature names before their class is registered (a class
# registered later shows under its C++ name).
_CPP_NAMES = {
    "qm::Tensor<long>": "Int64Tensor",
    "qm::Tensor<qm::Tensor<float> >": "PointCloud32Tensor",
    "qm::Tensor<qm::Tensor<double> >": "PointCloud64Tensor",
}
_REWRITES = [
    (r"quillmoth\._qm_\w+\.(?:persistence\.)?", ""),
    (r"typing\.SupportsInt \| typing\.SupportsIndex", "int"),
    (r"typing\.SupportsFloat \| typing\.SupportsIndex", "float"),
    (r"collections\.abc\.Sequence\[", "list["),
    (r"typing\.Annotated\[numpy\.typing\.ArrayLike, numpy\.(\w+)\]", r"ndarray[\1]"),
    (r"numpy\.typing\.NDArray\[numpy\.(\w+)\]", r"ndarray[\1]"),
]


def _class_names(text):
    for cpp, name in _CPP_NAMES.items():
        text = text.replace(cpp, name)
    for pattern, replacement in _REWRITES:
        text = re.sub(pattern, replacement, text)
    return text


def _split_top_level(params):
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(params):
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(params[start:i].strip())
            start = i + 1
    tail = params[start:].strip()
    return parts + [tail] if tail else parts


def _reduce(signature, skip_self):
    """'name(self: X, arg0: Y, axis: Z = 0) -> R' becomes '(Y, axis: Z = 0) -> R'."""
    match = re.fullmatch(r"\w*\((.*)\) -> (.*)", _class_names(signature))
    assert match, signature
    params = _split_top_level(match.group(1))
    if skip_self:
        assert params and params[0].startswith("self: "), signature
        params = params[1:]
    params = [re.sub(r"^arg\d+: ", "", p) for p in params]
    return f"({', '.join(params)}) -> {match.group(2)}"


def overloads(function, skip_self=True):
    """The reduced signatures of a pybind11 function, in the order tried."""
    doc = function.__doc__
    numbered = re.findall(r"^\d+\. (.*)$", doc, re.M)
    if "Overloaded function." in doc:
        return [_reduce(sig, skip_self) for sig in numbered]
    return [_reduce(doc.splitlines()[0], skip_self)]


def actual_surface(cls):
    """[(name, kind, [overloads])] in the order the names were registered."""
    surface = []
    for name, attr in vars(cls).items():
        if name in ("__doc__", "__module__", "__hash__", "_pybind11_conduit_v1_"):
            continue
        if isinstance(attr, property):
            assert attr.fset is None, name  # read-only
            result = attr.fget.__doc__.strip().rsplit(" -> ", 1)[1]
            surface.append((name, "property", [_class_names(result)]))
        elif isinstance(attr, staticmethod):
            surface.append((name, "static", overloads(attr.__func__, skip_self=False)))
        elif attr is None:
            surface.append((name, "attribute", ["None"]))
        else:
            assert type(attr).__name__ == "instancemethod", (name, type(attr))
            kind = "constructor" if name == "__init__" else "method"
            surface.append((name, kind, overloads(attr)))
    return surface


def expected_surface(rows, class_name, placeholders):
    values = dict(placeholders, Self=class_name)
    surface, position = [], {}
    for name, kind, signature in rows:
        text = re.sub(r"\b(Self|Elem|Num|Times|Dtype)\b", lambda m: values[m.group(1)], signature)
        if name not in position:
            position[name] = len(surface)
            surface.append((name, kind, []))
        surface[position[name]][2].append(text)
    return surface


# --- the tests ---------------------------------------------------------------


@pytest.mark.parametrize("class_name", CLASSES)
def test_tensor_class_surface(class_name):
    scope, rows, row_count, placeholders = CLASSES[class_name]
    assert len(rows) == row_count
    cls = getattr(scope, class_name)
    assert cls.__name__ == class_name
    # Registering __eq__ without a __hash__ leaves the class unhashable.
    assert vars(cls)["__hash__"] is None
    expected = expected_surface(rows, class_name, placeholders)
    actual = actual_surface(cls)
    assert [entry[:2] for entry in actual] == [entry[:2] for entry in expected]
    for got, want in zip(actual, expected):
        assert got == want


def test_barcode_tensors_live_in_the_persistence_submodule_only():
    for name in ("Barcode32Tensor", "Barcode64Tensor"):
        assert not hasattr(qm, name)
        assert getattr(qm.persistence, name).__module__.endswith(".persistence")


def test_shape_surface():
    assert vars(qm.Shape)["__hash__"] is None
    assert actual_surface(qm.Shape) == expected_surface(SHAPE_ROWS, "Shape", {})


def test_point_cloud_casts_close_the_cast_functions():
    names = list(vars(qm))
    casts = [n for n in names if n.startswith("cast_")]
    assert casts[-2:] == ["cast_pcloud32_pcloud64", "cast_pcloud64_pcloud32"]
    # registered with the slice functions, before the tensor classes
    assert names.index("slice_range") < names.index(casts[0])
    assert names.index(casts[-1]) < names.index("BoolTensor")
    for name, source, target in [("cast_pcloud32_pcloud64", "PointCloud32Tensor", "PointCloud64Tensor"),
                                 ("cast_pcloud64_pcloud32", "PointCloud64Tensor", "PointCloud32Tensor")]:
        function = getattr(qm, name)
        assert overloads(function, skip_self=False) == [f"({source}) -> {target}"]
        result = function(getattr(qm, source)(qm.Shape([2])))
        assert type(result) is getattr(qm, target)
        with pytest.raises(TypeError):
            function(tensor=getattr(qm, source)(qm.Shape([2])))  # positional only

