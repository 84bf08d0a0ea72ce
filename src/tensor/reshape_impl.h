/*
 * Both methods start from contiguous elements and then overwrite only shape, strides and view
 * kind, leaving values and order alone. reshape first resolves the requested extents and checks
 * them against the element count, so a refused request throws before any copy is made.
 */
#pragma once
// Flat view and reshape: views of a contiguous tensor, else of its copy.
// Included only by the units that instantiate them.

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "tensor/shape_text.h"
#include "tensor/tensor.h"

namespace qm {

template <class E>
Tensor<E> Tensor<E>::flatten() const {
  // The offset is kept, so a contiguous view that begins inside its storage still flattens from
  // its own first element.
  Tensor<E> result = contiguous ? *this : copy();
  const std::size_t count = element_count();
  result.view_kind = ViewKind::Flat;
  result.shape = {count};
  result.strides = {1};
  return result;
}

template <class E>
Tensor<E> Tensor<E>::reshape(const std::vector<std::int64_t>& requested) const {
  const std::size_t total = element_count();
  std::vector<std::size_t> resolved(requested.size());
  // Product of the entries other than -1. Starting at 1 lets {-1} resolve to the whole element
  // count.
  std::size_t known = 1;
  bool infer = false;
  bool zero = false;
  bool overflow = false;
  std::size_t infer_at = 0;
  for (std::size_t k = 0; k < requested.size(); ++k) {
    const std::int64_t entry = requested[k];
    if (entry == -1) {
      if (infer) throw std::invalid_argument("Only one dimension can be inferred (-1)");
      infer = true;
      infer_at = k;
    } else if (entry < 0) {
      throw std::invalid_argument("Invalid dimension size: " + std::to_string(entry));
    } else {
      resolved[k] = static_cast<std::size_t>(entry);
      // A product that does not fit could wrap onto the element count; a
      // zero entry makes it 0 whatever the others are.
      if (resolved[k] == 0) zero = true;
      else if (__builtin_mul_overflow(known, resolved[k], &known)) overflow = true;
    }
  }
  // Decided after the loop, because a zero may follow the entries that overflowed.
  if (zero) known = 0;
  else if (overflow) throw std::bad_alloc();
  if (infer) {
    // The zero test must come first, as it guards the remainder. With 12 elements, {3, -1} infers
    // 4, while {5, -1} throws because 12 % 5 is 2.
    if (known == 0 || total % known != 0)
      throw std::invalid_argument("Cannot infer dimension: total size " + std::to_string(total) +
                                  " is not divisible by " + std::to_string(known));
    resolved[infer_at] = total / known;
  }
  if (detail::checked_element_count(resolved) != total)
    throw std::invalid_argument("Cannot reshape tensor of size " + std::to_string(total) +
                                " into shape " + shape_to_string(resolved));
  Tensor<E> result = contiguous ? *this : copy();
  result.shape = std::move(resolved);
  // Taken from result.shape, since resolved has just been moved from.
  result.strides = detail::row_major_strides(result.shape);
  // A flat source would otherwise pass on its kind, and flat addressing ignores the strides just
  // set.
  result.view_kind = ViewKind::Strided;
  result.contiguous = true;
  return result;
}

}  // namespace qm

#define QM_INSTANTIATE_RESHAPE(...)                                                    \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::flatten() const;         \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::reshape(                 \
      const std::vector<std::int64_t>&) const;
