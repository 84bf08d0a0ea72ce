#pragma once
// Constructors that make each object once.
//
// pybind11 ignores an __init__ on an object that already holds a value, but
// it checks before converting the arguments and running the constructor, and
// both may run Python code (an argument's __index__ or __array__, a signal
// handler, other threads at the polls of a long fill), which may call
// __init__ on the same object meanwhile. Placing a second value would leave
// the object registered under one value and holding another: the dealloc
// aborts. Here the value is built into a local and placed only if the object
// still holds none, with the GIL held from that check to the placement: the
// first __init__ to finish makes the object, a later one is ignored and its
// value destroyed.
//
//   def_init_once(cls, [](std::size_t n) { return M(n); }, py::arg("n"));
//
// Every constructor of the module is defined this way: the construction
// guard (construction_guard.cpp) refuses at import a class with any other.

#include <memory>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

namespace qm_py {

namespace init_once_detail {

// Notes the last overload of cls.name as made here, for the guard's check.
void remember(pybind11::handle cls, const char* name);

template <class Class, class Make, class Return, class... Args, class... Extra>
void define(Class& cls, const char* name, Make make, Return (*)(Args...), const Extra&... extra) {
  namespace py = pybind11;
  cls.def(
      name,
      [make = std::move(make)](py::detail::value_and_holder& v_h, Args... args) {
        const bool need_alias = Py_TYPE(v_h.inst) != v_h.type->type;
        if constexpr (std::is_pointer_v<Return>) {  // a class that cannot be moved
          std::unique_ptr<std::remove_pointer_t<Return>> value(make(std::forward<Args>(args)...));
          if (!v_h.instance_registered())
            py::detail::initimpl::construct<Class>(v_h, value.release(), need_alias);
        } else {
          Return value = make(std::forward<Args>(args)...);
          if (!v_h.instance_registered())
            py::detail::initimpl::construct<Class>(v_h, std::move(value), need_alias);
        }
      },
      py::detail::is_new_style_constructor(), extra...);
  remember(cls, name);
}

}  // namespace init_once_detail

// Defines the constructor `name` (__init__, or __setstate__ for pickling):
// make(args...) returns the value, or a new one for a class that cannot be
// moved.
template <class Class, class Make, class... Extra>
void def_constructor_once(Class& cls, const char* name, Make make, const Extra&... extra) {
  using Signature = pybind11::detail::function_signature_t<std::remove_reference_t<Make>>;
  init_once_detail::define(cls, name, std::move(make), static_cast<Signature*>(nullptr), extra...);
}

template <class Class, class Make, class... Extra>
void def_init_once(Class& cls, Make make, const Extra&... extra) {
  def_constructor_once(cls, "__init__", std::move(make), extra...);
}

}  // namespace qm_py
