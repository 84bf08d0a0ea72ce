#pragma once
// The number beside a Pcf or a tensor of value type V (Pcf, numeric and
// point-cloud tensors alike), in their arithmetic and power, on either side
// and in place, and every number that enters a numeric tensor (the fill
// constructor, _set_element and the fills). One rule for every family:
//  - a numpy scalar or 0-d array is first taken as the Python number it
//    holds (np.float32 as a float, np.uint8 as an int, np.bool_ as a bool),
//    so that it gives exactly what that number gives; an array with axes is
//    no number;
//  - an integer V takes integers only: int, bool and whatever has
//    __index__. A float, a Fraction, a Decimal or an object with only
//    __int__ is refused alike, never truncated;
//  - a floating V takes real numbers: whatever float() takes through
//    __float__ or __index__ (Fraction and Decimal included). Complex
//    numbers, numpy's included, are refused.
// A refusal leaves the overload unmatched: the call raises TypeError. Bool
// tensors take pybind11's bool (Python truthiness) instead.

#include <type_traits>

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace qm_py {

template <class V>
struct PcfNumber {
  V value;
};

// The number argument of a row whose value type is V.
template <class V>
using number_arg_t = std::conditional_t<std::is_same_v<V, bool>, bool, PcfNumber<V>>;

// The element argument of a row of a tensor of E: a number as above in a
// numeric tensor, any other element as its own class converts.
template <class E>
using element_arg_t = std::conditional_t<std::is_arithmetic_v<E>, number_arg_t<E>, const E&>;

template <class S>
const S& number_value(const S& s) {
  return s;
}
template <class V>
const V& number_value(const PcfNumber<V>& n) {
  return n.value;
}

}  // namespace qm_py

namespace pybind11::detail {

template <class V>
struct type_caster<qm_py::PcfNumber<V>> {
  PYBIND11_TYPE_CASTER(qm_py::PcfNumber<V>, make_caster<V>::name);

  bool load(handle src, bool convert) {
    if (!src) return false;
    // Python's numbers (and np.float64, a float) are what they are; so is,
    // to an integer V, whatever has __index__ (numpy's integers give the
    // int they hold).
    if (PyFloat_Check(src.ptr()) || PyLong_Check(src.ptr())) return load_number(src, convert);
    object number = reinterpret_borrow<object>(src);
    if (isinstance<array>(src)) {
      if (reinterpret_borrow<array>(src).ndim() != 0) return false;
      number = src[tuple()];  // the numpy scalar it holds
    }
    if (!(std::is_integral_v<V> && PyIndex_Check(number.ptr())) && !as_python_number(number))
      return false;
    return load_number(number, convert);
  }

private:
  bool load_number(handle number, bool convert) {
    make_caster<V> conv;
    if constexpr (std::is_integral_v<V>) {
      // Integers only, through __index__ (the unsigned casters would not
      // call it); the caster's conversion would truncate whatever int()
      // takes.
      object index;
      if (!PyLong_Check(number.ptr())) {
        if (!PyIndex_Check(number.ptr())) return false;
        index = reinterpret_steal<object>(PyNumber_Index(number.ptr()));
        if (!index) throw error_already_set();
        number = index;
      }
      if (!conv.load(number, /*convert=*/false)) return false;
    } else {
      if (!conv.load(number, convert)) return false;
    }
    value.value = cast_op<V>(conv);
    return true;
  }

  // Replaces a numpy bool, integer or floating scalar by the Python bool,
  // int or float of its value; false for a numpy complex, which no V takes,
  // as no Python complex. Anything else is left as it is. (The scalars'
  // item() makes a 0-d array each time, and a long double's is itself.)
  static bool as_python_number(object& number) {
    PYBIND11_CONSTINIT static gil_safe_call_once_and_store<tuple> kinds;
    const tuple& types = kinds
                             .call_once_and_store_result([] {
                               const module_ np = module_::import("numpy");
                               return make_tuple(np.attr("integer"), np.attr("floating"),
                                                 np.attr("bool_"), np.attr("complexfloating"));
                             })
                             .get_stored();
    const auto is = [&number](handle type) {
      const int found = PyObject_IsInstance(number.ptr(), type.ptr());
      if (found < 0) throw error_already_set();
      return found > 0;
    };
    const auto replace = [&number](PyObject* value) {
      if (!value) throw error_already_set();
      number = reinterpret_steal<object>(value);
    };
    if (is(types[0])) {
      // np.timedelta64 is an integer without __index__.
      replace(PyIndex_Check(number.ptr()) ? PyNumber_Index(number.ptr())
                                          : PyObject_CallMethod(number.ptr(), "item", nullptr));
    } else if (is(types[1])) {
      replace(PyNumber_Float(number.ptr()));
    } else if (is(types[2])) {
      const int truth = PyObject_IsTrue(number.ptr());
      if (truth < 0) throw error_already_set();
      number = bool_(truth != 0);
    } else if (is(types[3])) {
      return false;
    }
    return true;
  }
};

}  // namespace pybind11::detail
