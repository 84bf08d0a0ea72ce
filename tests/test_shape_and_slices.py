import numpy as np
import pytest

from quillmoth import _qm_cpu as qm


@pytest.mark.parametrize(
    "arg, length, text",
    [
        ([], 0, "()"),
        (0, 1, "(0)"),
        (5, 1, "(5)"),
        ([5], 1, "(5)"),
        ((2, 0, 3), 3, "(2, 0, 3)"),
        (range(1, 4), 3, "(1, 2, 3)"),
        (np.array([2, 3]), 2, "(2, 3)"),
        (qm.Shape([2, 3]), 2, "(2, 3)"),  # a sequence through __len__ and __getitem__
        ((n for n in (4, 1)), 2, "(4, 1)"),
        (np.int64(7), 1, "(7)"),
        ([2**64 - 1], 1, f"({2**64 - 1})"),
    ],
)
def test_shape_length_and_texts(arg, length, text):
    s = qm.Shape(arg)
    assert len(s) == length
    assert repr(s) == text
    assert str(s) == "Shape" + text


def test_shape_iterates_through_its_extents():
    s = qm.Shape([2, 3])
    assert list(s) == [2, 3]
    assert s[0] == 2 and s[1] == 3


@pytest.mark.parametrize("arg", [-1, [1, -2], [1.5], 1.5, "ab", b"ab", [2**64], None, [[1]]])
def test_shape_rejects_bad_extents(arg):
    with pytest.raises(TypeError):
        qm.Shape(arg)


def test_shape_needs_exactly_one_argument():
    with pytest.raises(TypeError):
        qm.Shape()
    with pytest.raises(TypeError):
        qm.Shape(2, 3)


@pytest.mark.parametrize(
    "extents, other, equal",
    [
        ([5], qm.Shape(5), True),
        ([2, 3], qm.Shape([2, 3]), True),
        ([2, 3], qm.Shape([3, 2]), False),
        ([5], 5, True),
        ([5], True, False),
        ([1], True, True),
        ([2, 3], 2, False),
        ([], (), True),
        ([2, 3], (2, 3), True),
        ([2, 3], (2, 3, 1), False),
        ([2, 3], (2, 3.0), False),
        ([2, 3], (2, "3"), False),
        ([2, 3], (1, -1), False),  # the first differing item decides
    ],
)
def test_shape_equality(extents, other, equal):
    s = qm.Shape(extents)
    assert (s == other) is equal
    assert (s != other) is (not equal)


def test_tuple_on_the_left_compares_through_the_shape():
    assert (2, 3) == qm.Shape([2, 3])
    assert not ((2, 4) == qm.Shape([2, 3]))


@pytest.mark.parametrize("other, type_name", [([2, 3], "list"), (None, "NoneType"), (2.0, "float")])
def test_shape_refuses_comparison_with_other_types(other, type_name):
    s = qm.Shape([2, 3])
    message = "Unsupported comparison with object of type " + type_name
    with pytest.raises(RuntimeError, match=message):
        s == other
    with pytest.raises(RuntimeError, match=message):
        other == s
    with pytest.raises(RuntimeError, match=message):
        s != other


@pytest.mark.parametrize("other", [-1, (2, -1), 2**64])
def test_shape_comparison_with_unconvertible_int_raises(other):
    with pytest.raises(RuntimeError):
        qm.Shape([2, 3]) == other


def test_shape_index_errors():
    s = qm.Shape([2, 3])
    with pytest.raises(IndexError, match="^Attempted to get index >= len$"):
        s[2]
    with pytest.raises(TypeError):
        s[-1]
    with pytest.raises(TypeError):
        s["0"]


def test_shape_is_unhashable_and_has_no_attribute_dict():
    s = qm.Shape([1])
    with pytest.raises(TypeError):
        hash(s)
    with pytest.raises(AttributeError):
        s.extra = 1


def test_slice_functions_make_slice_objects():
    assert isinstance(qm.slice_all(), qm.SliceRange)
    assert isinstance(qm.slice_range(None, None, None), qm.SliceRange)
    assert isinstance(qm.slice_range(0, 10, 0), qm.SliceRange)
    assert isinstance(qm.slice_range(-5, None, -1), qm.SliceRange)
    assert isinstance(qm.slice_index(-1), qm.SliceIndex)
    assert isinstance(qm.slice_index(2**63 - 1), qm.SliceIndex)


@pytest.mark.parametrize(
    "call",
    [
        lambda: qm.slice_index(1.5),
        lambda: qm.slice_index(None),
        lambda: qm.slice_index("1"),
        lambda: qm.slice_index(2**63),
        lambda: qm.slice_index(i=1),
        lambda: qm.slice_range(0, 1),
        lambda: qm.slice_range(0, 1, 1, 1),
        lambda: qm.slice_range(0.0, 1, 1),
        lambda: qm.slice_range(0, -(2**63) - 1, None),
        lambda: qm.slice_all(1),
        lambda: qm.SliceIndex(),
        lambda: qm.SliceRange(),
        lambda: qm.SliceAll(),
    ],
)
def test_slice_construction_errors(call):
    with pytest.raises(TypeError):
        call()
