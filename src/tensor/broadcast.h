#pragma once
// numpy-style broadcasting of shapes, and views of a tensor in a broadcast
// shape (zero strides, no element copied).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tensor/offset_walk.h"
#include "tensor/tensor.h"

namespace qm {

// The broadcast of two shapes aligned at their last axis: the larger rank; at
// each position equal extents, or one of them 1 (1 against 0 gives 0).
// Throws std::invalid_argument "Shapes are not broadcast-compatible: (a) and (b)".
std::vector<std::size_t> broadcast_shapes(const std::vector<std::size_t>& a,
                                          const std::vector<std::size_t>& b);

// The strides of a view of (shape, strides) in `target`: the source's stride
// where the extents agree, 0 where the source has extent 1 or no axis.
// Throws std::invalid_argument when the source does not broadcast to target.
std::vector<std::int64_t> broadcast_strides(const std::vector<std::size_t>& shape,
                                            const std::vector<std::int64_t>& strides,
                                            const std::vector<std::size_t>& target);

// Throws std::invalid_argument "Cannot broadcast in-place: output shape (s)
// differs from LHS shape (l)" unless broadcast equals lhs.
void check_inplace_shape(const std::vector<std::size_t>& broadcast,
                         const std::vector<std::size_t>& lhs);

// A strided view of `source` with shape `target`, sharing its storage.
template <class E>
Tensor<E> broadcast_view(const Tensor<E>& source, const std::vector<std::size_t>& target) {
  Tensor<E> view = source;  // a handle copy: shares the storage, copies no element
  view.strides = broadcast_strides(source.shape, detail::addressing_strides(source), target);
  view.shape = target;
  view.view_kind = ViewKind::Strided;
  view.contiguous = false;
  return view;
}

}  // namespace qm
