#pragma once
// Cutting one tensor along one axis into views that share its storage.

#include <cstddef>
#include <vector>

#include "tensor/tensor.h"

namespace qm {

// Cuts at the given positions, in the order given (positions beyond the
// extent count as the extent).
template <class E>
std::vector<Tensor<E>> split_indices(const Tensor<E>& tensor, const std::vector<std::size_t>& indices,
                                     std::size_t axis);
// n_sections pieces of equal extent; refuses an uneven division.
template <class E>
std::vector<Tensor<E>> split_sections(const Tensor<E>& tensor, std::size_t n_sections,
                                      std::size_t axis);
// n_sections pieces whose extents differ by at most one, the leading ones longer.
template <class E>
std::vector<Tensor<E>> array_split(const Tensor<E>& tensor, std::size_t n_sections,
                                   std::size_t axis);

}  // namespace qm
