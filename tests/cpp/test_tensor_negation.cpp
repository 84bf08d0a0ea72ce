// Negation, a number on the left of + and -, and exact equality of number
// tensors.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tensor/tensor.h"

namespace {

// Starts with E{} in every element, then overwrites storage positions 0, 1, 2, ... from the list.
// The list must not be longer than the element count; a shorter one leaves the rest at E{}.
template <class E>
qm::Tensor<E> make(std::vector<std::size_t> shape, std::vector<E> values) {
  qm::Tensor<E> t(shape, E{});
  for (std::size_t i = 0; i < values.size(); ++i) t.data[i] = values[i];
  return t;
}

// The transposed view of a 2 x 3 tensor.
template <class E>
qm::Tensor<E> transposed(const qm::Tensor<E>& t) {
  // Swaps only the shape and stride lists and moves no element. With shape {2, 3} and strides {3,
  // 1} the view gets {3, 2} and {1, 3}, so row-major reading meets storage positions 0, 3, 1, 4,
  // 2, 5.
  qm::Tensor<E> v = t;
  v.shape = {t.shape[1], t.shape[0]};
  v.strides = {t.strides[1], t.strides[0]};
  v.contiguous = false;
  return v;
}

TEST(TensorNegation, FloatNegationFlipsTheSignBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto t = make<double>({3}, {0.0, -inf, nan});
  auto n = t.neg();
  // Since -0.0 == 0.0 holds, the sign bit is tested as well. Computing 0.0 - x instead of flipping
  // the sign would give +0.0 here and fail.
  EXPECT_TRUE(std::signbit(n.data[0]) && n.data[0] == 0.0);
  EXPECT_EQ(n.data[1], inf);
  // NaN equals nothing, itself included, so class and sign are tested separately.
  EXPECT_TRUE(std::isnan(n.data[2]) && std::signbit(n.data[2]));
  EXPECT_NE(n.data.get(), t.data.get());
  EXPECT_TRUE(n.contiguous);
  EXPECT_EQ(t.data[0], 0.0);  // source unchanged
  EXPECT_FALSE(std::signbit(t.data[0]));
  auto f = make<float>({2}, {1.5f, -0.0f}).neg();
  EXPECT_EQ(f.data[0], -1.5f);
  EXPECT_FALSE(std::signbit(f.data[1]));
}

TEST(TensorNegation, IntegersWrap) {
  // The positive counterpart of the smallest int does not fit in an int, so wrapping brings back
  // the same value.
  auto t = make<int>({2}, {std::numeric_limits<int>::min(), 5}).neg();
  EXPECT_EQ(t.data[0], std::numeric_limits<int>::min());
  EXPECT_EQ(t.data[1], -5);
  auto u = make<unsigned long>({2}, {1, 0}).neg();
  EXPECT_EQ(u.data[0], std::numeric_limits<unsigned long>::max());
  EXPECT_EQ(u.data[1], 0u);
  // rsub computes scalar minus element: 1 - 3 is -2, which wraps to max - 1.
  auto r = make<unsigned int>({1}, {3}).rsub(1u);
  EXPECT_EQ(r.data[0], std::numeric_limits<unsigned int>::max() - 1);
  auto a = make<long>({1}, {std::numeric_limits<long>::max()}).radd(1);
  EXPECT_EQ(a.data[0], std::numeric_limits<long>::min());
}

TEST(TensorNegation, BoolIsOrAndExclusiveOr) {
  auto t = make<bool>({4}, {true, false, true, false});
  EXPECT_EQ(t.neg().to_vector(), t.to_vector());
  // Negation leaves bool values as they are, yet the result must still have storage of its own.
  EXPECT_NE(t.neg().data.get(), t.data.get());
  EXPECT_EQ(t.radd(true).to_vector(), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(t.radd(false).to_vector(), t.to_vector());
  // Exclusive or with true flips each element, while false in the next check leaves them alone.
  EXPECT_EQ(t.rsub(true).to_vector(), (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(t.rsub(false).to_vector(), t.to_vector());
}

TEST(TensorNegation, ScalarOnTheLeftOfAViewGivesAContiguousResult) {
  auto t = make<double>({2, 3}, {1, 2, 3, 4, 5, 6});
  auto v = transposed(t);
  auto s = v.rsub(1.5);
  EXPECT_EQ(s.shape, (std::vector<std::size_t>{3, 2}));
  // These are fresh row-major strides for {3, 2}, not the {1, 3} of the view.
  EXPECT_EQ(s.strides, (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(s.offset, 0);
  // The view reads 1, 4, 2, 5, 3, 6, and each is taken from 1.5: 1.5 - 1 = 0.5, 1.5 - 4 = -2.5,
  // and so on.
  EXPECT_EQ(s.to_vector(), (std::vector<double>{0.5, -2.5, -0.5, -3.5, -1.5, -4.5}));
  EXPECT_EQ(v.radd(1.5).to_vector(), (std::vector<double>{2.5, 5.5, 3.5, 6.5, 4.5, 7.5}));
  // broadcast view: stride 0 repeats the one element
  qm::Tensor<double> b = make<double>({1}, {2.0});
  b.shape = {3};
  b.strides = {0};
  b.contiguous = false;
  EXPECT_EQ(b.neg().to_vector(), (std::vector<double>{-2, -2, -2}));
}

TEST(TensorNegation, EmptyAndZeroDimensional) {
  // An extent of 0 means no elements, whereas the empty shape used for z below has exactly one.
  qm::Tensor<double> e({2, 0}, 1.0);
  EXPECT_EQ(e.neg().shape, e.shape);
  EXPECT_EQ(e.radd(1.0).element_count(), 0u);
  qm::Tensor<double> z({}, 2.0);
  EXPECT_EQ(z.rsub(5.0).shape.size(), 0u);
  EXPECT_EQ(z.rsub(5.0).data[0], 3.0);
}

TEST(TensorArrayEqual, ShapesAndValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto a = make<double>({2, 3}, {1, 2, 3, 4, 5, 6});
  auto b = make<double>({3, 2}, {1, 2, 3, 4, 5, 6});
  EXPECT_FALSE(a.array_equal(b));
  EXPECT_TRUE(a.array_equal(a.copy()));
  // The fill values differ, but with no elements to compare, equal shapes are enough. The next
  // check has two empty tensors of different rank, which are unequal.
  EXPECT_TRUE(qm::Tensor<double>({2, 0}, 0.0).array_equal(qm::Tensor<double>({2, 0}, 1.0)));
  EXPECT_FALSE(qm::Tensor<double>({0}, 0.0).array_equal(qm::Tensor<double>({0, 0}, 0.0)));
  auto n = make<double>({1}, {nan});
  // Comparing an object with itself rules out a shortcut on identity or on equal bytes.
  EXPECT_FALSE(n.array_equal(n));
  EXPECT_TRUE(make<double>({1}, {0.0}).array_equal(make<double>({1}, {-0.0})));
  auto sym = make<float>({2, 2}, {1, 2, 2, 3});
  EXPECT_TRUE(sym.array_equal(transposed(sym)));
  // Transposing twice restores shape and strides but leaves contiguous false, so the differing
  // last element, 6 against 7, must be found through a view.
  EXPECT_FALSE(a.array_equal(transposed(transposed(make<double>({2, 3}, {1, 2, 3, 4, 5, 7})))));
  // bool compares truth values, whatever byte is stored
  auto t = make<bool>({2}, {true, false});
  auto u = t.copy();
  reinterpret_cast<unsigned char*>(u.data.get())[0] = 2;
  EXPECT_TRUE(t.array_equal(u));
}

}  // namespace
