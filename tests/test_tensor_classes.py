import numpy as np
import pytest

from quillmoth import _qm_cpu as qm

CLASS_NAMES = [
    "BoolTensor", "Float64Tensor", "Float32Tensor", "Int32Tensor", "Int64Tensor",
    "Uint32Tensor", "Uint64Tensor", "Pcf32Tensor", "Pcf64Tensor", "Pcf32iTensor",
    "Pcf64iTensor", "PointCloud32Tensor", "PointCloud64Tensor",
]
NUMERIC = CLASS_NAMES[:7]
# A value of each numeric class other than its zero, and one it must refuse.
NUMERIC_FILL = {
    "BoolTensor": (True, "x"), "Float64Tensor": (2.5, "x"), "Float32Tensor": (0.25, "x"),
    "Int32Tensor": (-(2**31), 2**31), "Int64Tensor": (2**63 - 1, 2**63),
    "Uint32Tensor": (2**32 - 1, -1), "Uint64Tensor": (2**64 - 1, -1),
}


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_is_registered_under_its_name(name):
    cls = getattr(qm, name)
    assert cls.__name__ == name
    t = cls(qm.Shape([2]))
    with pytest.raises(AttributeError):
        t.extra = 1
    with pytest.raises(AttributeError):
        t.shape = qm.Shape([3])


@pytest.mark.parametrize("name", CLASS_NAMES)
@pytest.mark.parametrize(
    "extents, strides",
    [([], []), ([5], [1]), ([2, 3, 4], [12, 4, 1]), ([2, 0, 3], [0, 3, 1])],
)
def test_constructed_tensor_layout(name, extents, strides):
    t = getattr(qm, name)(qm.Shape(extents))
    assert t.shape == qm.Shape(extents)
    assert t.shape is not t.shape  # a new Shape on every read
    assert t.strides == strides
    assert t.offset == 0
    assert t.is_contiguous() is True


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_element_count_overflow_is_memory_error(name):
    with pytest.raises(MemoryError):
        getattr(qm, name)(qm.Shape([2**32, 2**32]))
    # a zero extent holds no element, whatever the others
    assert getattr(qm, name)(qm.Shape([2**63, 0, 2**63])).shape == (2**63, 0, 2**63)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_construction_errors(name):
    cls = getattr(qm, name)
    for args in [(), ([2, 3],), (2,), (qm.Shape(2), None, None)]:
        with pytest.raises(TypeError):
            cls(*args)
    with pytest.raises(TypeError):
        cls(qm.Shape(2)).is_contiguous(1)


@pytest.mark.parametrize("name", NUMERIC)
def test_numeric_fill_and_element_access(name):
    cls = getattr(qm, name)
    value, refused = NUMERIC_FILL[name]
    zeros = cls(qm.Shape([2, 3]))
    assert all(zeros._get_element([i, j]) == 0 for i in range(2) for j in range(3))
    t = cls(qm.Shape([2, 3]), value)
    assert t._get_element([1, 2]) == value
    assert type(t._get_element([0, 0])) is type(value)
    t._set_element([1, 2], 0)
    assert t._get_element([1, 2]) == 0
    assert t._get_element([1, 1]) == value
    with pytest.raises(TypeError):
        cls(qm.Shape(2), refused)
    with pytest.raises(TypeError):
        t._set_element([0, 0], refused)


def test_fill_conversion_pass():
    assert qm.Float64Tensor(qm.Shape(1), 2)._get_element(0) == 2.0
    assert qm.BoolTensor(qm.Shape(1), 5)._get_element(0) is True
    assert qm.BoolTensor(qm.Shape(1), np.bool_(True))._get_element(0) is True
    assert qm.BoolTensor(qm.Shape(1), None)._get_element(0) is False
    with pytest.raises(TypeError):
        qm.Int32Tensor(qm.Shape(1), 2.5)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_get_element_index_checks(name):
    cls = getattr(qm, name)
    vec = cls(qm.Shape(3))
    vec._get_element(2)
    vec._get_element([2])
    mat = cls(qm.Shape([2, 2]))
    scalar = cls(qm.Shape([]))
    scalar._get_element([])
    for t, index in [(vec, 3), (vec, [3]), (vec, [0, 0]), (vec, []), (mat, 0), (mat, [0]),
                     (mat, [0, 2]), (mat, [0, 0, 0]), (scalar, 0), (scalar, [0])]:
        with pytest.raises(IndexError, match="^Index out of range$"):
            t._get_element(index)
    for index in [-1, [-1], 1.0]:
        with pytest.raises(TypeError):
            vec._get_element(index)
    with pytest.raises(TypeError):
        vec._get_element(i=0)
    with pytest.raises(IndexError, match="^Index out of range$"):
        mat._set_element([2, 0], mat._get_element([0, 0]))


def test_zero_dimensional_tensor_holds_one_element():
    t = qm.Int64Tensor(qm.Shape([]), -7)
    assert t._get_element([]) == -7
    t._set_element([], 9)
    assert t._get_element([]) == 9
    assert np.asarray(t).shape == () and np.asarray(t)[()] == 9


