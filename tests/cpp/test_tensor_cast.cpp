/*
 * Pins down the value rules and the result layout of the element casts. The rule tests pass a
 * cast, its inputs and the expected outputs to expect_cast, which casts a 1-d tensor and compares
 * the elements in order. The layout tests cast views of several kinds and require a new contiguous
 * row-major tensor with the elements in the order of the view. The last test asks the same of
 * tensors whose elements are tensors themselves. The constants assume a 64-bit long.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tensor/cast.h"
#include "tensor/tensor.h"
#include "test_tensor_views.h"

namespace {

using Shape = std::vector<std::size_t>;

// Builds the contiguous 1-d input for expect_cast.
template <class T>
qm::Tensor<T> line(const std::vector<T>& values) {
  qm::Tensor<T> t({values.size()}, T{});
  for (std::size_t i = 0; i < values.size(); ++i) t.data[i] = values[i];
  return t;
}

// Compares element by element; NaN matches NaN, and zeros must match in sign.
template <class To, class From>
void expect_cast(qm::Tensor<To> (*cast)(const qm::Tensor<From>&), const std::vector<From>& in,
                 const std::vector<To>& expected) {
  const qm::Tensor<To> out = cast(line(in));
  // A wrong shape ends the comparison here, before the loop indexes the output.
  ASSERT_EQ(out.shape, Shape{in.size()});
  for (std::size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "element " << i << " from " << +in[i]);
    if constexpr (std::is_floating_point_v<To>) {
      // NaN equals nothing, itself included, so it is tested apart, and the sign check is skipped
      // for it.
      if (std::isnan(expected[i])) {
        EXPECT_TRUE(std::isnan(out.data[i])) << out.data[i];
        continue;
      }
      // 0.0 == -0.0 holds, so the comparison below would miss a lost sign.
      EXPECT_EQ(std::signbit(out.data[i]), std::signbit(expected[i]));
    }
    EXPECT_EQ(out.data[i], expected[i]);
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();
// This is both an ordinary value and the result for input that does not fit, so a cast result of
// kIntMin does not tell which it was.
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr long kLongMin = std::numeric_limits<long>::min();
constexpr long kLongMax = std::numeric_limits<long>::max();
constexpr unsigned long kU64Max = std::numeric_limits<unsigned long>::max();
constexpr float kFloatMax = std::numeric_limits<float>::max();

TEST(CastRules, ExactWidening) {
  // A double holds each float exactly, down to the smallest denormal 2^-149, so no rounding is
  // allowed here.
  expect_cast<double, float>(qm::cast_f32_f64, {1.5f, -0.0f, kInff, kNaNf, 0x1p-149f, kFloatMax},
                             {1.5, -0.0, kInf, kNaN, 0x1p-149, static_cast<double>(kFloatMax)});
  expect_cast<double, int>(qm::cast_i32_f64, {kIntMin, -1, 2147483647},
                           {-2147483648.0, -1.0, 2147483647.0});
}

TEST(CastRules, IntegerToFloatingRoundsToNearestEven) {
  // Doubles are 2 apart above 2^53. 2^53 + 1 is a tie and goes to the even neighbour 2^53, while
  // 2^53 + 3 goes to 2^53 + 4. The largest long, 2^63 - 1, rounds up to 2^63.
  expect_cast<double, long>(qm::cast_i64_f64,
                            {(1L << 53) + 1, (1L << 53) + 3, kLongMin, kLongMax, -7},
                            {0x1p53, 0x1p53 + 4, -0x1p63, 0x1p63, -7.0});
  // The same ties for float, where the spacing reaches 2 at 2^24. 2147483647 rounds up to 2^31.
  expect_cast<float, int>(qm::cast_i32_f32, {2147483647, (1 << 24) + 1, (1 << 24) + 3, -5},
                          {0x1p31f, 0x1p24f, 0x1p24f + 4, -5.0f});
  expect_cast<float, long>(qm::cast_i64_f32, {kLongMax, (1L << 24) + 1, kLongMin},
                           {0x1p63f, 0x1p24f, -0x1p63f});
}

TEST(CastRules, DoubleToFloat) {
  const double half_ulp_above_max = 0x1.ffffffp127;  // midpoint between max float and 2^128
  // The midpoint above the largest float is a tie that rounds to infinity, and the next double
  // below it gives the largest float. 1.5 * 2^-149 is a tie between denormals and goes to 2^-148.
  // 1 + 2^-24 ties down to 1, while 1 + 1.5 * 2^-24 is past the midpoint and rounds up. 1e-50
  // becomes a zero that keeps its sign.
  expect_cast<float, double>(
      qm::cast_f64_f32,
      {1e300, -1e300, kNaN, kInf, -kInf, 0.1, 1e-50, -1e-50, 0x1p-149, 0x1.8p-149,
       half_ulp_above_max, std::nextafter(half_ulp_above_max, 0.0), -half_ulp_above_max,
       static_cast<double>(kFloatMax), 1.0 + 0x1p-24, 1.0 + 0x1.8p-24},
      {kInff, -kInff, kNaNf, kInff, -kInff, 0.1f, 0.0f, -0.0f, 0x1p-149f, 0x1p-148f, kInff,
       kFloatMax, -kInff, kFloatMax, 1.0f, 1.0f + 0x1p-23f});
}

TEST(CastRules, FloatingToIntegerTruncatesOrGivesTheMinimum) {
  // The fraction is dropped before the range matters: 2147483647.9 gives 2147483647, while
  // 2147483648.0 does not fit and gives the minimum. -2147483648.9 truncates to the minimum
  // itself. Values that are too large, NaN and both infinities end at the same minimum, not at the
  // nearest limit.
  expect_cast<int, double>(
      qm::cast_f64_i32,
      {2.9, -2.9, 3e9, -3e9, kNaN, kInf, -kInf, 2147483647.9, -2147483648.9, 2147483648.0, -0.5},
      {2, -2, kIntMin, kIntMin, kIntMin, kIntMin, kIntMin, 2147483647, kIntMin, kIntMin, 0});
  // 2^31 does not fit in an int, whereas -2^31 is exactly the minimum.
  expect_cast<int, float>(qm::cast_f32_i32, {0x1p31f, -0x1p31f, 2.5f, -kInff, kNaNf},
                          {kIntMin, kIntMin, 2, kIntMin, kIntMin});
  // The largest double below 2^63 is 2^63 - 1024, which still fits and must come through
  // unchanged.
  expect_cast<long, double>(
      qm::cast_f64_i64, {0x1p63, -0x1p63, std::nextafter(0x1p63, 0.0), -1e300, kNaN, -7.99},
      {kLongMin, kLongMin, static_cast<long>(std::nextafter(0x1p63, 0.0)), kLongMin, kLongMin, -7});
  // 1e19 is beyond 2^63, which is about 9.22e18.
  expect_cast<long, float>(qm::cast_f32_i64, {1e19f, -1e19f, 123.75f, kInff},
                           {kLongMin, kLongMin, 123, kLongMin});
}

TEST(CastRules, IntegerToIntegerWraps) {
  expect_cast<long, int>(qm::cast_i32_i64, {-1, kIntMin}, {-1, static_cast<long>(kIntMin)});
  expect_cast<long, unsigned int>(qm::cast_u32_i64, {4294967295u}, {4294967295L});
  expect_cast<long, unsigned long>(qm::cast_u64_i64, {kU64Max, 1UL << 63}, {-1, kLongMin});
  // Narrowing keeps the low 32 bits: 2^31 becomes the minimum, 2^32 + 5 becomes 5, and the
  // smallest long has only zeros there and becomes 0.
  expect_cast<int, long>(qm::cast_i64_i32, {1L << 31, (1L << 32) + 5, -1, kLongMin},
                         {kIntMin, 5, -1, 0});
  expect_cast<int, unsigned int>(qm::cast_u32_i32, {4294967295u, 7u}, {-1, 7});
  expect_cast<int, unsigned long>(qm::cast_u64_i32, {kU64Max, (1UL << 32) + 9}, {-1, 9});
  expect_cast<unsigned long, unsigned int>(qm::cast_u32_u64, {4294967295u}, {4294967295UL});
  // A negative int is taken modulo 2^64, so -2^31 becomes 2^64 - 2^31, which is kU64Max -
  // 2147483647.
  expect_cast<unsigned long, int>(qm::cast_i32_u64, {-1, kIntMin},
                                  {kU64Max, kU64Max - 2147483647UL});
  expect_cast<unsigned long, long>(qm::cast_i64_u64, {-1, kLongMin}, {kU64Max, 1UL << 63});
  expect_cast<unsigned int, unsigned long>(qm::cast_u64_u32, {kU64Max, (1UL << 32) + 3},
                                           {4294967295u, 3u});
  expect_cast<unsigned int, int>(qm::cast_i32_u32, {-1, kIntMin}, {4294967295u, 2147483648u});
  expect_cast<unsigned int, long>(qm::cast_i64_u32, {-1, (1L << 32) + 4}, {4294967295u, 4u});
}

TEST(CastLayouts, ResultIsContiguousAndFollowsTheView) {
  // Layouts whose element order differs from storage order or whose element count is unusual. The
  // sliced view, for example, visits positions 9, 11, 5, 7, and the 0-d view has the single
  // position 4.
  const qm::Tensor<int> sources[] = {
      qm_test::iota_view(6, {3, 2}, {1, 3}, 0),                     // transposed
      qm_test::iota_view(12, {2, 2}, {-4, 2}, 9),                   // sliced, reversed rows
      qm_test::iota_view(4, {3, 4}, {0, 1}, 0),                     // broadcast
      qm_test::iota_view(8, {5}, {1}, 3, qm::ViewKind::Flat),       // flat with offset
      qm_test::iota_view(5, {}, {}, 4),                             // 0-d
      qm_test::iota_view(5, {3, 0}, {0, 1}, 0),                     // zero extent
  };
  for (const qm::Tensor<int>& src : sources) {
    SCOPED_TRACE(::testing::Message() << "shape rank " << src.shape.size());
    const qm::Tensor<double> out = qm::cast_i32_f64(src);
    EXPECT_EQ(out.shape, src.shape);
    // The strides must follow from the shape and not from the source: the transposed (3, 2) view
    // has {1, 3}, its cast {2, 1}.
    EXPECT_EQ(out.strides, qm::detail::row_major_strides(src.shape));
    EXPECT_EQ(out.offset, 0);
    EXPECT_TRUE(out.contiguous);
    EXPECT_EQ(out.view_kind, qm::ViewKind::Strided);
    const std::vector<int> expected = src.to_vector();
    const std::vector<double> got = out.to_vector();
    ASSERT_EQ(got.size(), expected.size());
    // An int converts to double exactly, so the mixed comparison loses nothing.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);
  }
}

// Writes to a different element on each side, then reads that element on the other side, so
// sharing in either direction would show.
TEST(CastLayouts, ResultSharesNothingWithTheSource) {
  qm::Tensor<float> src({2}, 1.0f);
  qm::Tensor<double> out = qm::cast_f32_f64(src);
  out.data[0] = 5.0;
  src.data[1] = 7.0f;
  EXPECT_EQ(src.data[0], 1.0f);
  EXPECT_EQ(out.data[1], 1.0);
}

TEST(CastPointClouds, InnerTensorsAreCastWithTheirOwnShapes) {
  qm::Tensor<float> a({5, 3}, 0.25f);
  qm::Tensor<float> b({3, 2}, 0.0f);
  for (std::size_t i = 0; i < 6; ++i) b.data[i] = static_cast<float>(i);
  b.shape = {2, 3};
  // Element (i, j) is at i + 2j, so the storage 0 to 5 is read as 0, 2, 4 and then 1, 3, 5.
  // Copying the storage as it lies would give the wrong order.
  b.strides = {1, 2};  // transposed inner view
  b.contiguous = false;
  qm::Tensor<qm::Tensor<float>> clouds({2}, a);
  clouds.data[1] = b;
  const qm::Tensor<qm::Tensor<double>> out = qm::cast_pcloud32_pcloud64(clouds);
  ASSERT_EQ(out.shape, Shape{2});
  EXPECT_EQ(out.at(0).shape, (Shape{5, 3}));
  EXPECT_EQ(out.at(1).shape, (Shape{2, 3}));
  // The inner results must be compact too, although the second source cloud is a transposed view.
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_TRUE(out.at(k).contiguous);
    EXPECT_EQ(out.at(k).offset, 0);
  }
  EXPECT_EQ(out.at(0).to_vector(), std::vector<double>(15, 0.25));
  EXPECT_EQ(out.at(1).to_vector(), (std::vector<double>{0, 2, 4, 1, 3, 5}));

  // Small whole numbers survive the way to double and back unchanged, so the values must match
  // exactly.
  const qm::Tensor<qm::Tensor<float>> back = qm::cast_pcloud64_pcloud32(out);
  EXPECT_EQ(back.at(1).to_vector(), (std::vector<float>{0, 2, 4, 1, 3, 5}));
  // The round trip must end in new storage, not in that of the source cloud.
  EXPECT_NE(back.at(0).data, a.data);

  // With an extent of 0 there is no inner tensor to cast, but the outer shape must still be kept.
  const qm::Tensor<qm::Tensor<double>> none = qm::cast_pcloud32_pcloud64(
      qm::Tensor<qm::Tensor<float>>({0, 4}, qm::Tensor<float>()));
  EXPECT_EQ(none.shape, (Shape{0, 4}));
}

}  // namespace
