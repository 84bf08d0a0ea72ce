#pragma once
// qm::Tensor<E>: an n-dimensional strided handle on shared element storage.
//
// Copying a Tensor copies the handle (shape, strides, offset, view kind,
// contiguous flag) and shares the storage; deep copies are explicit (`copy`).
// Views are made by other operations that fill the public fields directly.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "tensor/slice.h"

namespace qm {

enum class ViewKind : std::int32_t { Strided = 0, Flat = 1 };

namespace detail {

// Product of the extents; 1 for the empty shape, 0 when an extent is 0.
// Throws std::bad_alloc when the product does not fit in 64 bits.
std::size_t checked_element_count(const std::vector<std::size_t>& shape);

// Row-major strides in elements (last axis 1). A zero extent makes every
// stride before it 0; the products wrap rather than overflow, which only
// matters for shapes that hold no element.
std::vector<std::int64_t> row_major_strides(const std::vector<std::size_t>& shape);

// Failures of the element addressing, kept out of line so the hot inline
// paths stay small.
[[noreturn]] void throw_flat_index_rank();
[[noreturn]] void throw_unhandled_view_kind();
[[noreturn]] void throw_index_rank(std::size_t entries, std::size_t rank);
[[noreturn]] void throw_index_entry(std::size_t axis, std::size_t index, std::size_t extent);
[[noreturn]] void throw_flat_position(std::size_t position);

}  // namespace detail

template <class E>
class Tensor;

// (axis, mask) pairs of the multi-axis operations, in the caller's order.
using AxisMaskList = std::vector<std::pair<std::size_t, Tensor<bool>>>;
// A mask or a tensor of positions along one axis (negative positions count
// from the end).
using OuterSelector = std::variant<Tensor<bool>, Tensor<long>>;
using OuterSelectorList = std::vector<std::pair<std::size_t, OuterSelector>>;

template <class E>
class Tensor {
public:
  using value_type = E;

  // Step between neighbouring positions of each axis, in elements; 0 on a
  // broadcast axis, negative on a reversed one.
  std::vector<std::int64_t> strides;
  // Extent of each axis; empty for a 0-dimensional tensor (one element).
  std::vector<std::size_t> shape;
  // Element storage shared by every copy and view of the handle.
  std::shared_ptr<E[]> data;
  // Storage position of the view's first element.
  std::int64_t offset = 0;
  ViewKind view_kind = ViewKind::Strided;
  // Set only when the elements are exactly storage positions
  // offset .. offset + count - 1 in row-major order. Clear does not prove
  // the opposite.
  bool contiguous = true;

  // The 0-dimensional tensor holding one default element.
  Tensor();
  // A new row-major tensor of that shape, every element a copy of `fill`
  // (for handle-like elements such as point clouds: sharing the fill's
  // storage). Throws std::bad_alloc when the element count overflows.
  Tensor(const std::vector<std::size_t>& shape, const E& fill);

  Tensor(const Tensor&) = default;
  Tensor(Tensor&&) noexcept = default;
  Tensor& operator=(const Tensor&) = default;
  // Moving a tensor into itself leaves it as it was.
  Tensor& operator=(Tensor&& other) noexcept {
    if (this != &other) {
      strides = std::move(other.strides);
      shape = std::move(other.shape);
      data = std::move(other.data);
      offset = other.offset;
      view_kind = other.view_kind;
      contiguous = other.contiguous;
    }
    return *this;
  }
  ~Tensor() = default;

  bool is_contiguous() const { return contiguous; }
  std::size_t ndim() const { return shape.size(); }
  // Product of the extents (1 for 0-d); std::bad_alloc on overflow.
  std::size_t element_count() const { return detail::checked_element_count(shape); }

