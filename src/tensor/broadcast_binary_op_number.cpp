// broadcast_binary_op and broadcast_inplace_op for the number element types.

#include "tensor/broadcast_binary_op_impl.h"

#define QM_INSTANTIATE(Key, ...)                            \
  QM_ALL_BINARY_OPS(QM_BINARY_OP_INSTANTIATE, __VA_ARGS__) \
  QM_ARITHMETIC_OPS(QM_INPLACE_OP_INSTANTIATE, __VA_ARGS__)
QM_NUMERIC_ELEMENT_TYPES(QM_INSTANTIATE)
