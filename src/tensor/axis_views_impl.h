/*
 * Builds each view on a copy of the tensor handle whose axes are emptied and then filled in again,
 * one size and one stride per result axis, while the offset stays the source's. swapaxes goes
 * through transpose; the others set up their axes themselves. transpose and broadcast_to clear the
 * contiguous flag, and the rest carry it over, since they only drop or add axes of size 1. Bad
 * axes throw std::invalid_argument and leave the source as it was.
 */
#pragma once
// Views that rearrange the axes of a tensor without touching its elements.
// Included only by the units that instantiate them.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tensor/shape_text.h"
#include "tensor/tensor.h"

namespace qm {

namespace detail {

// A strided handle on t's storage with t's offset and flag, ready for new
// axes.
template <class E>
Tensor<E> axis_view(const Tensor<E>& t) {
  Tensor<E> v = t;
  v.view_kind = ViewKind::Strided;
  v.shape.clear();
  v.strides.clear();
  return v;
}

// A flat view is addressed at offset + i: its one axis has stride 1.
template <class E>
std::int64_t axis_stride(const Tensor<E>& t, std::size_t axis) {
  return t.view_kind == ViewKind::Flat ? 1 : t.strides[axis];
}

}  // namespace detail

// Axis i of the result is axis axes[i] of the source; an empty list reverses the order. With shape
// {2, 3, 4}, strides {12, 4, 1} and axes {2, 0, 1}, the view has shape {4, 2, 3} and strides {1,
// 12, 4}.
template <class E>
Tensor<E> Tensor<E>::transpose(const std::vector<std::size_t>& axes) const {
  const std::size_t n = shape.size();
  std::vector<std::size_t> perm = axes;
  if (axes.empty()) {
    perm.resize(n);
    for (std::size_t i = 0; i < n; ++i) perm[i] = n - 1 - i;
  } else {
    if (axes.size() != n)
      throw std::invalid_argument("transpose: axes must have length " + std::to_string(n) +
                                  ", got " + std::to_string(axes.size()));
    // n axes, all below n and none repeated, must be a permutation, so no source axis is lost.
    std::vector<bool> seen(n, false);
    for (std::size_t a : axes) {
      if (a >= n) throw std::invalid_argument("transpose: axis " + std::to_string(a) + " out of range");
      if (seen[a]) throw std::invalid_argument("transpose: repeated axis " + std::to_string(a));
      seen[a] = true;
    }
  }
  Tensor<E> v = detail::axis_view(*this);
  for (std::size_t a : perm) {
    v.shape.push_back(shape[a]);
    v.strides.push_back(detail::axis_stride(*this, a));
  }
  // Cleared without a look at perm, so even the identity order gives a view not marked contiguous.
  v.contiguous = false;
  return v;
}

template <class E>
Tensor<E> Tensor<E>::swapaxes(std::size_t axis1, std::size_t axis2) const {
  const std::size_t n = shape.size();
  if (std::max(axis1, axis2) >= n)
    throw std::invalid_argument("swapaxes: axis out of range for tensor with " + std::to_string(n) +
                                " dimensions");
  std::vector<std::size_t> perm(n);
  for (std::size_t i = 0; i < n; ++i) perm[i] = i;
  // perm cannot be empty here, because a tensor without axes fails the range check above;
  // transpose would take an empty list as a request to reverse. Equal axes leave the identity.
  std::swap(perm[axis1], perm[axis2]);
  return transpose(perm);
}

// Drops the axes of size 1. Their index can only be 0, so their strides never contribute to an
// address. Axes of size 0 stay, and a shape of ones alone becomes a tensor without axes.
template <class E>
Tensor<E> Tensor<E>::squeeze() const {
  Tensor<E> v = detail::axis_view(*this);
  for (std::size_t a = 0; a < shape.size(); ++a) {
    if (shape[a] == 1) continue;
    v.shape.push_back(shape[a]);
    v.strides.push_back(detail::axis_stride(*this, a));
  }
  return v;
}

template <class E>
Tensor<E> Tensor<E>::squeeze_axis(std::size_t axis) const {
  const std::size_t n = shape.size();
  if (axis >= n)
    throw std::invalid_argument("squeeze: axis " + std::to_string(axis) +
                                " out of range for tensor with " + std::to_string(n) +
                                " dimensions");
  // Only an axis of size 1 can go: dropping a longer one would lose elements. The range check has
  // to come first, as this one reads shape[axis].
  if (shape[axis] != 1)
    throw std::invalid_argument("squeeze: cannot squeeze axis " + std::to_string(axis) +
                                " with size " + std::to_string(shape[axis]));
  Tensor<E> v = detail::axis_view(*this);
  for (std::size_t a = 0; a < n; ++a) {
    if (a == axis) continue;
    v.shape.push_back(shape[a]);
    v.strides.push_back(detail::axis_stride(*this, a));
  }
  return v;
}

template <class E>
Tensor<E> Tensor<E>::expand_dims(std::int64_t axis) const {
  const auto n = static_cast<std::int64_t>(shape.size());
  // A negative axis counts from the end of the result, which has n + 1 axes. For n = 2, -1 gives 2
  // (after the last axis) and -3 gives 0 (before the first).
  const std::int64_t p = axis >= 0 ? axis : axis + n + 1;
  if (p < 0 || p > n)
    throw std::invalid_argument("expand_dims: axis " + std::to_string(p) +
                                " out of range for tensor with " + std::to_string(n) +
                                " dimensions");
  Tensor<E> v = detail::axis_view(*this);
  // Runs one past the last source axis, so that p == n can append the new axis at the end.
  for (std::int64_t a = 0; a <= n; ++a) {
    if (a == p) {
      v.shape.push_back(1);
      // Any stride would address the same elements, as the new axis has only index 0. It takes
      // that of the axis it is put in front of, or 1 at the end.
      v.strides.push_back(p < n ? detail::axis_stride(*this, static_cast<std::size_t>(p)) : 1);
    }
    if (a < n) {
      v.shape.push_back(shape[static_cast<std::size_t>(a)]);
      v.strides.push_back(detail::axis_stride(*this, static_cast<std::size_t>(a)));
    }
  }
  return v;
}

// Lines the shapes up at their last axes. Stretched and added axes get stride 0, so many positions
// reach one element and a write through one shows at the others. Shape {3, 1} with strides {s, 1}
// broadcast to {2, 3, 4} gets strides {0, s, 0}.
template <class E>
Tensor<E> Tensor<E>::broadcast_to(const std::vector<std::size_t>& target) const {
  const std::size_t n = shape.size();
  const std::size_t t = target.size();
  if (t < n)
    throw std::invalid_argument("Cannot broadcast shape " + shape_to_string(shape) + " to " +
                                shape_to_string(target) + ": target has fewer dimensions");
  detail::checked_element_count(target);  // a view no walk could count refuses here
  Tensor<E> v = detail::axis_view(*this);
  v.shape = target;
  v.strides.assign(t, 0);
  for (std::size_t i = t - n; i < t; ++i) {
    const std::size_t j = i - (t - n);
    // Equal sizes are tested first, so an axis of size 1 that stays 1 keeps its own stride. A size
    // of 1 that differs from the target keeps the 0 set above.
    if (shape[j] == target[i]) v.strides[i] = detail::axis_stride(*this, j);
    else if (shape[j] != 1)
      throw std::invalid_argument("Cannot broadcast shape " + shape_to_string(shape) + " to " +
                                  shape_to_string(target));
  }
  v.contiguous = false;
  return v;
}

}  // namespace qm

// Variadic because an element type such as Pcf<float, float> holds a comma, which the preprocessor
// would take as the start of a second argument.
#define QM_INSTANTIATE_AXIS_VIEWS(...)                                                        \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::transpose(                      \
      const std::vector<std::size_t>&) const;                                                  \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::swapaxes(std::size_t, std::size_t) \
      const;                                                                                   \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::squeeze() const;                 \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::squeeze_axis(std::size_t) const;  \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::expand_dims(std::int64_t) const;  \
  template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::broadcast_to(                    \
      const std::vector<std::size_t>&) const;
