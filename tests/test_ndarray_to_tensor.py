import numpy as np
import pytest

from quillmoth import _qm_cpu as qm

# function, numpy dtype, result class
CONVERSIONS = [
    ("ndarray_to_tensor_32", np.float32, "Float32Tensor"),
    ("ndarray_to_tensor_64", np.float64, "Float64Tensor"),
    ("ndarray_to_tensor_i32", np.int32, "Int32Tensor"),
    ("ndarray_to_tensor_i64", np.int64, "Int64Tensor"),
    ("ndarray_to_tensor_u32", np.uint32, "Uint32Tensor"),
    ("ndarray_to_tensor_u64", np.uint64, "Uint64Tensor"),
    ("ndarray_to_bool_tensor", np.bool_, "BoolTensor"),
]
IDS = [c[0] for c in CONVERSIONS]


def sample(dtype, shape, seed=0):
    rng = np.random.default_rng(seed)
    if dtype == np.bool_:
        return rng.integers(0, 2, size=shape).astype(np.bool_)
    info = np.iinfo(dtype) if np.issubdtype(dtype, np.integer) else None
    if info is not None:
        return rng.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True)
    return (rng.standard_normal(shape) * 1e3).astype(dtype)


def packed_field(a):
    """The array as one field of a packed structured array: every element
    starts one byte past an aligned address and the stride is not a multiple
    of the item size."""
    rec = np.zeros(a.shape, dtype=np.dtype([("pad", "u1"), ("x", a.dtype)], align=False))
    rec["x"] = a
    return rec["x"]


def read_only(a):
    a = a.copy()
    a.setflags(write=False)
    return a


def shared_buffer_view(a):
    """A view whose strides step backwards through a larger buffer."""
    big = np.zeros((a.shape[0] * 2, a.shape[1] * 3), dtype=a.dtype)
    big[::2, ::3] = a
    return big[::-2, ::-3][::-1, ::-1]


LAYOUTS = {
    "contiguous": lambda a: a,
    "transposed": lambda a: a.T,
    "reversed": lambda a: a[::-1, ::-1],
    "strided": lambda a: a[:, ::2],
    "strided_backwards": shared_buffer_view,
    "fortran": np.asfortranarray,
    "read_only": read_only,
    "packed_field": packed_field,
    "byte_swapped": lambda a: a.astype(a.dtype.newbyteorder()),
    "broadcast": lambda a: np.broadcast_to(a[:1], (4,) + a.shape[1:]),
    "zero_extent": lambda a: a[:, :0],
}


@pytest.mark.parametrize("fn, dtype, cls", CONVERSIONS, ids=IDS)
@pytest.mark.parametrize("layout", LAYOUTS)
def test_round_trip_through_the_buffer(fn, dtype, cls, layout):
    source = LAYOUTS[layout](sample(dtype, (4, 6)))
    expected = np.array(source)  # a private copy: later changes to source must not show
    t = getattr(qm, fn)(source)
    assert type(t).__name__ == cls
    assert t.shape == expected.shape and t.is_contiguous()
    back = np.asarray(t)
    assert back.dtype == dtype
    np.testing.assert_array_equal(back, expected)
    if source.flags.writeable and source.size:
        source[...] = 0 if dtype != np.bool_ else np.logical_not(source)
        np.testing.assert_array_equal(np.asarray(t), expected)


@pytest.mark.parametrize("fn, dtype, cls", CONVERSIONS, ids=IDS)
def test_higher_rank_and_zero_dimensional(fn, dtype, cls):
    a = sample(dtype, (2, 3, 4, 5), seed=1)[:, ::-1, 1:, ::2]
    np.testing.assert_array_equal(np.asarray(getattr(qm, fn)(a)), a)
    scalar = getattr(qm, fn)(a[1, 2, 0, 1])
    assert scalar.shape == () and np.asarray(scalar)[()] == a[1, 2, 0, 1]
    zero_d = getattr(qm, fn)(np.array(a[0, 0, 0, 0]))
    assert zero_d.shape == () and zero_d._get_element([]) == a[0, 0, 0, 0]


@pytest.mark.parametrize("fn, dtype, cls", CONVERSIONS, ids=IDS)
def test_other_inputs_follow_numpy_unsafe_cast(fn, dtype, cls):
    for source in ([[1.9, -2.9], [0.0, 3.5]], np.array([[1.9, -2.9], [0.0, 3.5]]),
                   np.array([[7, -1], [0, 300]], dtype=np.int16), [[True, False], [False, True]]):
        try:
            expected = np.array(source, dtype=dtype)
        except (OverflowError, ValueError):  # numpy refuses, e.g. a negative float for uint
            with pytest.raises(TypeError):
                getattr(qm, fn)(source)
            continue
        np.testing.assert_array_equal(np.asarray(getattr(qm, fn)(source)), expected)


def test_bool_bytes_other_than_zero_and_one_read_true():
    raw = np.frombuffer(bytes([0, 1, 2, 255, 0, 128]), dtype=np.bool_)
    t = qm.ndarray_to_bool_tensor(raw[::-1])
    stored = np.asarray(t).view(np.uint8)
    np.testing.assert_array_equal(stored, [1, 0, 1, 1, 1, 0])


@pytest.mark.parametrize("fn", IDS)
def test_bad_arguments_raise_type_error(fn):
    f = getattr(qm, fn)
    cases = [((), {}), (([1], [2]), {}), ((), {"array": [1]}), (([[1, 2], [3]],), {})]
    if fn != "ndarray_to_bool_tensor":  # numpy takes the truth value of anything for bool
        cases += [(("abc",), {}), ((object(),), {})]
    for args, kwargs in cases:
        with pytest.raises(TypeError):
            f(*args, **kwargs)


@pytest.mark.parametrize("fn, dtype, cls", CONVERSIONS, ids=IDS)
def test_too_many_elements_is_memory_error(fn, dtype, cls):
    # a zero-stride view numpy holds for free; its copy would need 2**62 bytes
    itemsize = np.dtype(dtype).itemsize
    huge = np.broadcast_to(np.zeros(1, dtype=dtype), (2**31, 2**31 // itemsize))
    with pytest.raises(MemoryError):
        getattr(qm, fn)(huge)