  // Storage position of the element at a multi-index. A strided index may
  // have fewer entries than axes (the missing trailing entries count as 0);
  // more entries, or an entry at or beyond its extent, raise
  // std::out_of_range. A flat view takes exactly one entry.
  std::int64_t view_element_offset(const std::vector<std::size_t>& index) const {
    if (view_kind == ViewKind::Strided) {
      const std::size_t n = index.size();
      if (n > shape.size()) detail::throw_index_rank(n, shape.size());
      // Unsigned arithmetic: negative strides wrap to the right position
      // without signed overflow.
      std::uint64_t pos = static_cast<std::uint64_t>(offset);
      for (std::size_t k = 0; k < n; ++k) {
        if (index[k] >= shape[k]) detail::throw_index_entry(k, index[k], shape[k]);
        pos += static_cast<std::uint64_t>(index[k]) * static_cast<std::uint64_t>(strides[k]);
      }
      return static_cast<std::int64_t>(pos);
    }
    if (view_kind == ViewKind::Flat) {
      if (index.size() != 1) detail::throw_flat_index_rank();
      if (shape.empty() || index[0] >= shape[0])
        detail::throw_index_entry(0, index[0], shape.empty() ? 0 : shape[0]);
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) + index[0]);
    }
    detail::throw_unhandled_view_kind();
  }

  // The element at a multi-index (see view_element_offset).
  E& element(const std::vector<std::size_t>& index) const {
    return data[view_element_offset(index)];
  }

  // The element at the one-entry index {i}: element (i, 0, ..., 0) of a
  // strided tensor, storage position offset + i of a flat one.
  E& at(std::size_t i) const {
    if (view_kind == ViewKind::Strided || view_kind == ViewKind::Flat) {
      if (view_kind == ViewKind::Flat && shape.size() != 1) detail::throw_flat_index_rank();
      if (shape.empty()) detail::throw_index_rank(1, 0);
      if (i >= shape[0]) detail::throw_index_entry(0, i, shape[0]);
      const std::int64_t step = view_kind == ViewKind::Flat ? 1 : strides[0];
      return data[static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) +
                                            static_cast<std::uint64_t>(i) *
                                                static_cast<std::uint64_t>(step))];
    }
    detail::throw_unhandled_view_kind();
  }

  // The element the row-major walk visits at step i, whatever the view.
  E& at_flat(std::size_t i) const {
    if (view_kind == ViewKind::Flat) {
      if (shape.size() != 1) detail::throw_flat_index_rank();
      if (i >= shape[0]) detail::throw_flat_position(i);
      return data[static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) + i)];
    }
    if (view_kind != ViewKind::Strided) detail::throw_unhandled_view_kind();
    std::uint64_t pos = static_cast<std::uint64_t>(offset);
    std::size_t r = i;
    for (std::size_t k = shape.size(); k-- > 0;) {
      if (shape[k] == 0) detail::throw_flat_position(i);
      pos += static_cast<std::uint64_t>(r % shape[k]) * static_cast<std::uint64_t>(strides[k]);
      r /= shape[k];
    }
    if (r != 0) detail::throw_flat_position(i);
    return data[static_cast<std::int64_t>(pos)];
  }

  // Copies of every element in row-major order (one for a 0-d tensor).
  std::vector<E> to_vector() const;

  // A new row-major tensor with storage of its own; every element is copied
  // from this view by E's copy assignment (point clouds and matrices: the
  // handle; Pcfs and barcodes: the whole value).
  Tensor copy() const;

  // The numpy-like family. Views share the storage; selections and copies
  // build new storage. Every operation visits its index space in row-major
  // order, and where one element is written twice the later write stays.

  // Copy, flat view and reshape (a view of a contiguous tensor, else of a copy).
  Tensor flatten() const;
  Tensor reshape(const std::vector<std::int64_t>& shape) const;

  // Axis views: no element is touched.
  Tensor transpose(const std::vector<std::size_t>& axes) const;
  Tensor swapaxes(std::size_t axis1, std::size_t axis2) const;
  Tensor squeeze() const;
  Tensor squeeze_axis(std::size_t axis) const;
  Tensor expand_dims(std::int64_t axis) const;
  Tensor broadcast_to(const std::vector<std::size_t>& target) const;

  // Slicing (a view) and item assignment (rhs broadcast to this view).
  Tensor slice(IndexList items) const;
  Tensor get_item(const IndexList& items) const;
  void assign(const Tensor& rhs);

  // Selection by a mask of the whole shape.
  Tensor masked_select(const Tensor<bool>& mask) const;
  void masked_assign(const Tensor<bool>& mask, const Tensor& values);
  // Selection of whole slices along one axis by a mask.
  Tensor axis_select(std::size_t axis, const Tensor<bool>& mask) const;
  void axis_assign(std::size_t axis, const Tensor<bool>& mask, const Tensor& values);
  // Selection of whole slices along one axis by a list of positions.
  Tensor index_select(std::size_t axis, const Tensor<long>& indices) const;
  void index_assign(std::size_t axis, const Tensor<long>& indices, const Tensor& values);
  void index_fill(std::size_t axis, const Tensor<long>& indices, const E& value);
  // The cross product of masks on several axes.
  Tensor multi_axis_select(const AxisMaskList& pairs) const;
  void multi_axis_assign(const AxisMaskList& pairs, const Tensor& values);
  void multi_axis_fill(const AxisMaskList& pairs, const E& value);
  // Outer (orthogonal) indexing by masks or positions on several axes.
  Tensor outer_select(const OuterSelectorList& pairs) const;
  void outer_assign(const OuterSelectorList& pairs, const Tensor& values);
  void outer_fill(const OuterSelectorList& pairs, const E& value);

  // New tensors: -e, s + e and s - e for every element e.
  Tensor neg() const;
  Tensor radd(const E& s) const;
  Tensor rsub(const E& s) const;
  // Same shape and every element equal (no broadcasting).
  bool array_equal(const Tensor& other) const;
};

}  // namespace qm
