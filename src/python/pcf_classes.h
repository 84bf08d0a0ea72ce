#pragma once
// The Pcf, Rectangle, Backend and Pcf future classes of one value type,
// written once over the value type; each instantiation has its own .cpp.

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "module/executor.h"
#include "module/interrupt_poll.h"
#include "module/python_code_span.h"
#include "pcf/lp_exponent.h"
#include "pcf/native_rectangle_function.h"
#include "pcf/parallel_reduce.h"
#include "pcf/pcf.h"
#include "pcf/pcf_norms.h"
#include "pcf/pcf_operators.h"
#include "pcf/point_copy.h"
#include "pcf/rectangle_walk.h"
#include "pcf/value_arithmetic.h"
#include "python/future.h"
#include "python/gil_free_wait.h"
#include "python/gil_release.h"
#include "python/gil_yield_scope.h"
#include "python/init_once.h"
#include "python/numpy_deferral.h"
#include "python/pcf_call_array.h"
#include "python/pcf_errors.h"
#include "python/pcf_from_array.h"
#include "python/pcf_number.h"
#include "python/pcf_sequence.h"
#include "python/polled_list.h"

namespace qm_py {

namespace pcf_detail {

namespace py = pybind11;

// Pcf-and-number methods: every value v becomes op(v, c), or op(c, v) for
// the reflected forms; times untouched. The operation is a template
// argument, so that the map is inlined (and vectorised), not a call per point.
template <class V, V (*op)(V, V)>
auto with_number() {
  return [](const qm::Pcf<V, V>& f, PcfNumber<V> n) {
    const V c = n.value;
    return qm::map_values(f, [c](V v) { return op(v, c); });
  };
}
template <class V, V (*op)(V, V)>
auto number_with() {
  return [](const qm::Pcf<V, V>& f, PcfNumber<V> n) {
    const V c = n.value;
    return qm::map_values(f, [c](V v) { return op(c, v); });
  };
}

template <class T, class V>
qm::Pcf<T, V> power(const qm::Pcf<T, V>& f, V e) {
  bool finite = true;
  qm::Pcf<T, V> out = qm::map_values(f, [e, &finite](V v) {
    V r;
    if (e == V(2))
      r = qm::value_mul(v, v);
    else if constexpr (std::is_integral_v<V>)
      r = qm::double_to_integer<V>(std::pow(static_cast<double>(v), static_cast<double>(e)));
    else
      r = static_cast<V>(std::pow(v, e));
    if constexpr (std::is_floating_point_v<V>) finite = finite && std::isfinite(r);
    return r;
  });
  // A warnings filter may turn this into an error: then no result. The
  // filters and the hook that shows the warning are Python code.
  if (!finite) {
    const qm::PythonCodeSpan python_code;
    if (PyErr_WarnEx(PyExc_RuntimeWarning, "invalid or infinite value encountered in pcf pow", 1) < 0)
      throw py::error_already_set();
  }
  return out;
}

template <class X>
void write_number(std::ostream& out, X x) {
  if constexpr (std::is_floating_point_v<X>)
    out << static_cast<double>(x);
  else
    out << x;
}

template <class T, class V>
std::string rectangle_repr(const qm::Rectangle<T, V>& r) {
  std::ostringstream out;
  out << "Rectangle(left=";
  write_number(out, r.left);
  out << ", right=";
  write_number(out, r.right);
  out << ", fv=";
  write_number(out, r.f_value);
  out << ", gv=";
  write_number(out, r.g_value);
  out << ')';
  return out.str();
}

// The exponent of single_lp_norm arrives as a double.
template <class V>
V exponent_to_value(double p) {
  if constexpr (std::is_integral_v<V>)
    return qm::double_to_integer<V>(p);
  else
    return static_cast<V>(p);
}

}  // namespace pcf_detail

// The Backend classes carry nothing; their operations are static functions,
// bound as static methods of the same names.
template <class T, class V>
struct Backend {
  using Pcf = qm::Pcf<T, V>;