def pcf_class(tensor_name):
    suffix = {"Pcf32": "_f32_f32", "Pcf64": "_f64_f64", "Pcf32i": "_i32_i32", "Pcf64i": "_i64_i64"}
    return getattr(qm, "Pcf" + suffix[tensor_name[: -len("Tensor")]])


def point_cloud_class(tensor_name):
    return qm.Float32Tensor if tensor_name == "PointCloud32Tensor" else qm.Float64Tensor


@pytest.mark.parametrize("name", ["PointCloud32Tensor", "PointCloud64Tensor"])
def test_point_cloud_fill_shares_storage(name):
    inner = point_cloud_class(name)
    default = getattr(qm, name)(qm.Shape(2))
    first, second = default._get_element([0]), default._get_element(1)
    assert type(first) is inner and first.shape == ()
    np.asarray(first)[()] = 1  # one storage behind every element
    assert second._get_element([]) == 1

    p = inner(qm.Shape([5, 2]), 0.5)
    t = getattr(qm, name)(qm.Shape(3), p)
    assert all(t._get_element(i).shape == (5, 2) for i in range(3))
    np.asarray(p)[4, 1] = 3.0
    assert all(t._get_element(i)._get_element([4, 1]) == 3.0 for i in range(3))


@pytest.mark.parametrize("name", ["PointCloud32Tensor", "PointCloud64Tensor"])
def test_point_cloud_set_element_stores_a_copy(name):
    inner = point_cloud_class(name)
    t = getattr(qm, name)(qm.Shape(2))
    p = inner(qm.Shape([4, 3]), 1.0)
    t._set_element([0], p)
    np.asarray(p)[0, 0] = 7.0
    stored = t._get_element(0)
    assert stored.shape == (4, 3) and stored._get_element([0, 0]) == 1.0
    assert t._get_element(1).shape == ()  # the other element is untouched
    np.asarray(stored)[0, 0] = 9.0  # but the returned handle shares the storage
    assert t._get_element([0])._get_element([0, 0]) == 9.0


PCF_NAMES = ["Pcf32Tensor", "Pcf64Tensor", "Pcf32iTensor", "Pcf64iTensor"]
PCF_DTYPES = {"Pcf32Tensor": np.float32, "Pcf64Tensor": np.float64,
              "Pcf32iTensor": np.int32, "Pcf64iTensor": np.int64}


def make_pcf(name, rows):
    return pcf_class(name)(np.array(rows, dtype=PCF_DTYPES[name]))


@pytest.mark.parametrize("name", PCF_NAMES)
def test_pcf_fill_and_element_access(name):
    cls = getattr(qm, name)
    default = cls(qm.Shape([2, 3]))
    for i in range(2):
        for j in range(3):
            f = default._get_element([i, j])
            assert type(f) is pcf_class(name)
            np.testing.assert_array_equal(np.asarray(f), [[0, 0]])
    rows = [[0, 1], [2, 5], [4, 0]]
    t = cls(qm.Shape([3]), make_pcf(name, rows))
    for i in range(3):
        np.testing.assert_array_equal(np.asarray(t._get_element(i)), rows)
    t._set_element([1], make_pcf(name, [[0, 7]]))
    np.testing.assert_array_equal(np.asarray(t._get_element(1)), [[0, 7]])
    np.testing.assert_array_equal(np.asarray(t._get_element(0)), rows)
    np.testing.assert_array_equal(np.asarray(t._get_element(2)), rows)


@pytest.mark.parametrize("name", PCF_NAMES)
def test_pcf_fill_gives_each_element_its_own_copy(name):
    f = make_pcf(name, [[0, 1], [2, 3]])
    t = getattr(qm, name)(qm.Shape([2]), f)
    first = t[[qm.slice_range(0, 1, None)]]
    first += 10  # in place, through a view of the first element alone
    np.testing.assert_array_equal(np.asarray(t._get_element(0)), [[0, 11], [2, 13]])
    np.testing.assert_array_equal(np.asarray(t._get_element(1)), [[0, 1], [2, 3]])
    np.testing.assert_array_equal(np.asarray(f), [[0, 1], [2, 3]])


@pytest.mark.parametrize("name", ["PointCloud32Tensor", "PointCloud64Tensor"])
def test_point_cloud_fill_sees_in_place_changes_of_the_fill(name):
    f = point_cloud_class(name)(qm.Shape([2, 2]), 1.0)
    t = getattr(qm, name)(qm.Shape([3]), f)
    f += 1.0
    for i in range(3):
        np.testing.assert_array_equal(np.array(t._get_element(i).copy()), np.full((2, 2), 2.0))


@pytest.mark.parametrize("name", PCF_NAMES)
def test_pcf_tensor_takes_only_its_own_pcf_class(name):
    other = "Pcf32Tensor" if name != "Pcf32Tensor" else "Pcf64Tensor"
    wrong = make_pcf(other, [[0, 1]])
    cls = getattr(qm, name)
    with pytest.raises(TypeError):
        cls(qm.Shape(2), wrong)
    with pytest.raises(TypeError):
        cls(qm.Shape(2))._set_element([0], wrong)
    with pytest.raises(TypeError):
        cls(qm.Shape(2), 1.0)
