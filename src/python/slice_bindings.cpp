// Python classes Shape, SliceAll, SliceIndex, SliceRange and the functions
// slice_all, slice_index, slice_range.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/init_once.h"
#include "python/shape.h"
#include "python/tensor_registration.h"
#include "tensor/slice.h"

namespace qm_py {

namespace py = pybind11;

namespace {

// A Shape equals another Shape with the same extents, an int when it is
// one-dimensional with that extent, and a tuple of ints holding its extents.
// Comparing with anything else is an error rather than a silent False.
bool shape_equals(const Shape& self, const py::object& other) {
  const std::vector<std::size_t>& dims = self.dims();
  if (py::isinstance<Shape>(other)) return dims == other.cast<const Shape&>().dims();
  if (PyLong_Check(other.ptr())) {
    const auto n = other.cast<std::size_t>();  // a negative int is an error, not a mismatch
    return dims.size() == 1 && dims[0] == n;
  }
  if (PyTuple_Check(other.ptr())) {
    const auto items = py::reinterpret_borrow<py::tuple>(other);
    if (items.size() != dims.size()) return false;
    for (std::size_t k = 0; k < dims.size(); ++k) {
      py::object item = items[k];
      if (!PyLong_Check(item.ptr()) || item.cast<std::size_t>() != dims[k]) return false;
    }
    return true;
  }
  throw std::runtime_error("Unsupported comparison with object of type " +
                           py::type::handle_of(other).attr("__name__").cast<std::string>());
}

}  // namespace

void register_shape_and_slices(py::module_& m) {
  py::class_<Shape> shape_class(m, "Shape");
  def_init_once(shape_class, [](std::vector<std::size_t> dims) { return Shape(std::move(dims)); });
  def_init_once(shape_class, [](std::size_t n) { return Shape(n); });
  shape_class.def("__eq__", &shape_equals)
      .def("__getitem__", &Shape::extent)
      .def("__len__", &Shape::size)
      .def("__repr__", &Shape::to_string)
      .def("__str__", &Shape::to_display_string);

  py::class_<qm::SliceAll>(m, "SliceAll");
  py::class_<qm::SliceIndex>(m, "SliceIndex");
  py::class_<qm::SliceRange>(m, "SliceRange");

  m.def("slice_all", &qm::slice_all);
  m.def("slice_index", &qm::slice_index);
  m.def("slice_range", &qm::slice_range);
}

}  // namespace qm_py
