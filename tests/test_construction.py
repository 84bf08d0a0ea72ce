"""Objects come only from their constructors: `cls.__new__(cls)` without
`__init__` would leave methods running on unconstructed memory."""

import types

import numpy as np
import pytest

from quillmoth import _qm_cpu as qm


def module_classes(scope, prefix):
    for value in vars(scope).values():
        if isinstance(value, type) and value.__module__.startswith("quillmoth"):
            yield value
        elif isinstance(value, types.ModuleType) and value.__name__.startswith(prefix + "."):
            yield from module_classes(value, value.__name__)


CLASSES = sorted(set(module_classes(qm, qm.__name__)), key=lambda c: c.__qualname__)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__qualname__)
def test_new_without_init_is_refused(cls):
    with pytest.raises(TypeError):
        cls.__new__(cls)
    with pytest.raises(TypeError):
        object.__new__(cls)


def test_subclasses_still_construct():
    class Scaled(qm.Pcf_f64_f64):
        pass

    f = Scaled(np.array([[0.0, 2.0], [1.0, 0.0]]))
    assert isinstance(f, qm.Pcf_f64_f64)
    assert qm.Backend_f64_f64.single_l1_norm(f + f) == 4.0
    with pytest.raises(TypeError):
        Scaled.__new__(Scaled)
