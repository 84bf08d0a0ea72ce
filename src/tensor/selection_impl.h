#pragma once
// Selection, assignment and fill through masks, axes, position lists and
// outer selectors. Included only by the units that instantiate them.
//
// Selections and assignments walk the selection in row-major order and read
// each value just before its write, so values that share storage with the
// target are read as the walk leaves them. Fills with a constant may visit
// only the selected elements, which changes no result.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "tensor/element_family.h"
#include "tensor/element_work.h"
#include "tensor/fresh_tensor.h"
#include "tensor/offset_walk.h"
#include "tensor/selectors.h"
#include "tensor/shape_text.h"
#include "tensor/tensor.h"

namespace qm {

namespace detail {

// The selection shape and the axis maps of a resolved list: the last pair
// naming an axis decides its positions.
struct Selection {
  std::vector<std::size_t> shape;
  std::vector<AxisMap> maps;
};

inline Selection deciding_selection(const ResolvedList& resolved,
                                    const std::vector<std::size_t>& shape) {
  Selection s{shape, std::vector<AxisMap>(shape.size())};
  for (const auto& [axis, positions] : resolved) {
    s.shape[axis] = positions.size();
    s.maps[axis].positions = &positions;
  }
  return s;
}

// result[r] = t[mapped r] over a new tensor of the selection shape.
template <class E>
Tensor<E> gather(const Tensor<E>& t, const Selection& s) {
  Tensor<E> result = fresh_tensor<E>(s.shape);
  E* dst = result.data.get();
  const E* src = t.data.get();
  InterruptPoll poll;
  walk_mapped(s.shape, s.maps, addressing_strides(t).data(), t.offset, result.strides.data(), 0, poll,
              [&](std::int64_t p, std::int64_t q) { copy_counted(dst[q], src[p], poll); });
  return result;
}

// t[mapped r] = values[r] over the selection, values read as the walk goes.
template <class E>
void scatter(Tensor<E>& t, const Selection& s, const Tensor<E>& values) {
  E* dst = t.data.get();
  const E* src = values.data.get();
  InterruptPoll poll;
  walk_mapped(s.shape, s.maps, addressing_strides(t).data(), t.offset,
              addressing_strides(values).data(), values.offset, poll,
              [&](std::int64_t p, std::int64_t q) { copy_counted(dst[p], src[q], poll); });
}

// t[mapped r] = value over the selection.
template <class E>
void fill_selection(Tensor<E>& t, const Selection& s, const E& value) {
  E* dst = t.data.get();
  const std::vector<std::int64_t> none(s.shape.size(), 0);
  InterruptPoll poll;
  fill_copies(value, fill_count(1, s.shape), poll, [&](auto copy) {
    walk_mapped(s.shape, s.maps, addressing_strides(t).data(), t.offset, none.data(), 0, poll,
                [&](std::int64_t p, std::int64_t) { copy(dst[p], value); });
  });
}

// The selection of whole slices at `positions` along one axis.
inline Selection axis_selection(const std::vector<std::size_t>& shape, std::size_t axis,
                                const PositionList& positions) {
  Selection s{shape, std::vector<AxisMap>(shape.size())};
  s.shape[axis] = positions.size();
  s.maps[axis].positions = &positions;
  return s;
}

// The extent of a valid axis (any value for an axis out of range: the
// checks refuse the axis before they look at it).
inline std::size_t extent_or_zero(const std::vector<std::size_t>& shape, std::size_t axis) {
  return axis < shape.size() ? shape[axis] : 0;
}

// Writes values into the slices at `positions` along one axis, after the
// check that values have the selection's shape.
template <class E>
void assign_slices(Tensor<E>& t, std::size_t axis, const PositionList& positions,
                   const Tensor<E>& values, const char* name) {
  const Selection s = axis_selection(t.shape, axis, positions);
  if (values.shape != s.shape)
    throw std::invalid_argument(std::string(name) + ": values shape does not match expected shape");
  scatter(t, s, values);
}

// scatter after the check that values have the selection's shape.
template <class E>
void checked_scatter(Tensor<E>& t, const Selection& s, const Tensor<E>& values, const char* name) {
  if (values.shape != s.shape)
    throw std::invalid_argument(std::string(name) + ": values shape " +
                                shape_to_string(values.shape) + " does not match expected shape " +
                                shape_to_string(s.shape));
  scatter(t, s, values);
}

}  // namespace detail

template <class E>
Tensor<E> Tensor<E>::masked_select(const Tensor<bool>& mask) const {
  if (mask.shape != shape)
    throw std::invalid_argument("masked_select: mask shape does not match tensor shape");
  const bool* m = mask.data.get();
  const auto& mask_strides = detail::addressing_strides(mask);
  std::size_t k = 0;
  detail::walk_offsets<1>(shape, {mask_strides.data()}, {mask.offset},
                          [&](std::int64_t q) { k += detail::truth(m[q]); });
  Tensor<E> result = detail::fresh_tensor<E>({k});
  E* dst = result.data.get();
  const E* src = data.get();
  if (k == 0) return result;
  InterruptPoll poll;
  detail::walk_offsets<2>(shape, {detail::addressing_strides(*this).data(), mask_strides.data()},
                          {offset, mask.offset}, poll, [&](std::int64_t p, std::int64_t q) {
                            if (!detail::truth(m[q])) return;
                            copy_counted(*dst++, src[p], poll);
                          });
  return result;
}

template <class E>
void Tensor<E>::masked_assign(const Tensor<bool>& mask, const Tensor& values) {
  if (mask.shape != shape)
    throw std::invalid_argument("masked_assign: mask shape does not match tensor shape");
  // Values are read at position c along their one axis: more axes would be
  // read only in part.
  if (values.shape.size() >= 2)
    throw std::invalid_argument("masked_assign: values must be one-dimensional (values have shape " +
                                shape_to_string(values.shape) + ")");
  const std::size_t n = values.shape.empty() ? 0 : values.shape[0];
  const std::int64_t v_step = values.shape.empty() ? 0 : detail::addressing_strides(values)[0];
  const bool* m = mask.data.get();
  E* dst = data.get();
  const E* src = values.data.get();
  std::size_t c = 0;
  InterruptPoll poll;
  detail::walk_offsets<2>(shape,
                          {detail::addressing_strides(*this).data(),
                           detail::addressing_strides(mask).data()},
                          {offset, mask.offset}, poll, [&](std::int64_t p, std::int64_t q) {
                            if (!detail::truth(m[q])) return;
                            if (c >= n)
                              throw std::invalid_argument(
                                  "masked_assign: more true values in mask than elements in values");
                            copy_counted(dst[p], src[values.offset + static_cast<std::int64_t>(c) * v_step], poll);
                            ++c;
                          });
  if (n != c)
    throw std::invalid_argument("masked_assign: values length (" + std::to_string(n) +
                                ") does not match number of true values in mask (" +
                                std::to_string(c) + ")");
}

template <class E>
Tensor<E> Tensor<E>::axis_select(std::size_t axis, const Tensor<bool>& mask) const {
  detail::validate_axis_mask(axis, shape.size(), mask, detail::extent_or_zero(shape, axis));
  const PositionList positions = detail::mask_true_indices(mask);
  return detail::gather(*this, detail::axis_selection(shape, axis, positions));
}

template <class E>
void Tensor<E>::axis_assign(std::size_t axis, const Tensor<bool>& mask, const Tensor& values) {
  detail::validate_axis_mask(axis, shape.size(), mask, detail::extent_or_zero(shape, axis));
  detail::assign_slices(*this, axis, detail::mask_true_indices(mask), values, "axis_assign");
}

template <class E>
Tensor<E> Tensor<E>::index_select(std::size_t axis, const Tensor<long>& indices) const {
  detail::validate_axis_index(axis, shape.size(), indices, detail::extent_or_zero(shape, axis));
  const PositionList positions = detail::index_positions(indices);
  return detail::gather(*this, detail::axis_selection(shape, axis, positions));
}

// The positions are read once, before the first write: an index tensor that
// shares storage with an Int64 target cannot be changed under the walk.
template <class E>
void Tensor<E>::index_assign(std::size_t axis, const Tensor<long>& indices, const Tensor& values) {
  detail::validate_axis_index(axis, shape.size(), indices, detail::extent_or_zero(shape, axis));
  detail::assign_slices(*this, axis, detail::index_positions(indices), values, "index_assign");
}

template <class E>
void Tensor<E>::index_fill(std::size_t axis, const Tensor<long>& indices, const E& value) {
  detail::validate_axis_index(axis, shape.size(), indices, detail::extent_or_zero(shape, axis));
  const PositionList positions = detail::index_positions(indices);
  // Each listed position writes its slab only.
  std::vector<std::size_t> slab = shape;
  slab[axis] = 1;
  const auto& strides_ = detail::addressing_strides(*this);
  E* dst = data.get();
  const E v = value;  // the value may live in this tensor's storage
  InterruptPoll poll;
  fill_copies(v, fill_count(positions.size(), slab), poll, [&](auto copy) {
    for (std::size_t p : positions)
      detail::walk_offsets<1>(slab, {strides_.data()},
                              {offset + static_cast<std::int64_t>(p) * strides_[axis]}, poll,
                              [&](std::int64_t q) { copy(dst[q], v); });
  });
}

template <class E>
Tensor<E> Tensor<E>::multi_axis_select(const AxisMaskList& pairs) const {
  const ResolvedList resolved = detail::resolve_axis_masks(pairs, shape);
  return detail::gather(*this, detail::deciding_selection(resolved, shape));
}

template <class E>
void Tensor<E>::multi_axis_assign(const AxisMaskList& pairs, const Tensor& values) {
  const ResolvedList resolved = detail::resolve_axis_masks(pairs, shape);
  detail::checked_scatter(*this, detail::deciding_selection(resolved, shape), values,
                          "multi_axis_assign");
}

// An axis named twice needs every one of its masks. A Bool mask that shares
// the target's storage is read at every visit, after the writes of the
// earlier visits.
template <class E>
void Tensor<E>::multi_axis_fill(const AxisMaskList& pairs, const E& value) {
  const std::size_t nd = shape.size();
  for (const auto& [axis, mask] : pairs)
    detail::validate_axis_mask(axis, nd, mask, detail::extent_or_zero(shape, axis));
  E* dst = data.get();
  const E v = value;
  bool shares_storage = false;
  if constexpr (std::is_same_v<E, bool>)
    for (const auto& pair : pairs) shares_storage = shares_storage || pair.second.data == data;
  if (!shares_storage) {
    // Masks that no write can change: visit only the selected elements, each
    // axis at the positions true in every mask naming it.
    std::vector<std::vector<char>> keep(nd);
    InterruptPoll poll;
    for (const auto& [axis, mask] : pairs) {
      if (keep[axis].empty()) keep[axis].assign(shape[axis], 1);
      for (std::size_t i = 0; i < shape[axis]; ++i, poll.count(1))
        keep[axis][i] &= detail::truth(mask.at(i));
    }
    std::vector<PositionList> chosen(nd);
    detail::Selection s{shape, std::vector<detail::AxisMap>(nd)};
    for (std::size_t a = 0; a < nd; ++a) {
      if (keep[a].empty()) continue;
      for (std::size_t i = 0; i < shape[a]; ++i, poll.count(1))
        if (keep[a][i]) chosen[a].push_back(i);
      s.shape[a] = chosen[a].size();
      s.maps[a].positions = &chosen[a];
    }
    detail::fill_selection(*this, s, v);
    return;
  }
  std::vector<std::vector<std::int64_t>> strides_n{detail::addressing_strides(*this)};
  std::vector<std::int64_t> base{offset};
  std::vector<const bool*> masks;
  for (const auto& [axis, mask] : pairs) {
    std::vector<std::int64_t> s(nd, 0);
    s[axis] = detail::addressing_strides(mask)[0];
    strides_n.push_back(std::move(s));
    base.push_back(mask.offset);
    masks.push_back(mask.data.get());
  }
  InterruptPoll poll;
  detail::walk_offsets_n(shape, strides_n, std::move(base), poll, [&](const std::int64_t* p) {
    for (std::size_t k = 0; k < masks.size(); ++k)
      if (!detail::truth(masks[k][p[k + 1]])) return;
    copy_counted(dst[p[0]], v, poll);
  });
}

template <class E>
Tensor<E> Tensor<E>::outer_select(const OuterSelectorList& pairs) const {
  const ResolvedList resolved = detail::resolve_outer_selectors(pairs, shape);
  return detail::gather(*this, detail::deciding_selection(resolved, shape));
}

template <class E>
void Tensor<E>::outer_assign(const OuterSelectorList& pairs, const Tensor& values) {
  const ResolvedList resolved = detail::resolve_outer_selectors(pairs, shape);
  detail::checked_scatter(*this, detail::deciding_selection(resolved, shape), values,
                          "outer_assign");
}

// The selectors are resolved before the first write; a repeated position
// writes the same value again.
template <class E>
void Tensor<E>::outer_fill(const OuterSelectorList& pairs, const E& value) {
  const ResolvedList resolved = detail::resolve_outer_selectors(pairs, shape);
  const E v = value;
  detail::fill_selection(*this, detail::deciding_selection(resolved, shape), v);
}

}  // namespace qm

