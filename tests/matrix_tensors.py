"""Tensors of matrices and barcodes for the tests, with elements that encode an id.

Element id i is a symmetric matrix of order 1 holding i, a distance matrix of
order 2 holding i, or the barcode [(i, i + 0.5)]. Decoding every element of a
tensor gives a numpy array of ids that can be compared with the same
operation run on a numpy id array.
"""

import numpy as np

from quillmoth import _qm_cpu as qm

PERSISTENCE = qm.persistence


class Kind:
    """One tensor class: its element class, how an id is encoded and read back,
    and how one element's stored value is changed in place (poke)."""

    def __init__(self, name, scope, element, encode, decode, poke):
        self.name, self.scope, self.element = name, scope, element
        self.encode, self.decode, self.poke = encode, decode, poke
        self.cls = getattr(scope, name)
        self.shares = "Matrix" in name  # matrix elements are handles

    def __repr__(self):
        return self.name


def _matrix(order, where):
    """Id i is entry `where` of a matrix of that order."""

    def coder(cls):
        def encode(i):
            m = cls(order)
            m[where] = i
            return m

        def poke(m, v):
            m[where] = v

        return encode, lambda m: m[where], poke

    return coder


def _barcode(cls, dtype):
    def encode(i):
        return cls(np.array([[i, i + 0.5]], dtype=dtype))

    def poke(b, v):
        np.asarray(b)[0, 0] = v

    return encode, lambda b: np.asarray(b)[0, 0], poke


def _kinds():
    out = []
    for name, element, coder in [
        ("SymmetricMatrix32Tensor", qm.SymmetricMatrix_f32, _matrix(1, (0, 0))),
        ("SymmetricMatrix64Tensor", qm.SymmetricMatrix_f64, _matrix(1, (0, 0))),
        ("DistanceMatrix32Tensor", qm.DistanceMatrix_f32, _matrix(2, (1, 0))),
        ("DistanceMatrix64Tensor", qm.DistanceMatrix_f64, _matrix(2, (1, 0))),
    ]:
        out.append(Kind(name, qm, element, *coder(element)))
    for bits, dtype in [("32", np.float32), ("64", np.float64)]:
        element = getattr(PERSISTENCE, "Barcode" + bits)
        out.append(Kind("Barcode%sTensor" % bits, PERSISTENCE, element, *_barcode(element, dtype)))
    return out


KINDS = _kinds()


def ids_tensor(kind, ids):
    """A new tensor whose element at each position encodes ids there."""
    ids = np.asarray(ids)
    t = kind.cls(qm.Shape(list(ids.shape)))
    for index in np.ndindex(ids.shape):
        t._set_element(list(index), kind.encode(float(ids[index])))
    return t


def decode(kind, t):
    """The ids a tensor (any view) holds, as a numpy array of its shape."""
    shape = tuple(t.shape)
    out = np.empty(shape, dtype=np.float64)
    for index in np.ndindex(shape):
        out[index] = kind.decode(t._get_element(list(index)))
    return out


def elements(t):
    """The element objects of a tensor in row-major order."""
    return [t._get_element(list(index)) for index in np.ndindex(tuple(t.shape))]
