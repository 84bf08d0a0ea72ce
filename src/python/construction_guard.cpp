// Every class of the module refuses `cls.__new__(cls)`: an object made that
// way has no constructed C++ value, and methods would run on raw memory.
//
// Construction itself (`cls(...)`) calls the type's tp_new slot directly. A
// direct `__new__` call goes through the `__new__` of the pybind11 base type,
// which CPython only lets through when the class's tp_new is the base's own.
// Giving every class a tp_new of its own (a plain forward to the base's) thus
// turns each such call into a TypeError, while construction, and subclassing
// from Python, work as before.

#include <string>

#include <pybind11/pybind11.h>

#include "python/register.h"

namespace qm_py {

namespace {

PyObject* construction_only_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::detail::pybind11_object_new(type, args, kwargs);
}

void guard_classes_of(py::handle scope, const std::string& prefix) {
  for (auto item : py::reinterpret_borrow<py::dict>(scope.attr("__dict__"))) {
    PyObject* value = item.second.ptr();
    if (PyType_Check(value)) {
      auto* type = reinterpret_cast<PyTypeObject*>(value);
      if (type->tp_new == py::detail::pybind11_object_new) type->tp_new = construction_only_new;
    } else if (PyModule_Check(value)) {
      const std::string name = py::str(item.second.attr("__name__"));
      if (name.rfind(prefix + ".", 0) == 0) guard_classes_of(item.second, name);
    }
  }
}

}  // namespace

void register_construction_guard(py::module_& m) {
  guard_classes_of(m, py::str(m.attr("__name__")));
}

}  // namespace qm_py
