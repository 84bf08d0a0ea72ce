#pragma once
// The number beside a Pcf in its arithmetic and power. It accepts what the
// binding's own conversion to V accepts, except that a numpy scalar or 0-d
// array is first taken as the Python number it holds (np.float32 as a
// float, np.uint8 as an int, np.bool_ as a bool): it then converts exactly
// as that number does, so an integer Pcf refuses a numpy float as it
// refuses a Python float, and a numpy complex is refused. An array with
// axes is no number.

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace qm_py {

template <class V>
struct PcfNumber {
  V value;
};

}  // namespace qm_py

namespace pybind11::detail {

template <class V>
struct type_caster<qm_py::PcfNumber<V>> {
  PYBIND11_TYPE_CASTER(qm_py::PcfNumber<V>, make_caster<V>::name);

  bool load(handle src, bool convert) {
    if (!src) return false;
    object number = reinterpret_borrow<object>(src);
    if (!PyFloat_CheckExact(src.ptr()) && !PyLong_CheckExact(src.ptr())) {
      if (isinstance<array>(src)) {
        if (reinterpret_borrow<array>(src).ndim() != 0) return false;
        number = src.attr("item")();
      } else if (is_numpy_number(src)) {
        number = src.attr("item")();
      }
    }
    make_caster<V> conv;
    if (!conv.load(number, convert)) return false;
    value.value = cast_op<V>(conv);
    return true;
  }

private:
  static bool is_numpy_number(handle src) {
    PYBIND11_CONSTINIT static gil_safe_call_once_and_store<object> kinds;
    const object& types = kinds
                              .call_once_and_store_result([] {
                                const module_ np = module_::import("numpy");
                                return object(make_tuple(np.attr("number"), np.attr("bool_")));
                              })
                              .get_stored();
    const int found = PyObject_IsInstance(src.ptr(), types.ptr());
    if (found < 0) PyErr_Clear();
    return found > 0;
  }
};

}  // namespace pybind11::detail