#define QM_INSTANTIATE_SELECTION(...)                                                          \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::masked_select(                    \
      const ::qm::Tensor<bool>&) const;                                                         \
  template void qm::Tensor<__VA_ARGS__>::masked_assign(const ::qm::Tensor<bool>&,               \
                                                       const ::qm::Tensor<__VA_ARGS__>&);       \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::axis_select(                      \
      std::size_t, const ::qm::Tensor<bool>&) const;                                            \
  template void qm::Tensor<__VA_ARGS__>::axis_assign(std::size_t, const ::qm::Tensor<bool>&,    \
                                                     const ::qm::Tensor<__VA_ARGS__>&);         \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::index_select(                     \
      std::size_t, const ::qm::Tensor<long>&) const;                                            \
  template void qm::Tensor<__VA_ARGS__>::index_assign(std::size_t, const ::qm::Tensor<long>&,   \
                                                      const ::qm::Tensor<__VA_ARGS__>&);        \
  template void qm::Tensor<__VA_ARGS__>::index_fill(std::size_t, const ::qm::Tensor<long>&,     \
                                                    const __VA_ARGS__&);                        \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::multi_axis_select(                \
      const ::qm::AxisMaskList&) const;                                                         \
  template void qm::Tensor<__VA_ARGS__>::multi_axis_assign(const ::qm::AxisMaskList&,           \
                                                           const ::qm::Tensor<__VA_ARGS__>&);   \
  template void qm::Tensor<__VA_ARGS__>::multi_axis_fill(const ::qm::AxisMaskList&,             \
                                                         const __VA_ARGS__&);                   \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::outer_select(                     \
      const ::qm::OuterSelectorList&) const;                                                    \
  template void qm::Tensor<__VA_ARGS__>::outer_assign(const ::qm::OuterSelectorList&,           \
                                                      const ::qm::Tensor<__VA_ARGS__>&);        \
  template void qm::Tensor<__VA_ARGS__>::outer_fill(const ::qm::OuterSelectorList&,             \
                                                    const __VA_ARGS__&);
