#pragma once
// Elementwise operations between two tensors of one element type, with
// numpy-style broadcasting:
//   broadcast_binary_op<E, op>(a, b): a new contiguous tensor of the
//     broadcast shape holding op(a element, b element); comparisons give a
//     Tensor<bool>. The operands are only read and may share storage.
//   broadcast_inplace_op<E, op>(a, b): a's elements become op(a, b) where
//     they lie, b broadcast to a's shape. b is read as the walk goes, so an
//     operand sharing a's storage sees the elements already written.
// Numbers have all ten operations; Pcfs and point clouds eq, ne and the four
// arithmetic ones (Pcf operators, or the numeric operation on the inner
// tensors of a pair of point clouds); matrices and barcodes eq and ne.

#include "tensor/element_arithmetic.h"
#include "tensor/element_types.h"
#include "tensor/tensor.h"

namespace qm {

template <class E, BinaryOp op>
Tensor<binary_result_t<E, op>> broadcast_binary_op(const Tensor<E>& a, const Tensor<E>& b);

template <class E, BinaryOp op>
void broadcast_inplace_op(Tensor<E>& a, const Tensor<E>& b);

}  // namespace qm

// The operations each element family has, for the explicit instantiations.
#define QM_ALL_BINARY_OPS(X, E)                                                           \
  X(E, ::qm::BinaryOp::eq) X(E, ::qm::BinaryOp::ne) X(E, ::qm::BinaryOp::lt)              \
  X(E, ::qm::BinaryOp::le) X(E, ::qm::BinaryOp::gt) X(E, ::qm::BinaryOp::ge)              \
  QM_ARITHMETIC_OPS(X, E)
#define QM_EQUALITY_OPS(X, E) X(E, ::qm::BinaryOp::eq) X(E, ::qm::BinaryOp::ne)
#define QM_EQUALITY_AND_ARITHMETIC_OPS(X, E)                                              \
  X(E, ::qm::BinaryOp::eq) X(E, ::qm::BinaryOp::ne) QM_ARITHMETIC_OPS(X, E)
#define QM_ARITHMETIC_OPS(X, E)                                                           \
  X(E, ::qm::BinaryOp::add) X(E, ::qm::BinaryOp::sub) X(E, ::qm::BinaryOp::mul)           \
  X(E, ::qm::BinaryOp::truediv)

#define QM_BINARY_OP_EXTERN(E, op)                                                        \
  extern template ::qm::Tensor<::qm::binary_result_t<E, op>> qm::broadcast_binary_op<E, op>( \
      const ::qm::Tensor<E>&, const ::qm::Tensor<E>&);
#define QM_INPLACE_OP_EXTERN(E, op)                                                       \
  extern template void qm::broadcast_inplace_op<E, op>(::qm::Tensor<E>&, const ::qm::Tensor<E>&);

#define QM_DECLARE_NUMBER_OPS(Key, ...)            \
  QM_ALL_BINARY_OPS(QM_BINARY_OP_EXTERN, __VA_ARGS__) \
  QM_ARITHMETIC_OPS(QM_INPLACE_OP_EXTERN, __VA_ARGS__)
#define QM_DECLARE_ELEMENT_OPS(Key, ...)                          \
  QM_EQUALITY_AND_ARITHMETIC_OPS(QM_BINARY_OP_EXTERN, __VA_ARGS__) \
  QM_ARITHMETIC_OPS(QM_INPLACE_OP_EXTERN, __VA_ARGS__)
QM_NUMERIC_ELEMENT_TYPES(QM_DECLARE_NUMBER_OPS)
QM_PCF_ELEMENT_TYPES(QM_DECLARE_ELEMENT_OPS)
QM_POINT_CLOUD_ELEMENT_TYPES(QM_DECLARE_ELEMENT_OPS)
#define QM_DECLARE_EQUALITY_OPS(Key, ...) QM_EQUALITY_OPS(QM_BINARY_OP_EXTERN, __VA_ARGS__)
QM_MATRIX_ELEMENT_TYPES(QM_DECLARE_EQUALITY_OPS)
QM_BARCODE_ELEMENT_TYPES(QM_DECLARE_EQUALITY_OPS)
#undef QM_DECLARE_EQUALITY_OPS
#undef QM_DECLARE_NUMBER_OPS
#undef QM_DECLARE_ELEMENT_OPS
