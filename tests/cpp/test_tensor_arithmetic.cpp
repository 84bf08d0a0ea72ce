// Elementwise tensor arithmetic on hand-built views: strided, flat, zero-stride
// and overlapping operands, where the walk order decides the result.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pcf/integer_division_by_zero.h"
#include "pcf/pcf.h"
#include "pcf/pcf_operators.h"
#include "tensor/broadcast_binary_op.h"
#include "tensor/walk_kernels.h"

namespace {

using qm::BinaryOp;
using Shape = std::vector<std::size_t>;
using Strides = std::vector<std::int64_t>;

// A contiguous 1-d tensor that owns fresh storage, on which the tests lay their views.
template <class E>
qm::Tensor<E> vector_tensor(std::vector<E> values) {
  qm::Tensor<E> t(Shape{values.size()}, E{});
  for (std::size_t i = 0; i < values.size(); ++i) t.data[i] = values[i];
  return t;
}

// A view of t's storage with the given layout.
template <class E>
qm::Tensor<E> view(const qm::Tensor<E>& t, Shape shape, Strides strides, std::int64_t offset,
                   qm::ViewKind kind = qm::ViewKind::Strided) {
  // Copying the handle shares the storage, so writes through the view reach t even though t is
  // const. Strides and offset count elements, and nothing checks that they stay inside the
  // storage.
  qm::Tensor<E> v = t;
  v.shape = std::move(shape);
  v.strides = std::move(strides);
  v.offset = offset;
  v.view_kind = kind;
  v.contiguous = false;
  return v;
}

// Reads the first n elements in storage order and ignores shape, strides and offset, so n must not
// exceed what was allocated.
template <class E>
std::vector<E> storage(const qm::Tensor<E>& t, std::size_t n) {
  return std::vector<E>(t.data.get(), t.data.get() + n);
}

TEST(TensorArithmetic, OverlappingRightOperandIsReadAsTheWalkGoes) {
  auto x = vector_tensor<long>({1, 2, 3, 4});
  auto left = view(x, {3}, {1}, 1);
  // Left covers positions 1 to 3 and the right operand positions 0 to 2. The walk computes 2 + 1 =
  // 3, 3 + 3 = 6 and 4 + 6 = 10. Reading the right operand in advance would give 3, 5, 7.
  qm::broadcast_inplace_op<long, BinaryOp::add>(left, view(x, {3}, {1}, 0));
  EXPECT_EQ(storage(x, 4), (std::vector<long>{1, 3, 6, 10}));
}

TEST(TensorArithmetic, ZeroStrideLeftOperandIsUpdatedOncePerIndex) {
  auto x = vector_tensor<long>({10});
  // With stride 0 the three indexes land on one element, so the updates add up: 10 + 1 + 2 + 3 =
  // 16, then three times 1 makes 19.
  auto left = view(x, {3}, {0}, 0);
  qm::broadcast_inplace_op<long, BinaryOp::add>(left, vector_tensor<long>({1, 2, 3}));
  EXPECT_EQ(x.data[0], 16);
  qm::walk_scalar<long, qm::ScalarOp::add>(left, 1);
  EXPECT_EQ(x.data[0], 19);
  // a copying operator reads the stored element once per position
  const auto copy = qm::scalar_op_copy<long, qm::ScalarOp::add>(left, 1);
  EXPECT_EQ(storage(copy, 3), (std::vector<long>{20, 20, 20}));
  EXPECT_EQ(x.data[0], 19);
}

TEST(TensorArithmetic, DivisorTurnedToZeroByTheWalkRaisesAndKeepsEarlierWrites) {
  auto x = vector_tensor<long>({3, 1, 5});
  auto left = view(x, {2}, {1}, 1);
  // The first step stores 1 / 3 = 0 in x[1], which is the divisor of the second step. The divisors
  // are 3 and 1 before the call, so a check made in advance would not find the zero.
  EXPECT_THROW((qm::broadcast_inplace_op<long, BinaryOp::truediv>(left, view(x, {2}, {1}, 0))),
               qm::IntegerDivisionByZero);
  EXPECT_EQ(storage(x, 3), (std::vector<long>{3, 0, 5}));
}

TEST(TensorArithmetic, ViewsGiveTheValuesOfTheirContiguousCopies) {
  auto x = vector_tensor<double>({0, 1, 2, 3, 4, 5});
  // Position (i, j) reads element i + 3j, so the rows are 0 3, 1 4 and 2 5.
  const auto transposed = view(x, {3, 2}, {1, 3}, 0);  // the transpose of a (2, 3) tensor
  const auto reversed = view(x, {3}, {-2}, 5);         // 5, 3, 1
  const auto column = view(x, {3, 1}, {-2, 0}, 5);     // the same as a column
  // A flat view ignores its strides and reads 2, 3, 4 from the offset on. Following the stride of
  // 7 would leave the storage.
  const auto flat = view(x, {3}, {7}, 2, qm::ViewKind::Flat);
  const auto sum = qm::broadcast_binary_op<double, BinaryOp::sub>(transposed, column);
  const auto expected = qm::broadcast_binary_op<double, BinaryOp::sub>(transposed.copy(), column.copy());
  EXPECT_EQ(sum.shape, (Shape{3, 2}));
  EXPECT_EQ(storage(sum, 6), storage(expected, 6));
  // The column 5, 3, 1 is broadcast along the rows: 0 - 5 and 3 - 5, then 1 - 3 and 4 - 3, then 2
  // - 1 and 5 - 1.
  EXPECT_EQ(storage(sum, 6), (std::vector<double>{-5, -2, -2, 1, 1, 4}));
  const auto with_flat = qm::broadcast_binary_op<double, BinaryOp::mul>(flat, reversed);
  EXPECT_EQ(storage(with_flat, 3), (std::vector<double>{10, 9, 4}));
  // The reversed operator takes the element from the scalar: 1 - 5, 1 - 3, 1 - 1.
  EXPECT_EQ(storage(qm::scalar_op_copy<double, qm::ScalarOp::rsub>(reversed, 1.0), 3),
            (std::vector<double>{-4, -2, 0}));
  auto target = view(x, {3}, {2}, 0);  // positions 0, 2, 4
  qm::walk_scalar<double, qm::ScalarOp::mul>(target, 10.0);
  EXPECT_EQ(storage(x, 6), (std::vector<double>{0, 1, 20, 3, 40, 5}));
}

TEST(TensorArithmetic, PcfRightOperandSharingALeftSlotSeesItsNewValue) {
  using P = qm::Pcf64;
  const P f0({{0.0, 1.0}, {1.0, 2.0}});
  const P f1({{0.0, 5.0}, {2.0, 7.0}});
  qm::Tensor<P> a(Shape{2}, P());
  a.data[0] = f0;
  a.data[1] = f1;
  const auto b = view(a, {1}, {1}, 0);  // the slot of a[0]
  // The one slot of b is broadcast over both elements of a. The first step turns a[0] into f0 +
  // f0, and the second step reads that new value, so a[1] becomes f1 + (f0 + f0).
  qm::broadcast_inplace_op<P, BinaryOp::add>(a, b);
  const P twice = f0 + f0;
  EXPECT_EQ(a.data[0].points.size(), twice.points.size());
  EXPECT_EQ(a.data[0].points[1].value, 4.0);
  const P expected = f1 + twice;
  // The sizes must agree before the loop may index both point lists.
  ASSERT_EQ(a.data[1].points.size(), expected.points.size());
  for (std::size_t k = 0; k < expected.points.size(); ++k) {
    EXPECT_EQ(a.data[1].points[k].time, expected.points[k].time);
    EXPECT_EQ(a.data[1].points[k].value, expected.points[k].value);
  }
}

TEST(TensorArithmetic, ZeroStridePointCloudSlotsAreWrittenOnce) {
  using Cloud = qm::Tensor<double>;
  const Cloud cloud = vector_tensor<double>({1, 2});
  // The slot holds a handle to the storage of cloud, which is why the in-place operations below
  // show up in cloud.
  qm::Tensor<Cloud> outer(Shape{1}, cloud);
  auto repeated = view(outer, {3}, {0}, 0);
  // Unlike the numbers above, a cloud repeated by stride 0 is changed once. One update per index
  // would give 4 and 5.
  qm::walk_scalar<Cloud, qm::ScalarOp::add>(repeated, 1.0);
  EXPECT_EQ(storage(cloud, 2), (std::vector<double>{2, 3}));
  qm::walk_element<Cloud, qm::ElementOp::sub>(repeated, vector_tensor<double>({1, 1}));
  EXPECT_EQ(storage(cloud, 2), (std::vector<double>{1, 2}));
  // a tensor operand replaces the slot once, from its value before the call
  qm::Tensor<Cloud> addends(Shape{3}, cloud);
  addends.data[1] = vector_tensor<double>({10, 10});
  addends.data[2] = vector_tensor<double>({100, 100});
  qm::broadcast_inplace_op<Cloud, BinaryOp::add>(repeated, addends);
  // Only the first addend counts: {1, 2} + {1, 2}. Adding the three in turn would give 112 and
  // 114. The slot now has storage of its own, so cloud keeps its values.
  EXPECT_EQ(storage(outer.data[0], 2), (std::vector<double>{2, 4}));
  EXPECT_EQ(storage(cloud, 2), (std::vector<double>{1, 2}));
  EXPECT_NE(outer.data[0].data, cloud.data);
}

TEST(TensorArithmetic, HandleAssignment) {
  auto a = vector_tensor<float>({1, 2, 3});
  const auto strided = view(a, {2}, {2}, 0);
  qm::Tensor<float> b = vector_tensor<float>({9});
  b = strided;  // shares the storage and keeps the view
  // Compares the addresses of the storage, not the elements.
  EXPECT_EQ(b.data, a.data);
  EXPECT_EQ(b.strides, (Strides{2}));
  b.data[2] = 7;
  EXPECT_EQ(a.data[2], 7);
  qm::Tensor<float>& alias = b;
  b = std::move(alias);  // moving into itself changes nothing
  EXPECT_EQ(b.shape, (Shape{2}));
  EXPECT_EQ(b.data, a.data);
  qm::Tensor<float> c = vector_tensor<float>({0});
  c = std::move(b);
  EXPECT_EQ(c.data, a.data);
  EXPECT_TRUE(b.shape.empty());
  EXPECT_EQ(b.data, nullptr);
}

}  // namespace
