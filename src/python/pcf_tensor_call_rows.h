#pragma once
// __call__ of the Pcf tensor classes: every Pcf evaluated at one number, at a
// numpy array of times or at a tensor of times, registered in that order so
// that overload resolution tries them so (a float on an integer class falls
// through to the array form). The work runs in qm::tensor_eval; a parallel
// run is awaited without the GIL, with handles of our own on every input and
// output, and the Pcfs' storage pinned, so that no Python write frees points
// the workers read.

#include <cstddef>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "module/executor.h"
#include "pcf/pcf.h"
#include "pcf_tensor/tensor_eval.h"
#include "python/gil_free_wait.h"
#include "python/held_operands.h"
#include "python/numpy_view.h"
#include "tensor/tensor.h"

namespace qm_py {

// The tensor's shape followed by the times' shape. The element count is
// checked, so a result too large to hold raises MemoryError before numpy sees
// it.
template <class E>
std::vector<std::size_t> call_result_shape_array(const qm::Tensor<E>& tensor, const pybind11::array& times) {
  std::vector<std::size_t> shape = tensor.shape;
  for (pybind11::ssize_t k = 0; k < times.ndim(); ++k) shape.push_back(static_cast<std::size_t>(times.shape(k)));
  qm::detail::checked_element_count(shape);
  return shape;
}

template <class E, class T>
std::vector<std::size_t> call_result_shape_tensor(const qm::Tensor<E>& tensor, const qm::Tensor<T>& times) {
  std::vector<std::size_t> shape = tensor.shape;
  shape.insert(shape.end(), times.shape.begin(), times.shape.end());
  return shape;
}

// Evaluation waits for the pool: refused on a pool worker, where it could
// wait for its own run.
inline void check_call_allowed() { qm::check_not_on_pool_worker("__call__"); }

template <class T, class V>
pybind11::array_t<V> pcf_tensor_call_scalar(qm::Tensor<qm::Pcf<T, V>> tensor, T t) {
  check_call_allowed();
  pybind11::array_t<V> out(std::vector<std::size_t>(tensor.shape));
  const HeldOperands held(tensor);
  qm::tensor_eval(tensor, t, numpy_write_view<V>(out), gil_free_wait);
  return out;
}

template <class T, class V>
pybind11::array_t<V> pcf_tensor_call_array(qm::Tensor<qm::Pcf<T, V>> tensor,
                                           const pybind11::array_t<T, pybind11::array::forcecast>& times) {
  check_call_allowed();
  pybind11::array_t<V> out(call_result_shape_array(tensor, times));
  const HeldOperands held(tensor);
  qm::tensor_eval(tensor, numpy_read_view<T>(times), numpy_write_view<V>(out), gil_free_wait);
  return out;
}

template <class T, class V>
qm::Tensor<V> pcf_tensor_call_tensor(qm::Tensor<qm::Pcf<T, V>> tensor, qm::Tensor<T> times) {
  check_call_allowed();
  qm::Tensor<V> out(call_result_shape_tensor(tensor, times), V(0));
  const HeldOperands held(tensor);
  qm::tensor_eval(tensor, times, out, gil_free_wait);
  return out;
}

template <class E, class Class>
void def_pcf_tensor_call(Class& cls) {
  using T = typename E::time_type;
  using V = typename E::value_type;
  cls.def("__call__", &pcf_tensor_call_scalar<T, V>);
  cls.def("__call__", &pcf_tensor_call_array<T, V>);
  cls.def("__call__", &pcf_tensor_call_tensor<T, V>);
}

}  // namespace qm_py
