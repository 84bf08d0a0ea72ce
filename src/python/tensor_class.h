#pragma once
// The registration of one tensor class, written once for every element type.
// Included only by the tensor_class_<key>.cpp units, each of which
// instantiates it for one element type.
//
// The method table is one function for every family (numbers, Pcfs, point
// clouds), in registration order: overloads of one Python name are tried in
// that order, so a new method goes into its place in the sequence of groups
// below, and a family-only method sits behind `if constexpr` on the traits.

#include <cstddef>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/held_operands.h"
#include "python/init_once.h"
#include "python/numpy_deferral.h"
#include "python/pcf_number.h"
#include "python/pcf_tensor_call_rows.h"
#include "python/shape.h"
#include "python/tensor_buffer.h"
#include "python/tensor_family_rows.h"
#include "python/tensor_operator_rows.h"
#include "python/tensor_registration.h"
#include "python/tensor_traits.h"
#include "tensor/index_errors.h"
#include "tensor/storage_pin.h"
#include "tensor/tensor.h"

namespace qm_py {

namespace py = pybind11;

template <class E>
py::class_<qm::Tensor<E>> create_tensor_class(py::module_& m, const std::string& key,
                                              const std::string& suffix) {
  using Tensor = qm::Tensor<E>;
  const std::string name = key + "Tensor" + suffix;
  if constexpr (TensorClassTraits<E>::has_buffer) {
    py::class_<Tensor> cls(m, name.c_str(), py::buffer_protocol());
    cls.def_buffer([](Tensor& t) { return tensor_buffer_info(t); });
    return cls;
  } else {
    return py::class_<Tensor>(m, name.c_str());
  }
}

template <class E>
void register_tensor_class(py::module_& m, const std::string& key, const std::string& suffix) {
  using Tensor = qm::Tensor<E>;
  using Traits = TensorClassTraits<E>;
  using Index = std::vector<std::size_t>;
  auto cls = create_tensor_class<E>(m, key, suffix);

  // Constructors. A number enters a numeric tensor here, at _set_element
  // and at the fills as it does beside the operators (python/pcf_number.h).
  // A fill of many elements polls: nothing but the new tensor is written.
  def_init_once(cls, [](const Shape& s) {
    const HeldOperands held;
    return Tensor(s.dims(), Traits::default_element());
  });
  def_init_once(cls, [](const Shape& s, element_arg_t<E> fill) {
    const HeldOperands held;
    return Tensor(s.dims(), number_value(fill));
  });

  // Read-only properties.
  cls.def_property_readonly("shape", [](const Tensor& t) { return Shape(t.shape); });
  cls.def_property_readonly("strides", [](const Tensor& t) { return t.strides; });
  cls.def_property_readonly("offset", [](const Tensor& t) { return t.offset; });

  register_item_rows<E>(cls);
  register_equality_operator_rows<E>(cls);
  register_array_equal_row<E>(cls);

  // Single-element access. Elements are returned by value: numbers as Python
  // numbers, a Pcf as a copy, a point cloud as a handle sharing its storage.
  cls.def("_get_element", [](const Tensor& t, const Index& index) -> E {
    qm::check_element_index(t, index);
    return t.element(index);
  });
  cls.def("_get_element", [](const Tensor& t, std::size_t i) -> E {
    qm::check_flat_index(t, i);
    return t.at(i);
  });
  cls.def("_set_element", [](Tensor& t, const Index& index, element_arg_t<E> value) {
    qm::check_element_index(t, index);
    qm::check_writable(t);
    Traits::store(t.element(index), number_value(value));
  });

  register_shape_rows<E>(cls);
  cls.def("is_contiguous", &Tensor::is_contiguous);

  register_negation_row<E>(cls);
  register_allclose_row<E>(cls);
  register_tensor_operator_rows<E>(cls);
  register_broadcast_row<E>(cls);
  register_selection_rows<E>(cls);
  register_number_operator_rows<E>(cls);
  // Then Pcf evaluation, and what numpy may do with a Pcf tensor.
  if constexpr (Traits::family == TensorFamily::Pcf) {
    def_pcf_tensor_call<E>(cls);
    defer_to_own_operators(cls);
  }
  register_array_export<E>(cls);
}

}  // namespace qm_py

// One explicit instantiation per tensor_class_<key>.cpp.
#define QM_PY_INSTANTIATE_TENSOR_CLASS(...)                                              \
  template void qm_py::register_tensor_class<__VA_ARGS__>(pybind11::module_&, const std::string&, \
                                                          const std::string&);
