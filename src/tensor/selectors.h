#pragma once
// Shape and selector helpers shared by every element type: broadcasting of
// two shapes, and the checks and position lists of masks and index tensors.
// They read shapes, masks and index tensors only, never the indexed tensor.

#include <cstddef>
#include <utility>
#include <vector>

#include "tensor/tensor.h"

namespace qm {

// The numpy broadcast of two shapes; std::invalid_argument
// "Shapes are not broadcast-compatible: (a) and (b)" when they do not meet.
std::vector<std::size_t> broadcast_shapes(const std::vector<std::size_t>& a,
                                          const std::vector<std::size_t>& b);

// Positions along one axis of the indexed tensor.
using PositionList = std::vector<std::size_t>;
// One (axis, positions) pair per input pair, in input order, axes as passed.
using ResolvedList = std::vector<std::pair<std::size_t, PositionList>>;

namespace detail {

// Refuses an axis at or beyond ndim, then a mask that is not 1-D of length
// axis_size (read only for a valid axis).
void validate_axis_mask(std::size_t axis, std::size_t ndim, const Tensor<bool>& mask,
                        std::size_t axis_size);
// Refuses an axis at or beyond ndim, an index tensor that is not 1-D, and
// (std::out_of_range) the first position not below axis_size, negative ones
// included.
void validate_axis_index(std::size_t axis, std::size_t ndim, const Tensor<long>& indices,
                         std::size_t axis_size);
// The increasing positions of the true entries of a 1-D mask.
PositionList mask_true_indices(const Tensor<bool>& mask);
// Each pair checked as validate_axis_mask does, then its true positions.
ResolvedList resolve_axis_masks(const AxisMaskList& pairs, const std::vector<std::size_t>& shape);
// Each pair checked and resolved; negative positions count once from the end.
ResolvedList resolve_outer_selectors(const OuterSelectorList& pairs,
                                     const std::vector<std::size_t>& shape);
// The positions of a 1-D index tensor, read once in order.
PositionList index_positions(const Tensor<long>& indices);

// The text of an axis out of range, shared by the one-axis operations.
[[noreturn]] void throw_axis_out_of_range(std::size_t axis, std::size_t ndim);

}  // namespace detail
}  // namespace qm
