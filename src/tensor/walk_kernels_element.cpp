// The number and one-element kernels of the Pcf and point-cloud element
// types.

#include "tensor/walk_kernels_impl.h"

// Emits the kernel bodies that walk_kernels.h declares as extern templates for Pcfs and point
// clouds; the op lists must cover those declarations, or a caller can meet an undefined symbol at
// link time.
#define QM_INSTANTIATE(Key, ...)                                                        \
  QM_NUMBER_SCALAR_OPS(QM_SCALAR_KERNEL_INSTANTIATE, __VA_ARGS__)                      \
  QM_ELEMENT_OPS(QM_ELEMENT_KERNEL_INSTANTIATE, __VA_ARGS__)                           \
  template bool qm::walk_any_nonfinite<__VA_ARGS__>(const ::qm::Tensor<__VA_ARGS__>&); \
  template ::qm::Tensor<__VA_ARGS__> qm::neg<__VA_ARGS__>(const ::qm::Tensor<__VA_ARGS__>&);
// Must come before the #undef, as the type list expands whichever QM_INSTANTIATE is current; the
// next one leaves out pow and walk_any_nonfinite, matching the header's extern list for point
// clouds.
QM_PCF_ELEMENT_TYPES(QM_INSTANTIATE)
#undef QM_INSTANTIATE
#define QM_INSTANTIATE(Key, ...)                                                        \
  QM_POINT_CLOUD_SCALAR_OPS(QM_SCALAR_KERNEL_INSTANTIATE, __VA_ARGS__)                 \
  QM_ELEMENT_OPS(QM_ELEMENT_KERNEL_INSTANTIATE, __VA_ARGS__)                           \
  template ::qm::Tensor<__VA_ARGS__> qm::neg<__VA_ARGS__>(const ::qm::Tensor<__VA_ARGS__>&);
QM_POINT_CLOUD_ELEMENT_TYPES(QM_INSTANTIATE)
