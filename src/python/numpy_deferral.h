#pragma once
// numpy computes on a Pcf's (time, value) rows only when asked to, through
// np.asarray(f) or np.array(f) (the buffer). Otherwise it gives way: its
// scalars and arrays defer to the class's own operators (np.float64(2) * f
// is 2.0 * f, np.array([1.0, 2.0]) * f raises TypeError), and its ufuncs and
// functions (np.add, np.dot, np.clip, np.mean, ...) raise TypeError instead
// of treating the rows as numbers. The Pcf classes and the Pcf tensor
// classes declare this; the numeric tensor classes do not, as numpy is to
// compute on their elements (python/tensor_buffer.h).

#include <pybind11/pybind11.h>

namespace qm_py {

template <class Class>
void defer_to_own_operators(Class& cls) {
  namespace py = pybind11;
  cls.attr("__array_ufunc__") = py::none();
  // NotImplemented from every argument makes numpy raise TypeError naming
  // the types; another argument's type may still handle the call.
  cls.def(
      "__array_function__",
      [](const py::handle&, const py::handle&, const py::handle&, const py::handle&,
         const py::handle&) { return py::reinterpret_borrow<py::object>(Py_NotImplemented); },
      py::arg("func"), py::arg("types"), py::arg("args"), py::arg("kwargs"));
}

}  // namespace qm_py
