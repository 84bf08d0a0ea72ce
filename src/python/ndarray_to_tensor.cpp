// The ndarray_to_* functions: numpy arrays and array-likes to new tensors.

#include <string>

#include <pybind11/numpy.h>

#include "python/held_operands.h"
#include "python/ndarray_to_tensor.h"
#include "python/register.h"

namespace qm_py {

namespace {

// The array argument holds the numbers read, and the tensor is new: the walk
// may let other threads run. The array is numpy's conversion of the
// argument, often the only reference to what it came from: the argument's
// caster keeps it until the call has returned.
template <class T>
qm::Tensor<T> held_ndarray_to_tensor(const py::array_t<T>& array) {
  const HeldOperands held;
  return ndarray_to_tensor<T>(array);
}

}  // namespace

void register_ndarray_to_tensor(py::module_& m) {
  const std::string prefix = "ndarray_to_tensor_";
  m.def((prefix + "32").c_str(), &held_ndarray_to_tensor<float>);
  m.def((prefix + "64").c_str(), &held_ndarray_to_tensor<double>);
  m.def((prefix + "i32").c_str(), &held_ndarray_to_tensor<int>);
  m.def((prefix + "i64").c_str(), &held_ndarray_to_tensor<long>);
  m.def((prefix + "u32").c_str(), &held_ndarray_to_tensor<unsigned int>);
  m.def((prefix + "u64").c_str(), &held_ndarray_to_tensor<unsigned long>);
  m.def("ndarray_to_bool_tensor", &held_ndarray_to_tensor<bool>);
}

}  // namespace qm_py
