/*
 * Turns masks and index tensors into plain positions along one axis, and merges two shapes by
 * broadcasting. The two resolve functions check and convert each pair in one pass, so a bad pair
 * throws and no partial list is returned. For a single index tensor the work is split:
 * validate_axis_index checks and index_positions converts unchecked, so the check has to run
 * first. A wrong axis or shape raises std::invalid_argument, a wrong position std::out_of_range.
 */
#include "tensor/selectors.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "module/interrupt_poll.h"
#include "tensor/element_family.h"
#include "tensor/shape_text.h"

namespace qm {

// Shapes are aligned at their last axis, and an axis only one of them has is taken over as it is.
// For (3, 1) and (4), n is 2: axis 0 exists only in a and gives 3, axis 1 pairs 1 with 4 and gives
// 4, so the result is (3, 4). An extent of 0 against 1 gives 0, but against 3 it throws.
std::vector<std::size_t> broadcast_shapes(const std::vector<std::size_t>& a,
                                          const std::vector<std::size_t>& b) {
  const std::size_t n = std::max(a.size(), b.size());
  std::vector<std::size_t> result(n);
  for (std::size_t i = 0; i < n; ++i) {
    const bool has_a = i >= n - a.size();
    const bool has_b = i >= n - b.size();
    const std::size_t ea = has_a ? a[i - (n - a.size())] : 0;
    const std::size_t eb = has_b ? b[i - (n - b.size())] : 0;
    if (!has_a) result[i] = eb;
    else if (!has_b || ea == eb) result[i] = ea;
    else if (ea == 1) result[i] = eb;
    else if (eb == 1) result[i] = ea;
    else
      throw std::invalid_argument("Shapes are not broadcast-compatible: " + shape_to_string(a) +
                                  " and " + shape_to_string(b));
  }
  return result;
}

namespace detail {

void throw_axis_out_of_range(std::size_t axis, std::size_t ndim) {
  throw std::invalid_argument("axis " + std::to_string(axis) + " out of range for tensor with " +
                              std::to_string(ndim) + " dimensions");
}

void validate_axis_mask(std::size_t axis, std::size_t ndim, const Tensor<bool>& mask,
                        std::size_t axis_size) {
  if (axis >= ndim) throw_axis_out_of_range(axis, ndim);
  // The rank test comes first because a 0-D mask has no shape[0] to read.
  if (mask.shape.size() != 1 || mask.shape[0] != axis_size)
    throw std::invalid_argument("mask must be 1D with length matching dimension " +
                                std::to_string(axis));
}

namespace {

[[noreturn]] void throw_index_out_of_bounds(long v, std::size_t size) {
  throw std::out_of_range("index " + std::to_string(v) + " is out of bounds for axis with size " +
                          std::to_string(size));
}

}  // namespace

void validate_axis_index(std::size_t axis, std::size_t ndim, const Tensor<long>& indices,
                         std::size_t axis_size) {
  if (axis >= ndim) throw_axis_out_of_range(axis, ndim);
  if (indices.shape.size() != 1) throw std::invalid_argument("indices must be 1D");
  InterruptPoll poll;
  for (std::size_t k = 0; k < indices.shape[0]; ++k, poll.count(1)) {
    const long v = indices.at(k);
    // The cast folds both bounds into one comparison: -1 becomes the largest std::size_t and fails
    // like any position past the end.
    if (static_cast<std::size_t>(v) >= axis_size) throw_index_out_of_bounds(v, axis_size);
  }
}

// Expects indices that validate_axis_index has accepted: the cast here would turn a negative entry
// into a huge position. Order and duplicates are kept.
PositionList index_positions(const Tensor<long>& indices) {
  PositionList positions;
  positions.reserve(indices.shape[0]);
  InterruptPoll poll;
  for (std::size_t k = 0; k < indices.shape[0]; ++k, poll.count(1))
    positions.push_back(static_cast<std::size_t>(indices.at(k)));
  return positions;
}

PositionList mask_true_indices(const Tensor<bool>& mask) {
  PositionList positions;
  InterruptPoll poll;
  for (std::size_t i = 0; i < mask.shape[0]; ++i, poll.count(1))
    if (truth(mask.at(i))) positions.push_back(i);
  return positions;
}

ResolvedList resolve_axis_masks(const AxisMaskList& pairs, const std::vector<std::size_t>& shape) {
  ResolvedList result;
  result.reserve(pairs.size());
  for (const auto& [axis, mask] : pairs) {
    // The extent argument is evaluated before the call can reject the axis, so the conditional
    // keeps shape[axis] from being read out of range. The 0 is never compared with the mask, as
    // the axis check throws first.
    validate_axis_mask(axis, shape.size(), mask, axis < shape.size() ? shape[axis] : 0);
    result.emplace_back(axis, mask_true_indices(mask));
  }
  return result;
}

// Unlike validate_axis_index, this accepts negative positions and stores them already shifted into
// range. Each axis is checked before shape[axis] is read.
ResolvedList resolve_outer_selectors(const OuterSelectorList& pairs,
                                     const std::vector<std::size_t>& shape) {
  ResolvedList result;
  result.reserve(pairs.size());
  for (const auto& [axis, selector] : pairs) {
    if (axis >= shape.size())
      throw std::invalid_argument("outer indexing: axis " + std::to_string(axis) +
                                  " out of range for tensor with " + std::to_string(shape.size()) +
                                  " dimensions");
    if (const auto* mask = std::get_if<Tensor<bool>>(&selector)) {
      if (mask->shape.size() != 1)
        throw std::invalid_argument("outer indexing: selector must be 1D");
      if (mask->shape[0] != shape[axis])
        throw std::invalid_argument("outer indexing: bool mask length must match axis size");
      result.emplace_back(axis, mask_true_indices(*mask));
      continue;
    }
    const auto& indices = std::get<Tensor<long>>(selector);
    if (indices.shape.size() != 1)
      throw std::invalid_argument("outer indexing: selector must be 1D");
    const std::size_t s = shape[axis];
    PositionList positions;
    positions.reserve(indices.shape[0]);
    InterruptPoll poll;
    for (std::size_t k = 0; k < indices.shape[0]; ++k, poll.count(1)) {
      const long v = indices.at(k);
      // Unsigned arithmetic: v + s cannot overflow, and an extent of 2^63 or
      // more still compares correctly.
      const std::uint64_t w = v < 0 ? static_cast<std::uint64_t>(v) + s : static_cast<std::uint64_t>(v);
      // A negative v is tested by its distance from the end, as -(v + 1), since negating the
      // smallest long directly would overflow. With s = 5, v = -2 gives 1 and passes with w = 3,
      // while v = -6 gives 5 and throws.
      if ((v < 0 && static_cast<std::uint64_t>(-(v + 1)) >= s) || (v >= 0 && w >= s))
        throw std::out_of_range("index " + std::to_string(v) +
                                " is out of bounds for axis with size " +
                                std::to_string(static_cast<std::int64_t>(s)));
      positions.push_back(w);
    }
    result.emplace_back(axis, std::move(positions));
  }
  return result;
}

}  // namespace detail
}  // namespace qm
