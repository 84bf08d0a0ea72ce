#pragma once
// Elementwise operations of a tensor with one number or one element (a Pcf,
// a point cloud), and negation.
//
//   walk_scalar<E, op>(t, s)      every element of t combined with s, in place;
//   walk_element<E, op>(t, g)     every element e of t becomes e + g, e - g,
//                                 g + e or g - e, in place (Pcfs, point clouds);
//   scalar_op_copy / element_op_copy: the same on a copy of t, which is
//                                 returned; t is never written;
//   walk_any_nonfinite(t)         whether t holds a NaN or an infinity;
//   neg(t)                        a copy of t with every value negated.
//
// Numbers: the element arithmetic of element_arithmetic.h, the element on the
// left (e - s), except for the reflected ops (s - e, s / e). An integer
// divisor is checked before the first write.
// Pcfs: only values change; times and point counts stay (no merging). A Pcf
// operand is combined over the common refinement (equal neighbours merged).
// pow with exponent exactly 2 is v * v.
// Point clouds: the forward ops write into the inner storages where they lie,
// once per distinct inner handle (every handle sharing a storage sees the
// change); the reflected ops replace each slot by a new inner tensor, whose
// shape may grow by broadcasting. On a copy, the forward ops first give every
// inner tensor storage of its own.

#include "tensor/element_kind.h"
#include "tensor/element_types.h"
#include "tensor/tensor.h"

namespace qm {

enum class ScalarOp { add, sub, mul, rmul, truediv, rtruediv, pow, radd, rsub };
enum class ElementOp { add, sub, radd, rsub };

// The type of the number operand: the element itself, or the value type of
// a Pcf or a point cloud.
template <class E>
struct scalar_of {
  using type = E;
};
template <class T>
struct scalar_of<Pcf<T, T>> {
  using type = T;
};
template <class T>
struct scalar_of<Tensor<T>> {
  using type = T;
};
template <class E>
using scalar_t = typename scalar_of<E>::type;

template <class E, ScalarOp op>
void walk_scalar(Tensor<E>& t, const scalar_t<E>& s);

template <class E, ScalarOp op>
Tensor<E> scalar_op_copy(const Tensor<E>& t, const scalar_t<E>& s);

template <class E, ElementOp op>
void walk_element(Tensor<E>& t, const E& g);

template <class E, ElementOp op>
Tensor<E> element_op_copy(const Tensor<E>& t, const E& g);

template <class E>
bool walk_any_nonfinite(const Tensor<E>& t);

template <class E>
Tensor<E> neg(const Tensor<E>& t);

}  // namespace qm

// The ops of each family, for the explicit instantiations.
#define QM_NUMBER_SCALAR_OPS(X, E)                                                        \
  X(E, ::qm::ScalarOp::add) X(E, ::qm::ScalarOp::sub) X(E, ::qm::ScalarOp::mul)           \
  X(E, ::qm::ScalarOp::rmul) X(E, ::qm::ScalarOp::truediv) X(E, ::qm::ScalarOp::rtruediv) \
  X(E, ::qm::ScalarOp::pow) X(E, ::qm::ScalarOp::radd) X(E, ::qm::ScalarOp::rsub)
#define QM_POINT_CLOUD_SCALAR_OPS(X, E)                                                   \
  X(E, ::qm::ScalarOp::add) X(E, ::qm::ScalarOp::sub) X(E, ::qm::ScalarOp::mul)           \
  X(E, ::qm::ScalarOp::rmul) X(E, ::qm::ScalarOp::truediv) X(E, ::qm::ScalarOp::rtruediv) \
  X(E, ::qm::ScalarOp::radd) X(E, ::qm::ScalarOp::rsub)
#define QM_ELEMENT_OPS(X, E)                                                              \
  X(E, ::qm::ElementOp::add) X(E, ::qm::ElementOp::sub) X(E, ::qm::ElementOp::radd)       \
  X(E, ::qm::ElementOp::rsub)

#define QM_SCALAR_KERNEL_EXTERN(E, op)                                                    \
  extern template void qm::walk_scalar<E, op>(::qm::Tensor<E>&, const ::qm::scalar_t<E>&); \
  extern template ::qm::Tensor<E> qm::scalar_op_copy<E, op>(const ::qm::Tensor<E>&,       \
                                                            const ::qm::scalar_t<E>&);
#define QM_ELEMENT_KERNEL_EXTERN(E, op)                                                   \
  extern template void qm::walk_element<E, op>(::qm::Tensor<E>&, const E&);                \
  extern template ::qm::Tensor<E> qm::element_op_copy<E, op>(const ::qm::Tensor<E>&, const E&);
#define QM_UNARY_KERNELS_EXTERN(E)                                                        \
  extern template bool qm::walk_any_nonfinite<E>(const ::qm::Tensor<E>&);                  \
  extern template ::qm::Tensor<E> qm::neg<E>(const ::qm::Tensor<E>&);

#define QM_DECLARE_KERNELS(Key, ...)                          \
  QM_NUMBER_SCALAR_OPS(QM_SCALAR_KERNEL_EXTERN, __VA_ARGS__) \
  QM_UNARY_KERNELS_EXTERN(__VA_ARGS__)
QM_NUMERIC_ELEMENT_TYPES(QM_DECLARE_KERNELS)
QM_PCF_ELEMENT_TYPES(QM_DECLARE_KERNELS)
#undef QM_DECLARE_KERNELS
#define QM_DECLARE_KERNELS(Key, ...)                               \
  QM_POINT_CLOUD_SCALAR_OPS(QM_SCALAR_KERNEL_EXTERN, __VA_ARGS__) \
  extern template ::qm::Tensor<__VA_ARGS__> qm::neg<__VA_ARGS__>(const ::qm::Tensor<__VA_ARGS__>&);
QM_POINT_CLOUD_ELEMENT_TYPES(QM_DECLARE_KERNELS)
#undef QM_DECLARE_KERNELS
#define QM_DECLARE_KERNELS(Key, ...) QM_ELEMENT_OPS(QM_ELEMENT_KERNEL_EXTERN, __VA_ARGS__)
QM_PCF_ELEMENT_TYPES(QM_DECLARE_KERNELS)
QM_POINT_CLOUD_ELEMENT_TYPES(QM_DECLARE_KERNELS)
#undef QM_DECLARE_KERNELS
