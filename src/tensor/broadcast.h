#pragma once
// Views of a tensor in a broadcast shape (zero strides, no element copied),
// for every element type, and the shape rule of the in-place operations.
// The broadcast of two shapes is broadcast_shapes (selectors.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tensor/offset_walk.h"
#include "tensor/selectors.h"
#include "tensor/tensor.h"

namespace qm {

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

// `source` itself when it is strided in shape `target` (its strides are then
// the view's), else a view of it made in `view`: operands that need no
// broadcast cost a walk no copy of their handle.
template <class E>
const Tensor<E>& broadcast_operand(const Tensor<E>& source, const std::vector<std::size_t>& target,
                                   std::optional<Tensor<E>>& view) {
  if (source.view_kind == ViewKind::Strided && source.shape == target) return source;
  return view.emplace(broadcast_view(source, target));
}

}  // namespace qm
