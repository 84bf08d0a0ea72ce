// broadcast_binary_op and broadcast_inplace_op for Pcf and point-cloud
// elements; the equality of matrix and barcode elements.

#include "tensor/broadcast_binary_op_impl.h"

#define QM_INSTANTIATE(Key, ...)                                         \
  QM_EQUALITY_AND_ARITHMETIC_OPS(QM_BINARY_OP_INSTANTIATE, __VA_ARGS__) \
  QM_ARITHMETIC_OPS(QM_INPLACE_OP_INSTANTIATE, __VA_ARGS__)
QM_PCF_ELEMENT_TYPES(QM_INSTANTIATE)
QM_POINT_CLOUD_ELEMENT_TYPES(QM_INSTANTIATE)
#undef QM_INSTANTIATE

#define QM_INSTANTIATE(Key, ...) QM_EQUALITY_OPS(QM_BINARY_OP_INSTANTIATE, __VA_ARGS__)
QM_MATRIX_ELEMENT_TYPES(QM_INSTANTIATE)
QM_BARCODE_ELEMENT_TYPES(QM_INSTANTIATE)
#undef QM_INSTANTIATE
