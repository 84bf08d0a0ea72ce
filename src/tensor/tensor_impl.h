/*
 * Builds tensors and copies their elements into fresh storage or a vector, in row-major order
 * whatever the view's layout. The constructor checks the size before allocating and derives the
 * strides from the shape. Copying takes a bytewise path for contiguous, trivially copyable
 * elements and otherwise walks the view's storage positions.
 */
#pragma once
// Definitions of the out-of-line members of qm::Tensor<E>. Included only by
// the translation units that instantiate them explicitly.

#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "module/interrupt_poll.h"
#include "module/release_on_pool.h"
#include "tensor/element_work.h"
#include "tensor/fresh_tensor.h"
#include "tensor/offset_walk.h"
#include "tensor/tensor.h"
#include "tensor/walk.h"

namespace qm {

template <class E>
Tensor<E>::Tensor() : Tensor(std::vector<std::size_t>{}, E()) {}

template <class E>
Tensor<E>::Tensor(const std::vector<std::size_t>& shape_, const E& fill) : shape(shape_) {
  const std::size_t count = detail::checked_element_count(shape);
  // The count may fit while its bytes do not: with 8-byte elements the limit is 2^60 - 1. The
  // exception derives from std::bad_alloc, so one handler catches both overflows.
  if (count > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(E))
    throw std::bad_array_new_length();
  data = detail::filled_storage<E>(count, fill);
  strides = detail::row_major_strides(shape);
}

template <class E>
std::vector<E> Tensor<E>::to_vector() const {
  std::vector<E> out;
  // Declared after out, so it is destroyed first, while out still exists.
  const ReleasedOnPoolIfUnwinding unwinding(out);
  out.reserve(element_count());
  walk(*this, [&](const std::vector<std::size_t>& index) {
    out.push_back(counted_copy(data[view_element_offset(index)]));
  });
  return out;
}

template <class E>
Tensor<E> Tensor<E>::copy() const {
  Tensor<E> result = detail::fresh_tensor<E>(shape);
  const std::size_t count = result.element_count();
  // Leaves before any pointer arithmetic, as an empty view's offset may lie outside its storage.
  if (count == 0) return result;
  E* dst = result.data.get();  // row-major from position 0
  const E* src = data.get();
  if constexpr (std::is_trivially_copyable_v<E>) {
    if (contiguous) {  // the elements are storage positions offset .. offset + count - 1
      InterruptPoll poll;
      // With offset 5, the piece [0, 4) copies positions 5 to 8 into 0 to 3.
      poll.for_each_piece(count, [&](std::size_t lo, std::size_t hi) {
        std::memcpy(static_cast<void*>(dst + lo), src + offset + lo, (hi - lo) * sizeof(E));
      });
      return result;
    }
  }
  InterruptPoll poll;
  // dst only steps forward, so the visits must come in row-major order: shape {3, 2} with strides
  // {1, 3} reads positions 0, 3, 1, 4, 2, 5 into 0 to 5.
  detail::walk_offsets<1>(shape, {detail::addressing_strides(*this).data()}, {offset}, poll,
                          [&](std::int64_t p) { copy_counted(*dst++, src[p], poll); });
  return result;
}

}  // namespace qm

// Explicit instantiation of the out-of-line members for one element type.
#define QM_INSTANTIATE_TENSOR_MEMBERS(...)                                                   \
  template ::qm::Tensor<__VA_ARGS__>::Tensor();                                              \
  template ::qm::Tensor<__VA_ARGS__>::Tensor(const std::vector<std::size_t>&,                \
                                             const __VA_ARGS__&);                            \
  template std::vector<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::to_vector() const;              \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::copy() const;
