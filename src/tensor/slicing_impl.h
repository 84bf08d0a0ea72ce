#pragma once
// Slicing (a view from a list of index and range items) and item assignment.
// Included only by the units that instantiate them.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

#include "tensor/element_family.h"
#include "tensor/element_work.h"
#include "tensor/offset_walk.h"
#include "tensor/selectors.h"
#include "tensor/shape_text.h"
#include "tensor/tensor.h"

namespace qm {

namespace detail {

// Where a range item starts, how many positions it selects and its step, for
// an axis of extent n. 128-bit arithmetic: every 64-bit step and extent is
// exact, -2^63 included.
struct RangeSelection {
  __int128 first;
  __int128 length;
  __int128 step;
};

inline RangeSelection select_range(const SliceRange& r, std::size_t extent) {
  const __int128 n = extent;
  const __int128 p = r.step ? *r.step : 1;
  if (p == 0) throw std::invalid_argument("slice step cannot be zero");
  __int128 b, e;
  if (p > 0) {
    b = !r.start ? 0 : *r.start >= 0 ? std::min<__int128>(*r.start, n) : std::max<__int128>(*r.start + n, 0);
    e = !r.stop ? n : *r.stop >= 0 ? std::min<__int128>(*r.stop, n) : std::max<__int128>(*r.stop + n, 0);
  } else {
    b = !r.start ? n - 1
        : *r.start >= 0 ? std::min<__int128>(*r.start, n - 1)
                        : std::max<__int128>(*r.start + n, -1);
    e = !r.stop ? -1
        : *r.stop >= 0 ? std::min<__int128>(*r.stop, n - 1)
                       : std::max<__int128>(*r.stop + n, -1);
  }
  __int128 length = 0;
  if (p > 0 && b < e) length = (e - b - 1) / p + 1;
  if (p < 0 && e < b) length = (b - e - 1) / (-p) + 1;
  return {b, length, p};
}

// Two's-complement sums and products of storage positions: a view without
// elements may carry positions no element has.
inline std::int64_t wrap_mul(__int128 a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
inline std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

}  // namespace detail

template <class E>
Tensor<E> Tensor<E>::slice(IndexList items) const {
  const std::size_t nd = shape.size();
  if (items.size() > nd)
    throw std::out_of_range("too many indices for tensor: tensor is " + std::to_string(nd) +
                            "-dimensional, but " + std::to_string(items.size()) +
                            " were indexed");
  Tensor<E> v = *this;
  if (view_kind == ViewKind::Flat) v.strides = {1};
  v.view_kind = ViewKind::Strided;
  v.contiguous = false;
  std::vector<bool> removed(nd, false);
  for (std::size_t k = 0; k < items.size(); ++k) {
    const std::size_t n = shape[k];
    const std::int64_t s = v.strides[k];
    if (const auto* index = std::get_if<SliceIndex>(&items[k])) {
      const __int128 i = index->index;
      const __int128 j = i < 0 ? i + static_cast<__int128>(n) : i;
      if (j < 0 || j >= static_cast<__int128>(n))
        throw std::out_of_range("index " + std::to_string(index->index) +
                                " is out of bounds for axis " + std::to_string(k) + " with size " +
                                std::to_string(n));
      v.offset = detail::wrap_add(v.offset, detail::wrap_mul(j, s));
      removed[k] = true;
    } else {
      const detail::RangeSelection r = detail::select_range(std::get<SliceRange>(items[k]), n);
      v.shape[k] = static_cast<std::size_t>(r.length);
      v.offset = detail::wrap_add(v.offset, detail::wrap_mul(r.first, s));
      v.strides[k] = detail::wrap_mul(r.step, s);
    }
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < nd; ++k) {
    if (removed[k]) continue;
    v.shape[kept] = v.shape[k];
    v.strides[kept] = v.strides[k];
    ++kept;
  }
  v.shape.resize(kept);
  v.strides.resize(kept);
  return v;
}

template <class E>
Tensor<E> Tensor<E>::get_item(const IndexList& items) const {
  return slice(items);
}

template <class E>
void Tensor<E>::assign(const Tensor& rhs) {
  const std::vector<std::size_t> z = broadcast_shapes(shape, rhs.shape);
  if (z != shape)
    throw std::invalid_argument("Cannot broadcast RHS of shape " + shape_to_string(rhs.shape) +
                                " into target of shape " + shape_to_string(shape) +
                                " (broadcast result would have shape " + shape_to_string(z) + ")");
  Tensor<E> source = rhs.broadcast_to(shape);
  // Reading the whole right-hand side before the first write: a view of the
  // target's own storage would otherwise see the new values. Each written
  // element is a deep copy, so a handle element (a matrix) written here
  // shares its storage with nothing.
  if (rhs.data == data) source = source.copy();
  // Every written slot gets an element of its own: a point cloud stored here
  // shares its numbers neither with the right-hand side nor with another slot.
  E* dst = data.get();
  const E* src = source.data.get();
  InterruptPoll poll;
  detail::walk_offsets<2>(shape, {detail::addressing_strides(*this).data(), source.strides.data()},
                          {offset, source.offset}, poll,
                          [&](std::int64_t p, std::int64_t q) {
                            if constexpr (std::is_same_v<decltype(ElementFamily<E>::deep_copy(src[q])), const E&>) {
                              copy_counted(dst[p], src[q], poll);  // a value (Pcf, barcode): its copy is deep
                            } else {
                              dst[p] = ElementFamily<E>::deep_copy(src[q]);
                              count_compared(dst[p]);
                            }
                          });
}

}  // namespace qm

#define QM_INSTANTIATE_SLICING(...)                                                    \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::slice(::qm::IndexList) const; \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::get_item(                 \
      const ::qm::IndexList&) const;                                                    \
  template void qm::Tensor<__VA_ARGS__>::assign(const ::qm::Tensor<__VA_ARGS__>&);
