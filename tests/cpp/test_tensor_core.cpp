/*
 * Checks how qm::Tensor lays out and addresses its elements, as a shape, strides, an offset and a
 * view kind over storage that copies share. Many views come from iota_view, whose storage holds
 * its own positions, so the value read tells which slot was reached. The addressing tests read
 * such views through view_element_offset, at, at_flat, to_vector and copy and expect the same
 * order from each route. Failing calls are checked by exception type, by the text that message_of
 * returns, or by both. The last tests pin the text forms of shapes and the stand-alone index
 * checks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tensor/index_errors.h"
#include "tensor/shape_text.h"
#include "tensor/tensor.h"
#include "test_tensor_views.h"

namespace {

using Shape = std::vector<std::size_t>;
using Strides = std::vector<std::int64_t>;

using qm_test::iota_view;
using qm_test::message_of;

TEST(TensorConstruction, FieldsOfNewTensors) {
  struct Case {
    Shape shape;
    Strides strides;
    std::size_t count;
  };
  // Each stride is the product of the extents after it: {2, 3, 4} gives 3 * 4 = 12, then 4, then
  // 1, and {2, 0, 3} gives 0 * 3 = 0, then 3, then 1. With no extents the count is the empty
  // product, so a 0-d tensor holds one element.
  const Case cases[] = {
      {{}, {}, 1},
      {{5}, {1}, 5},
      {{2, 3, 4}, {12, 4, 1}, 24},
      {{2, 0, 3}, {0, 3, 1}, 0},
  };
  for (const Case& c : cases) {
    qm::Tensor<int> t(c.shape, 7);
    EXPECT_EQ(t.shape, c.shape);
    EXPECT_EQ(t.strides, c.strides);
    EXPECT_EQ(t.offset, 0);
    EXPECT_EQ(t.view_kind, qm::ViewKind::Strided);
    EXPECT_TRUE(t.is_contiguous());
    EXPECT_EQ(t.element_count(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(t.data[i], 7);
  }
  // A default-constructed tensor is 0-d rather than empty, so data[0] exists and may be read.
  qm::Tensor<double> d;
  EXPECT_TRUE(d.shape.empty());
  EXPECT_EQ(d.data[0], 0.0);
}

TEST(TensorConstruction, CopiesShareStorageButNotFields) {
  qm::Tensor<float> a({2, 3}, 1.0f);
  qm::Tensor<float> b = a;
  EXPECT_EQ(a.data.use_count(), 2);
  b.data[4] = 9.0f;
  EXPECT_EQ(a.data[4], 9.0f);
  // The view fields belong to each handle, so reshaping b must not be seen through a, unlike the
  // write to data above.
  b.shape = {3, 2};
  b.strides = {1, 3};
  b.offset = 1;
  EXPECT_EQ(a.shape, (Shape{2, 3}));
  EXPECT_EQ(a.strides, (Strides{3, 1}));
  EXPECT_EQ(a.offset, 0);
}

TEST(TensorConstruction, StorageOutlivesTheSourceHandle) {
  qm::Tensor<long> view;
  {
    qm::Tensor<long> source({4}, 3);
    view = source;
    view.offset = 2;
  }
  // The source handle is gone, so view is the sole owner of the storage. With offset 2, at(1)
  // reads position 2 + 1 = 3, the last of the four.
  EXPECT_EQ(view.data.use_count(), 1);
  EXPECT_EQ(view.at(1), 3);
}

TEST(TensorConstruction, PointCloudFillIsShared) {
  qm::Tensor<double> fill({2, 3}, 0.5);
  qm::Tensor<qm::Tensor<double>> clouds({4}, fill);
  // One owner is fill itself and one is each of the four elements; a handle kept anywhere else
  // would raise the count.
  EXPECT_EQ(fill.data.use_count(), 5);
  fill.data[1] = 2.5;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(clouds.at(i).shape, fill.shape);
    EXPECT_EQ(clouds.at(i).strides, fill.strides);
    EXPECT_EQ(clouds.at(i).data[1], 2.5);
  }
  // The default point cloud is 0-d and holds one 0.
  qm::Tensor<qm::Tensor<float>> defaults({2}, qm::Tensor<float>());
  EXPECT_TRUE(defaults.at(1).shape.empty());
  EXPECT_EQ(defaults.at(1).data[0], 0.0f);
}

TEST(TensorConstruction, OverflowingElementCountIsBadAlloc) {
  // With a 64-bit size_t, big * big is 2^64 and wraps to 0, so an unchecked product would pass for
  // an empty tensor instead of throwing.
  const std::size_t big = std::size_t{1} << 32;
  EXPECT_THROW((qm::Tensor<int>({big, big}, 0)), std::bad_alloc);
  EXPECT_THROW((qm::Tensor<int>({big, big, 2}, 0)), std::bad_alloc);
  // Fits in 64 bits, but not in bytes.
  EXPECT_THROW((qm::Tensor<double>({big, big / 4}, 0.0)), std::bad_alloc);
  // A single extent cannot overflow the count, but the size in bytes, eight per double, does.
  EXPECT_THROW((qm::Tensor<double>({std::numeric_limits<std::size_t>::max()}, 0.0)),
               std::bad_alloc);
  // A zero extent means no elements, however large the others.
  qm::Tensor<int> empty({big, big, 0, big}, 0);
  // The zero comes after two extents whose product already overflows, so a check that multiplies
  // from the left and throws at once would fail here.
  EXPECT_EQ(empty.element_count(), 0u);
  // A broadcast-like view whose extents overflow: counting fails cleanly.
  qm::Tensor<int> wide({1}, 0);
  // The fields are set by hand because the constructor would refuse this shape. Zero strides keep
  // every index on the one stored element, so only the count can fail.
  wide.shape = {big, big};
  wide.strides = {0, 0};
  EXPECT_THROW(wide.element_count(), std::bad_alloc);
  EXPECT_THROW(wide.to_vector(), std::bad_alloc);
}

// Storage positions reached through at_flat in row-major order; the view is
// over storage 0, 1, 2, ... so each element equals its position.
std::vector<int> flat_positions(const qm::Tensor<int>& t) {
  std::vector<int> out;
  for (std::size_t i = 0; i < t.element_count(); ++i) out.push_back(t.at_flat(i));
  return out;
}

TEST(ElementAddressing, Layouts) {
  struct Case {
    const char* name;
    qm::Tensor<int> view;
    std::vector<int> row_major;  // storage positions in row-major order
  };
  // A position is the offset plus the sum of index times stride. In the sliced case, index {1, 0}
  // gives 5 + 4 = 9 and {1, 1} gives 11. A negative stride needs an offset at the far end: the
  // reversed rows start at 3, and row 1 starts at 3 - 3 = 0.
  const Case cases[] = {
      {"row-major 2x3", iota_view(6, {2, 3}, {3, 1}, 0), {0, 1, 2, 3, 4, 5}},
      {"transposed 2x3", iota_view(6, {3, 2}, {1, 3}, 0), {0, 3, 1, 4, 2, 5}},
      {"sliced with offset", iota_view(12, {2, 2}, {4, 2}, 5), {5, 7, 9, 11}},
      {"broadcast first axis", iota_view(3, {2, 3}, {0, 1}, 0), {0, 1, 2, 0, 1, 2}},
      {"reversed", iota_view(4, {4}, {-1}, 3), {3, 2, 1, 0}},
      {"reversed rows", iota_view(6, {2, 3}, {-3, 1}, 3), {3, 4, 5, 0, 1, 2}},
      {"flat with offset", iota_view(9, {4}, {1}, 5, qm::ViewKind::Flat), {5, 6, 7, 8}},
      {"0-d with offset", iota_view(4, {}, {}, 2), {2}},
      {"zero extent", iota_view(4, {2, 0}, {0, 1}, 0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flat_positions(c.view), c.row_major);
    EXPECT_EQ(c.view.to_vector(), c.row_major);
    const qm::Tensor<int> deep = c.view.copy();
    // The copy's layout follows from the shape alone, so offsets, reversed or zero strides and the
    // flat kind of the source must not carry over.
    EXPECT_EQ(deep.strides, qm::detail::row_major_strides(c.view.shape));
    EXPECT_EQ(deep.offset, 0);
    EXPECT_TRUE(deep.contiguous);
    EXPECT_EQ(deep.view_kind, qm::ViewKind::Strided);
    EXPECT_EQ(deep.to_vector(), c.row_major);
    EXPECT_NE(deep.data, c.view.data);
  }
}

TEST(ElementAddressing, ViewElementOffset) {
  const qm::Tensor<int> t = iota_view(6, {2, 3}, {3, 1}, 0);
  EXPECT_EQ(t.view_element_offset({1}), 3);  // missing entries count as 0
  EXPECT_EQ(t.view_element_offset({1, 2}), 5);
  EXPECT_EQ(t.view_element_offset({}), 0);
  EXPECT_EQ(t.at(1), 3);

  const qm::Tensor<int> reversed = iota_view(4, {4}, {-1}, 3);
  EXPECT_EQ(reversed.at(0), 3);
  EXPECT_EQ(reversed.at(3), 0);

  // Stride 0 on the first axis makes i drop out: every row gives i * 0 + 2 * 1 = 2.
  const qm::Tensor<int> broadcast = iota_view(3, {4, 3}, {0, 1}, 0);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(broadcast.view_element_offset({i, 2}), 2);

  const qm::Tensor<int> scalar = iota_view(4, {}, {}, 3);
  EXPECT_EQ(scalar.view_element_offset({}), 3);
  EXPECT_EQ(scalar.at_flat(0), 3);

  const qm::Tensor<int> flat = iota_view(9, {4}, {1}, 5, qm::ViewKind::Flat);
  EXPECT_EQ(flat.view_element_offset({2}), 7);
  EXPECT_EQ(flat.at(3), 8);
}

TEST(ElementAddressing, WritesGoThroughTheView) {
  qm::Tensor<int> t = iota_view(6, {3, 2}, {1, 3}, 0);  // transposed
  // In the 3x2 view, flat index 1 is {0, 1}, at position 0 * 1 + 1 * 3 = 3, while {2, 0} is at
  // position 2.
  t.at_flat(1) = 100;
  t.element({2, 0}) = 200;
  EXPECT_EQ(t.data[3], 100);
  EXPECT_EQ(t.data[2], 200);
}

TEST(ElementAddressing, Failures) {
  const qm::Tensor<int> flat = iota_view(9, {4}, {1}, 5, qm::ViewKind::Flat);
  // A flat view takes exactly one index entry; missing entries do not count as 0 here as they do
  // in a strided view.
  for (const Shape& index : {Shape{}, Shape{0, 0}}) {
    EXPECT_EQ(message_of([&] { (void)flat.view_element_offset(index); }),
              "Index into flat tensor should be 1d.");
    EXPECT_THROW((void)flat.view_element_offset(index), std::runtime_error);
  }
  qm::Tensor<int> odd = iota_view(4, {4}, {1}, 0);
  // The value 2 is a kind that the addressing code does not handle, and all three accessors below
  // must report it rather than treat it as strided.
  odd.view_kind = static_cast<qm::ViewKind>(2);
  EXPECT_EQ(message_of([&] { (void)odd.view_element_offset({0}); }), "Unhandled view type!");
  EXPECT_EQ(message_of([&] { (void)odd.at(0); }), "Unhandled view type!");
  EXPECT_EQ(message_of([&] { (void)odd.at_flat(0); }), "Unhandled view type!");

  // Indices outside the view never reach storage.
  const qm::Tensor<int> t = iota_view(6, {2, 3}, {3, 1}, 0);
  // The formula would give position 3, which lies inside storage, so each entry has to be checked
  // against its own extent and not against the storage size.
  EXPECT_THROW((void)t.view_element_offset({0, 3}), std::out_of_range);
  EXPECT_THROW((void)t.view_element_offset({0, 0, 0}), std::out_of_range);
  EXPECT_THROW((void)t.at(2), std::out_of_range);
  EXPECT_THROW((void)t.at_flat(6), std::out_of_range);
  EXPECT_THROW((void)flat.at(4), std::out_of_range);
  EXPECT_THROW((void)flat.at_flat(4), std::out_of_range);
  // at needs an axis to index, so a 0-d tensor refuses even 0, although at_flat(0) reads its one
  // element.
  EXPECT_THROW((void)iota_view(4, {}, {}, 0).at(0), std::out_of_range);
  EXPECT_THROW((void)iota_view(4, {2, 0}, {0, 1}, 0).at_flat(0), std::out_of_range);
}

TEST(ShapeText, Forms) {
  EXPECT_EQ(qm::shape_to_string({}), "()");
  EXPECT_EQ(qm::shape_to_string({5}), "(5)");
  EXPECT_EQ(qm::shape_to_string({2, 0, 3}), "(2, 0, 3)");
  EXPECT_EQ(qm::shape_to_string({std::numeric_limits<std::size_t>::max()}),
            "(18446744073709551615)");
  // An index with one entry is printed bare, while a shape with one extent keeps its parentheses.
  EXPECT_EQ(qm::index_to_string({7}), "7");
  EXPECT_EQ(qm::index_to_string({}), "()");
  EXPECT_EQ(qm::index_to_string({1, 2}), "(1, 2)");
  EXPECT_EQ(qm::array_shape_to_string({3, 3}), "(3, 3)");
  EXPECT_EQ(qm::array_shape_to_string({-1, 4}), "(-1, 4)");
}

TEST(IndexErrors, FlatIndexCheck) {
  qm::Tensor<int> line({3}, 0);
  EXPECT_NO_THROW(qm::check_flat_index(line, 2));
  // The check accepts one-dimensional tensors only: {} and {2, 2} both have an element 0, yet
  // index 0 is refused for them.
  for (const auto& [shape, i] : std::vector<std::pair<Shape, std::size_t>>{
           {{3}, 3}, {{}, 0}, {{2, 2}, 0}, {{0}, 0}}) {
    qm::Tensor<int> t(shape, 0);
    EXPECT_EQ(message_of([&] { qm::check_flat_index(t, i); }), "Index out of range");
    EXPECT_THROW(qm::check_flat_index(t, i), std::out_of_range);
  }
  EXPECT_EQ(message_of([] { qm::throw_shape_index_error(); }), "Attempted to get index >= len");
  EXPECT_THROW(qm::throw_index_out_of_range(), std::out_of_range);
}

TEST(IndexErrors, ElementIndexCheck) {
  qm::Tensor<int> t({2, 3}, 0);
  EXPECT_NO_THROW(qm::check_element_index(t, {1, 2}));
  // Unlike view_element_offset, this check wants one entry per axis, so the short index {1} is
  // refused along with the long one and the two that exceed an extent.
  for (const Shape& index : {Shape{1}, Shape{1, 2, 0}, Shape{2, 0}, Shape{0, 3}}) {
    EXPECT_EQ(message_of([&] { qm::check_element_index(t, index); }), "Index out of range");
  }
  qm::Tensor<int> scalar({}, 0);
  EXPECT_NO_THROW(qm::check_element_index(scalar, {}));
}

}  // namespace
