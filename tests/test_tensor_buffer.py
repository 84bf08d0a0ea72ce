import gc

import numpy as np
import pytest

from quillmoth import _qm_cpu as qm

# class, struct format, numpy dtype
NUMERIC = [
    ("BoolTensor", "?", np.bool_), ("Float64Tensor", "d", np.float64),
    ("Float32Tensor", "f", np.float32), ("Int32Tensor", "i", np.int32),
    ("Int64Tensor", "q", np.int64), ("Uint32Tensor", "I", np.uint32),
    ("Uint64Tensor", "Q", np.uint64),
]


@pytest.mark.parametrize("name, fmt, dtype", NUMERIC)
def test_buffer_description(name, fmt, dtype):
    t = getattr(qm, name)(qm.Shape([2, 3]))
    view = memoryview(t)
    size = np.dtype(dtype).itemsize
    assert view.format == fmt
    assert view.itemsize == size
    assert view.shape == (2, 3)
    assert view.strides == (3 * size, size)
    assert not view.readonly
    assert view.c_contiguous
    assert np.asarray(t).dtype == dtype


@pytest.mark.parametrize("name, fmt, dtype", NUMERIC)
def test_numpy_view_shares_memory_both_ways(name, fmt, dtype):
    t = getattr(qm, name)(qm.Shape([2, 3]))
    a = np.asarray(t)
    a[0, 1] = 1
    assert t._get_element([0, 1]) == 1
    t._set_element([1, 2], 1)
    assert a[1, 2] == 1
    assert np.count_nonzero(a) == 2


@pytest.mark.parametrize("name, fmt, dtype", NUMERIC)
@pytest.mark.parametrize("extents", [[], [2, 0, 3], [0]])
def test_degenerate_buffers(name, fmt, dtype, extents):
    t = getattr(qm, name)(qm.Shape(extents))
    view = memoryview(t)
    assert view.shape == tuple(extents)
    count = int(np.prod(extents, dtype=np.int64))
    assert view.nbytes == count * np.dtype(dtype).itemsize
    assert np.asarray(t).shape == tuple(extents)


def test_buffer_outlives_the_tensor_name():
    t = qm.Float64Tensor(qm.Shape([1000]), 1.5)
    a = np.asarray(t)
    del t
    gc.collect()
    np.testing.assert_array_equal(a, np.full(1000, 1.5))
    a[:] = 2.0  # still writable, still owned
    assert a.sum() == 2000.0


@pytest.mark.parametrize("name", ["Pcf32Tensor", "Pcf64Tensor", "Pcf32iTensor", "Pcf64iTensor",
                                  "PointCloud32Tensor", "PointCloud64Tensor"])
def test_non_numeric_classes_export_no_buffer(name):
    with pytest.raises(TypeError):
        memoryview(getattr(qm, name)(qm.Shape(2)))


@pytest.mark.parametrize("name, fmt, dtype", NUMERIC)
def test_non_contiguous_view_is_refused(name, fmt, dtype):
    t = getattr(qm, name)(qm.Shape([2, 3]))
    view = t.transpose()
    assert not view.is_contiguous()
    with pytest.raises(BufferError, match="Error getting buffer") as info:
        memoryview(view)
    assert isinstance(info.value.__cause__, RuntimeError)
    assert str(info.value.__cause__) == "Noncontiguous tensor not supported."


@pytest.mark.parametrize("name, fmt, dtype", NUMERIC)
@pytest.mark.parametrize("extents, byte_items_fit", [
    ([2**63, 0], False), ([0, 2**64 - 1], False), ([0, 4, 2**62], True),
    # the item size times the extents, multiplied in order, overflows before the 0
    ([2**62, 0], True), ([2**62, 4, 0], False), ([2**31, 2**31, 2, 0], False),
])
def test_extents_beyond_the_buffer_protocol_are_refused(name, fmt, dtype, extents, byte_items_fit):
    # Tensors without elements may have extents, byte strides or byte sizes
    # that the buffer protocol's signed sizes cannot hold.
    t = getattr(qm, name)(qm.Shape(extents))
    if byte_items_fit and np.dtype(dtype).itemsize == 1:
        assert memoryview(t).shape == tuple(extents)  # its byte strides still fit
        return
    with pytest.raises(BufferError, match="Error getting buffer") as info:
        memoryview(t)
    assert isinstance(info.value.__cause__, OverflowError)
