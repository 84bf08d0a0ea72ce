"""The native test library (tests/native, built with the tests), loaded
through ctypes. Its absence fails the test that needs it instead of skipping
it, so that a CI run that lost it shows."""

import ctypes
import os
import pathlib

import pytest


def native_test_library():
    path = os.environ.get("QM_TEST_NATIVE_LIB") or str(
        pathlib.Path(__file__).resolve().parent.parent / "build" / "dev" / "tests" / "libqm_test_native.so")
    if not os.path.exists(path):
        pytest.fail("the native test library is missing: build the tests or set QM_TEST_NATIVE_LIB")
    return ctypes.CDLL(path)


def native_function_address(name):
    """The address of the library's function `name`, as the library's calls
    that take a C function want it."""
    return ctypes.cast(getattr(native_test_library(), name), ctypes.c_void_p).value
