// Every class of the module refuses calls that would run on an object that
// holds no constructed C++ value.
//
// `cls.__new__(cls)`: construction itself (`cls(...)`) calls the type's
// tp_new slot directly. A direct `__new__` call goes through the `__new__` of
// the pybind11 base type, which CPython only lets through when the class's
// tp_new is the base's own. Giving every class a tp_new of its own (a plain
// forward to the base's) thus turns each such call into a TypeError, while
// construction, and subclassing from Python, work as before.
//
// `Cls.method(None)`: pybind11 loads None as a null instance pointer when it
// converts arguments, so an unbound method or a property getter called with
// None as self would run on a null object. pybind11 refuses None before
// conversion for any argument whose record says so; methods bound without
// named arguments have no record for self, so one is given to them here.
// The record has no name, so self still cannot be passed by keyword.
//
// An object whose __init__ has not run or not finished (a subclass's
// __init__ can hand out self before calling the base's; another thread may
// use it while a long __init__ runs): when pybind11 converts such an object
// to its C++ type, as self or as any other argument, it finds no value and
// allocates raw memory for one through the type's operator_new hook, then
// reads that memory as a value. The hook raises TypeError instead; it serves
// nothing else, since no constructor here builds in place.
//
// A second __init__: every constructor is made by def_init_once
// (python/init_once.h), which keeps the first value made; a class with any
// other constructor is refused here, at import.

#include <stdexcept>
#include <string>
#include <unordered_set>

#include <pybind11/pybind11.h>

#include "python/init_once.h"
#include "python/register.h"

namespace qm_py {

namespace {

PyObject* construction_only_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::detail::pybind11_object_new(type, args, kwargs);
}

void* refuse_unconstructed(std::size_t) {
  throw py::type_error("object used before its __init__ has finished");
}

// The constructor overloads made by def_init_once.
std::unordered_set<const py::detail::function_record*>& once_constructors() {
  static auto* records = new std::unordered_set<const py::detail::function_record*>;
  return *records;
}

py::detail::function_record* record_of(py::handle callable) {
  py::handle function = py::detail::get_function(callable);
  if (!function || !PyCFunction_Check(function.ptr())) return nullptr;
  PyObject* self = PyCFunction_GET_SELF(function.ptr());
  return self ? py::detail::function_record_ptr_from_PyObject(self) : nullptr;
}

std::string qualified_name(const py::detail::function_record& rec) {
  return py::str(rec.scope.attr("__qualname__")).cast<std::string>() + "." + rec.name;
}

void guard_function(py::handle callable) {
  for (auto* rec = record_of(callable); rec != nullptr; rec = rec->next) {
    if (rec->is_constructor && once_constructors().count(rec) == 0)
      throw std::logic_error(qualified_name(*rec) + " is not defined with def_init_once");
    // Refuses None as self.
    if (!rec->is_method || rec->is_constructor || rec->nargs == 0) continue;
    if (rec->args.empty())
      rec->args.emplace_back(nullptr, nullptr, py::handle(), /*convert=*/true, /*none=*/false);
    else
      rec->args.front().none = false;
  }
}

void guard_methods_of(PyTypeObject* type) {
  // The type's own dict: its `__dict__` attribute is a read-only proxy.
  for (auto item : py::reinterpret_borrow<py::dict>(type->tp_dict)) {
    py::handle value = item.second;
    if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) {
      for (const char* accessor : {"fget", "fset", "fdel"}) guard_function(value.attr(accessor));
    } else {
      guard_function(value);
    }
  }
}

void guard_classes_of(py::handle scope, const std::string& prefix,
                      std::unordered_set<PyObject*>& seen) {  // classes and modules done
  for (auto item : py::reinterpret_borrow<py::dict>(scope.attr("__dict__"))) {
    PyObject* value = item.second.ptr();
    if (PyType_Check(value)) {
      if (!seen.insert(value).second) continue;
      auto* type = reinterpret_cast<PyTypeObject*>(value);
      if (type->tp_new == py::detail::pybind11_object_new) type->tp_new = construction_only_new;
      if (auto* info = py::detail::get_type_info(type)) info->operator_new = refuse_unconstructed;
      guard_methods_of(type);
    } else if (PyModule_Check(value) && seen.insert(value).second) {
      const std::string name = py::str(item.second.attr("__name__"));
      if (name.rfind(prefix + ".", 0) == 0) guard_classes_of(item.second, prefix, seen);
    }
  }
}

}  // namespace

namespace init_once_detail {

void remember(py::handle cls, const char* name) {
  auto* rec = record_of(cls.attr(name));
  while (rec->next != nullptr) rec = rec->next;
  once_constructors().insert(rec);
}

}  // namespace init_once_detail

void register_construction_guard(py::module_& m) {
  std::unordered_set<PyObject*> seen;
  guard_classes_of(m, py::str(m.attr("__name__")), seen);
}

}  // namespace qm_py
