// The number and one-element kernels of the number element types.

#include "tensor/walk_kernels_impl.h"

#define QM_INSTANTIATE(Key, ...)                                      \
  QM_NUMBER_SCALAR_OPS(QM_SCALAR_KERNEL_INSTANTIATE, __VA_ARGS__)    \
  template bool qm::walk_any_nonfinite<__VA_ARGS__>(const ::qm::Tensor<__VA_ARGS__>&); \
  template ::qm::Tensor<__VA_ARGS__> qm::neg<__VA_ARGS__>(const ::qm::Tensor<__VA_ARGS__>&);
QM_NUMERIC_ELEMENT_TYPES(QM_INSTANTIATE)