  static Pcf add(const Pcf& f, const Pcf& g) { return f + g; }
  // address: of a native V fn(T left, T right, V f_value, V g_value).
  static Pcf combine(const Pcf& f, const Pcf& g, unsigned long long address) {
    return qm::combine_native(f, g, address);
  }
  // The reductions wait for the CPU pool without the GIL (refused on a pool
  // worker, where the wait could be for its own run); the sequence was
  // copied, and nothing else can reach the copy meanwhile.
  static Pcf average(const PcfSequence<Pcf>& fs) {
    qm::check_not_on_pool_worker("average");
    const qm::ScopedBlockingWait wait(gil_free_wait);
    return qm::average(fs.pcfs, 2);
  }
  static Pcf parallel_reduce(const PcfSequence<Pcf>& fs, unsigned long long address) {
    qm::check_not_on_pool_worker("parallel_reduce");
    const qm::ScopedBlockingWait wait(gil_free_wait);
    return qm::parallel_reduce_native(fs.pcfs, address, qm::Executor::instance());
  }
  static V single_l1_norm(const Pcf& f) { return qm::l1_norm(f); }
  static V single_l2_norm(const Pcf& f) { return qm::l2_norm(f); }
  // p is checked as given; integer classes then truncate it toward zero.
  static V single_lp_norm(const Pcf& f, double p) {
    qm::check_lp_exponent(p);
    return qm::lp_norm(f, pcf_detail::exponent_to_value<V>(p));
  }
  static V single_linfinity_norm(const Pcf& f) { return qm::linfinity_norm(f); }
  static pybind11::typing::List<qm::Rectangle<T, V>> iterate_rectangles(const Pcf& f, const Pcf& g, T a, T b) {
    return polled_list(qm::iterate_rectangles(f, g, a, b));
  }
};

template <class V>
void register_pcf_classes(pybind11::module_& m, const std::string& suffix) {
  namespace py = pybind11;
  using namespace pcf_detail;
  using T = V;
  using Pcf = qm::Pcf<T, V>;
  using Rect = qm::Rectangle<T, V>;
  using Point = typename Pcf::Point;

  register_integer_division_translator();

  // The calls that walk a Pcf's points let other threads run at their polls
  // when they run on a thread other than the main one. Their Pcf operands
  // are held by the call's arguments, and Python cannot change a Pcf in
  // place: no in-place operator, a read-only buffer, and a second __init__
  // is ignored.
  using Yield = py::call_guard<GilYieldScope>;

  py::class_<Pcf> pcf_class(m, ("Pcf" + suffix).c_str(), py::buffer_protocol());
  defer_to_own_operators(pcf_class);
  def_init_once(pcf_class, [] { return Pcf(); });
  def_init_once(pcf_class, [](const py::array_t<T>& a) { return pcf_from_array<T>(a); });
  pcf_class.def("get_time_type", [](const Pcf&) { return std::string("Tt"); })
      .def("get_value_type", [](const Pcf&) { return std::string("Tv"); })
      .def("debug_print", &Pcf::debug_print, Yield())
      .def_buffer([](Pcf& f) {
        return py::buffer_info(f.points.data(), sizeof(T), py::format_descriptor<T>::format(), 2,
                               {static_cast<py::ssize_t>(f.points.size()), py::ssize_t{2}},
                               {static_cast<py::ssize_t>(sizeof(Point)), static_cast<py::ssize_t>(sizeof(T))},
                               /*readonly=*/true);
      })
      .def("size", [](const Pcf& f) { return f.points.size(); })
      .def("copy", [](const Pcf& f) { return qm::copy_of(f); }, Yield())
      .def("__add__", [](const Pcf& f, const Pcf& g) { return f + g; }, Yield())
      .def("__add__", with_number<V, qm::value_add<V>>(), Yield())
      .def("__radd__", number_with<V, qm::value_add<V>>(), Yield())
      .def("__sub__", [](const Pcf& f, const Pcf& g) { return f - g; }, Yield())
      .def("__sub__", with_number<V, qm::value_sub<V>>(), Yield())
      .def("__rsub__", number_with<V, qm::value_sub<V>>(), Yield())
      .def("__mul__", [](const Pcf& f, const Pcf& g) { return f * g; }, Yield())
      .def("__mul__", with_number<V, qm::value_mul<V>>(), Yield())
      .def("__rmul__", number_with<V, qm::value_mul<V>>(), Yield())
      .def("__truediv__", [](const Pcf& f, const Pcf& g) { return f / g; }, Yield())
      .def("__truediv__", with_number<V, qm::value_div<V>>(), Yield())
      .def("__rtruediv__", number_with<V, qm::value_div<V>>(), Yield())
      .def("__neg__", [](const Pcf& f) { return qm::map_values(f, [](V v) { return qm::value_neg(v); }); }, Yield())
      .def("__pow__", [](const Pcf& f, PcfNumber<V> e) { return power(f, e.value); }, Yield())
      .def("__call__", [](const Pcf& f, T t) { return pcf_call(f, t); })
      .def("__call__", &pcf_call_array<T, V>);

  py::class_<Rect> rectangle_class(m, ("Rectangle" + suffix).c_str());
  def_init_once(rectangle_class, [] { return Rect(); });
  def_init_once(
      rectangle_class, [](T left, T right, V f_value, V g_value) { return Rect{left, right, f_value, g_value}; },
      py::arg("left"), py::arg("right"), py::arg("f_value"), py::arg("g_value"));
  rectangle_class.def_readwrite("left", &Rect::left)
      .def_readwrite("right", &Rect::right)
      .def_readwrite("f_value", &Rect::f_value)
      .def_readwrite("g_value", &Rect::g_value)
      .def("__repr__", [](const Rect& r) { return rectangle_repr(r); })
      .def("__eq__", [](const Rect& a, const Rect& b) { return a == b; });

  using B = Backend<T, V>;
  py::class_<B> backend_class(m, ("Backend" + suffix).c_str());
  def_init_once(backend_class, [] { return B(); });
  backend_class.def_static("add", &B::add, Yield())
      .def_static("combine", &B::combine, Yield())
      // The sequence is copied while its argument is read (python/pcf_sequence.h).
      .def_static("average", &B::average)
      .def_static("parallel_reduce", &B::parallel_reduce)
      .def_static("single_l1_norm", &B::single_l1_norm, Yield())
      .def_static("single_l2_norm", &B::single_l2_norm, Yield())
      .def_static("single_lp_norm", &B::single_lp_norm, Yield())
      .def_static("single_linfinity_norm", &B::single_linfinity_norm, Yield())
      .def_static("iterate_rectangles", &B::iterate_rectangles, py::arg("f"), py::arg("g"), py::arg("a") = T(0),
                  py::arg("b") = qm::end_time<T>(), Yield());

  register_future_class<Pcf, int>(m, suffix);
}

}  // namespace qm_py
