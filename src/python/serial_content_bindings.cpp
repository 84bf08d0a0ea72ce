// Pcf tensors built from serialised content (make_from_serial_content_*).

#include <cstdint>

#include <pybind11/numpy.h>

#include "pcf_tensor/serial_content.h"
#include "python/held_operands.h"
#include "python/numpy_view.h"
#include "python/register.h"

namespace qm_py {

namespace {

template <class T>
qm::Tensor<qm::Pcf<T, T>> make_from_serial_content(
    const py::array_t<T, py::array::forcecast>& content,
    const py::array_t<std::int64_t, py::array::forcecast>& enumeration) {
  // The arrays are held by the arguments and the tensor is new: the walk may
  // let other threads run.
  const HeldOperands held;
  return qm::make_from_serial_content(numpy_read_view<T>(content), numpy_read_view<std::int64_t>(enumeration));
}

}  // namespace

void register_serial_content_functions(py::module_& m) {
  m.def("make_from_serial_content_32", &make_from_serial_content<float>);
  m.def("make_from_serial_content_64", &make_from_serial_content<double>);
}

}  // namespace qm_py
