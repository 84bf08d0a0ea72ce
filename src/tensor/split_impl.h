/*
 * Reduces each kind of split to a list of cut positions and lets split_indices turn neighbouring
 * cuts into slices. split_sections and array_split check their arguments, compute the inner cuts
 * and delegate, so views are made in one place only. The templates are defined here, and the macro
 * at the end instantiates all three for one element type.
 */
#pragma once
// Definitions of the splits. Included only by the units that instantiate them.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "module/interrupt_poll.h"
#include "module/release_on_pool.h"
#include "tensor/split.h"
#include "tensor/tensor.h"

namespace qm {

namespace detail {

[[noreturn]] inline void throw_split_axis(const char* name, std::size_t axis, std::size_t ndim) {
  throw std::invalid_argument(std::string(name) + ": axis " + std::to_string(axis) +
                              " out of range for " + std::to_string(ndim) + "-D tensor");
}

// The checks of the section splits, axis first; returns the extent to cut.
inline std::size_t checked_section_extent(const char* name, const std::vector<std::size_t>& shape,
                                          std::size_t n_sections, std::size_t axis) {
  // The axis is tested first because shape[axis] is read below. Refusing zero sections protects
  // the callers' division by n_sections and their reserve(n_sections - 1), which would wrap
  // around.
  if (axis >= shape.size()) throw_split_axis(name, axis, shape.size());
  if (n_sections == 0)
    throw std::invalid_argument(std::string(name) + ": number of sections must be > 0");
  return shape[axis];
}

}  // namespace detail

// The cuts are framed by 0 and the extent n, so k indices give k + 1 pieces. With n = 5, indices
// {2, 4} give the ranges 0-2, 2-4 and 4-5. Indices are not sorted: {4, 2} gives 0-4, an empty
// piece for 4-2, then 2-5.
template <class E>
std::vector<Tensor<E>> split_indices(const Tensor<E>& tensor, const std::vector<std::size_t>& indices,
                                     std::size_t axis) {
  const std::size_t d = tensor.shape.size();
  if (axis >= d) detail::throw_split_axis("split", axis, d);
  const std::size_t n = tensor.shape[axis];
  std::vector<std::size_t> cuts;
  cuts.reserve(indices.size() + 2);
  cuts.push_back(0);
  for (std::size_t i : indices) cuts.push_back(std::min(i, n));
  cuts.push_back(n);
  std::vector<Tensor<E>> pieces;
  // Declared after pieces, so it is destroyed first, while the vector still exists, if a later
  // slice or poll throws.
  const ReleasedOnPoolIfUnwinding unwinding(pieces);
  pieces.reserve(indices.size() + 1);
  // A list of many cuts makes as many views, each about as much work as
  // walking kViewWork elements (its shape and strides are allocated).
  constexpr std::size_t kViewWork = 64;
  InterruptPoll poll;
  for (std::size_t j = 0; j + 1 < cuts.size(); ++j, poll.count(kViewWork)) {
    // Built anew for each piece because the list is moved into slice. Every axis starts as a full
    // range and only the split axis is narrowed, so no axis is removed.
    IndexList items(d, slice_all());
    items[axis] = SliceRange{static_cast<std::int64_t>(cuts[j]),
                             static_cast<std::int64_t>(cuts[j + 1]), std::nullopt};
    pieces.push_back(tensor.slice(std::move(items)));
  }
  return pieces;
}

template <class E>
std::vector<Tensor<E>> split_sections(const Tensor<E>& tensor, std::size_t n_sections,
                                      std::size_t axis) {
  const std::size_t n = detail::checked_section_extent("split", tensor.shape, n_sections, axis);
  if (n % n_sections != 0)
    throw std::invalid_argument("split: tensor of size " + std::to_string(n) + " along axis " +
                                std::to_string(axis) + " cannot be evenly split into " +
                                std::to_string(n_sections) + " sections");
  // For n = 6 and 3 sections, s is 2 and the inner cuts are 2 and 4. An extent of 0 passes the
  // division test and gives n_sections empty pieces.
  const std::size_t s = n / n_sections;
  std::vector<std::size_t> cuts;
  cuts.reserve(n_sections - 1);
  InterruptPoll poll;
  for (std::size_t k = 1, c = s; k < n_sections; ++k, c += s, poll.count(1)) cuts.push_back(c);
  return split_indices(tensor, cuts, axis);
}

template <class E>
std::vector<Tensor<E>> array_split(const Tensor<E>& tensor, std::size_t n_sections,
                                   std::size_t axis) {
  const std::size_t n = detail::checked_section_extent("array_split", tensor.shape, n_sections, axis);
  std::vector<std::size_t> cuts;
  cuts.reserve(n_sections - 1);
  const std::size_t q = n / n_sections;
  const std::size_t r = n % n_sections;
  std::size_t c = 0;
  InterruptPoll poll;
  for (std::size_t i = 0; i + 1 < n_sections; ++i, poll.count(1)) {
    // The first r pieces take one extra element each, which uses up the remainder. For n = 7 and 3
    // sections, q = 2 and r = 1 give cuts 3 and 5, so extents 3, 2, 2. With more sections than
    // elements q is 0 and the trailing pieces are empty.
    c += q + (i < r ? 1 : 0);
    cuts.push_back(c);
  }
  return split_indices(tensor, cuts, axis);
}

}  // namespace qm

// Variadic so that an element type with commas in its template arguments can be passed
// unparenthesised.
#define QM_INSTANTIATE_SPLIT(...)                                                            \
  template std::vector<::qm::Tensor<__VA_ARGS__>> qm::split_indices<__VA_ARGS__>(              \
      const ::qm::Tensor<__VA_ARGS__>&, const std::vector<std::size_t>&, std::size_t);         \
  template std::vector<::qm::Tensor<__VA_ARGS__>> qm::split_sections<__VA_ARGS__>(             \
      const ::qm::Tensor<__VA_ARGS__>&, std::size_t, std::size_t);                             \
  template std::vector<::qm::Tensor<__VA_ARGS__>> qm::array_split<__VA_ARGS__>(                \
      const ::qm::Tensor<__VA_ARGS__>&, std::size_t, std::size_t);
