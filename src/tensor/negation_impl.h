/*
 * The arithmetic methods copy the tensor and then rewrite the copy in place, so the operand keeps
 * its values. array_equal copies nothing: it walks both tensors together, each by its own strides
 * and offset, so differently laid out views compare by position.
 */
#pragma once
// Negation, a number on the left of + and -, and exact equality. Included
// only by the units that instantiate them.

#include <cstdint>

#include "module/interrupt_poll.h"
#include "tensor/element_family.h"
#include "tensor/element_work.h"
#include "tensor/number_arithmetic.h"
#include "tensor/offset_walk.h"
#include "tensor/tensor.h"

namespace qm {

namespace detail {

// A contiguous copy of t whose every element e is replaced by op(e).
template <class E, class Op>
Tensor<E> copy_transformed(const Tensor<E>& t, Op op) {
  // The loop below uses neither offset nor strides, so it depends on copy() returning packed
  // elements that start at position 0.
  Tensor<E> result = t.copy();
  E* p = result.data.get();
  InterruptPoll poll;
  poll.for_each_piece(result.element_count(), [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) p[i] = op(p[i]);
  });
  return result;
}

}  // namespace detail

template <class E>
Tensor<E> Tensor<E>::neg() const {
  return detail::copy_transformed(*this, [](const E& e) { return number_neg(e); });
}

template <class E>
Tensor<E> Tensor<E>::radd(const E& s) const {
  // Only the copy is written, so s may refer to an element of this tensor and still stay constant
  // throughout.
  return detail::copy_transformed(*this, [&s](const E& e) { return number_radd(s, e); });
}

template <class E>
Tensor<E> Tensor<E>::rsub(const E& s) const {
  // Operand order matters here: s = 10 and e = 3 give 7, not -7.
  return detail::copy_transformed(*this, [&s](const E& e) { return number_rsub(s, e); });
}

template <class E>
bool Tensor<E>::array_equal(const Tensor& other) const {
  // Nothing is broadcast: (3) and (1, 3) are unequal.
  if (shape != other.shape) return false;
  // Equal shapes with a zero extent hold no pair to compare. A 0-d tensor passes this loop and has
  // its single pair compared.
  for (std::size_t extent : shape)
    if (extent == 0) return true;
  const E* a = data.get();
  const E* b = other.data.get();
  bool equal = true;
  detail::walk_offsets<2>(shape,
                          {detail::addressing_strides(*this).data(),
                           detail::addressing_strides(other).data()},
                          {offset, other.offset}, [&](std::int64_t p, std::int64_t q) {
                            equal = ElementFamily<E>::equal(a[p], b[q]);
                            count_compared(a[p]);
                            return equal;  // the first unequal pair ends the walk
                          });
  return equal;
}

}  // namespace qm

#define QM_INSTANTIATE_NEGATION(...)                                                    \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::neg() const;              \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::radd(const __VA_ARGS__&) const; \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::rsub(const __VA_ARGS__&) const;
// Separate from the arithmetic macro, so element types without number operators can still be
// compared.
#define QM_INSTANTIATE_ARRAY_EQUAL(...) \
  template bool qm::Tensor<__VA_ARGS__>::array_equal(const ::qm::Tensor<__VA_ARGS__>&) const;
