/*
 * Both joins end in one copying loop. stack gives each input an extra axis and hands the results
 * to concatenate, which checks the shapes, sums the extents along the joined axis, allocates once
 * and copies the inputs in list order. A running start position moves along that axis, so the
 * inputs fill adjacent slabs of the result.
 */
#pragma once
// Definitions of concatenate and stack. Included only by the units that
// instantiate them.

#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "module/interrupt_poll.h"
#include "tensor/element_work.h"
#include "tensor/fresh_tensor.h"
#include "tensor/join.h"
#include "tensor/offset_walk.h"

namespace qm {

template <class E>
Tensor<E> concatenate(const std::vector<Tensor<E>>& tensors, std::size_t axis) {
  if (tensors.empty()) throw std::invalid_argument("concatenate: need at least one tensor");
  const std::vector<std::size_t>& first = tensors.front().shape;
  const std::size_t ndim = first.size();
  if (axis >= ndim)
    throw std::invalid_argument("concatenate: axis " + std::to_string(axis) + " out of range for " +
                                std::to_string(ndim) + "-D tensor");
  // Only the joined extent grows from here: shapes (2, 3) and (4, 3) on axis 0 give (6, 3).
  std::vector<std::size_t> shape = first;
  for (std::size_t k = 1; k < tensors.size(); ++k) {
    const std::vector<std::size_t>& s = tensors[k].shape;
    if (s.size() != ndim)
      throw std::invalid_argument("concatenate: all tensors must have the same number of dimensions");
    for (std::size_t d = 0; d < ndim; ++d)
      if (d != axis && s[d] != first[d])
        throw std::invalid_argument("concatenate: shape mismatch on dimension " + std::to_string(d));
    // A sum that does not fit could wrap onto a small extent.
    if (__builtin_add_overflow(shape[axis], s[axis], &shape[axis])) throw std::bad_alloc();
  }
  Tensor<E> result = detail::fresh_tensor<E>(shape);
  if (result.element_count() == 0) return result;
  E* dst = result.data.get();
  std::int64_t start = 0;  // storage position of the input's first element in the result
  // For a (6, 3) result joined on axis 0 the step is 3, so an input of 2 rows moves start from 0
  // to 6.
  const std::int64_t axis_step = result.strides[axis];
  InterruptPoll poll;
  for (const Tensor<E>& t : tensors) {
    const E* src = t.data.get();
    const std::size_t count = t.element_count();
    if constexpr (std::is_trivially_copyable_v<E>) {
      // One block per input when the input is contiguous and tiles the result
      // in blocks: joining along the first axis of non-empty trailing axes.
      if (t.contiguous && axis == 0 && count != 0 && t.data != result.data) {
        // Copying in pieces lets the poll run between them; lo offsets source and target alike
        // because both runs are consecutive.
        poll.for_each_piece(count, [&](std::size_t lo, std::size_t hi) {
          std::memcpy(static_cast<void*>(dst + start + static_cast<std::int64_t>(lo)),
                      src + t.offset + static_cast<std::int64_t>(lo), (hi - lo) * sizeof(E));
        });
        start += static_cast<std::int64_t>(t.shape[axis]) * axis_step;
        continue;
      }
    }
    // Walking the input's shape with the result's strides skips the room of the other inputs.
    // Joining (2, 2) and (2, 3) on axis 1 gives a row stride of 5, so the second input starts at 2
    // and fills 2, 3, 4, then 7, 8, 9.
    detail::walk_offsets<2>(t.shape, {detail::addressing_strides(t).data(), result.strides.data()},
                            {t.offset, start}, poll,
                            [&](std::int64_t p, std::int64_t q) { copy_counted(dst[q], src[p], poll); });
    start += static_cast<std::int64_t>(t.shape[axis]) * axis_step;
  }
  return result;
}

template <class E>
Tensor<E> stack(const std::vector<Tensor<E>>& tensors, std::int64_t axis) {
  if (tensors.empty()) throw std::invalid_argument("stack: need at least one tensor");
  const std::vector<std::size_t>& first = tensors.front().shape;
  const auto ndim = static_cast<std::int64_t>(first.size());
  // The result has ndim + 1 axes, so -1 becomes ndim, a new last axis, and -(ndim + 1) becomes 0.
  if (axis < 0) axis += ndim + 1;
  if (axis < 0 || axis > ndim) throw std::invalid_argument("stack: axis out of range");
  // Checked before any expansion, so a mismatch is reported under stack's name rather than
  // concatenate's.
  for (std::size_t k = 1; k < tensors.size(); ++k)
    if (tensors[k].shape != first)
      throw std::invalid_argument("stack: all tensors must have the same shape");
  std::vector<Tensor<E>> expanded;
  expanded.reserve(tensors.size());
  for (const Tensor<E>& t : tensors) expanded.push_back(t.expand_dims(axis));
  return concatenate(expanded, static_cast<std::size_t>(axis));
}

}  // namespace qm

// Variadic, so that an element type whose name contains commas arrives whole.
#define QM_INSTANTIATE_JOIN(...)                                                           \
  template ::qm::Tensor<__VA_ARGS__> qm::concatenate<__VA_ARGS__>(                          \
      const std::vector<::qm::Tensor<__VA_ARGS__>>&, std::size_t);                          \
  template ::qm::Tensor<__VA_ARGS__> qm::stack<__VA_ARGS__>(                                \
      const std::vector<::qm::Tensor<__VA_ARGS__>>&, std::int64_t);
