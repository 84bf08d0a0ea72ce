/*
 * Checks the packed triangular matrices and the barcode value type through their public calls. The
 * matrix tests run for float and double, write entries in either index order, then read the raw
 * storage to pin its layout. Copies of a matrix share one storage, while copies of a barcode are
 * independent. Many failing calls are compared by message, which shows which of several broken
 * rules was tested first.
 */
#include "test_support.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "matrix/distance_matrix.h"
#include "matrix/symmetric_matrix.h"
#include "ph/barcode.h"

namespace {

using qm_test::message_of;

template <class T>
class MatrixTest : public ::testing::Test {};
using ValueTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(MatrixTest, ValueTypes);

TYPED_TEST(MatrixTest, PackedPositionsFollowRows) {
  using T = TypeParam;
  qm::DistanceMatrix<T> d(4);
  qm::SymmetricMatrix<T> s(4);
  // Order 4 needs 4 * 3 / 2 = 6 entries below the diagonal, and 4 * 5 / 2 = 10 with it.
  EXPECT_EQ(d.storage_count(), 6u);
  EXPECT_EQ(s.storage_count(), 10u);
  // v counts through the lower triangle row by row, so entry (i, j) receives i * (i + 1) / 2 + j +
  // 1; (3, 1) gets 8, found again at distance position 4.
  T v = 1;
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j <= i; ++j, v += 1) {
      s.set(j, i, v);  // either order names the same entry
      if (i != j) d.set(j, i, v);
    }
  for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(s.storage()[k], T(k + 1));
  // Distance entries skip the diagonal: (1,0),(2,0),(2,1),(3,0),(3,1),(3,2).
  const T expected[] = {2, 4, 5, 7, 8, 9};
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(d.storage()[k], expected[k]);
  EXPECT_EQ(d.get(2, 3), d.get(3, 2));
  EXPECT_EQ(d.get(3, 3), T(0));
}

TYPED_TEST(MatrixTest, SmallOrders) {
  using T = TypeParam;
  qm::DistanceMatrix<T> d0, d1(1);
  EXPECT_EQ(d0.storage_count(), 0u);
  EXPECT_NE(d0.data(), nullptr);
  EXPECT_EQ(d1.storage_count(), 0u);
  EXPECT_EQ(d1.get(0, 0), T(0));
  d1.set(0, 0, T(0));
  EXPECT_FALSE(d0 == d1);  // different orders, no entries either way
  EXPECT_EQ(message_of([&] { d1.get(1, 0); }),
            "DistanceMatrix index (1, 0) out of range for matrix of size 1");
  qm::SymmetricMatrix<T> s1(1);
  EXPECT_EQ(s1.storage_count(), 1u);
  EXPECT_NE(qm::SymmetricMatrix<T>().data(), nullptr);
}

TYPED_TEST(MatrixTest, DistanceChecksInOrder) {
  using T = TypeParam;
  const T nan = std::numeric_limits<T>::quiet_NaN();
  qm::DistanceMatrix<T> d(5);
  // The bound check comes first and names the indices as passed.
  EXPECT_EQ(message_of([&] { d.set(5, 0, T(-1)); }),
            "DistanceMatrix index (5, 0) out of range for matrix of size 5");
  EXPECT_EQ(message_of([&] { d.get(7, 2); }),
            "DistanceMatrix index (7, 2) out of range for matrix of size 5");
  EXPECT_THROW(d.check_index(0, 5), std::out_of_range);
  // -1 on the diagonal breaks two rules and the sign rule reports first. NaN passes the sign test
  // because NaN < 0 is false, then fails as a nonzero diagonal.
  EXPECT_EQ(message_of([&] { d.set(2, 2, T(-1)); }), "Distance matrix entries must be nonnegative");
  EXPECT_EQ(message_of([&] { d.set(2, 2, nan); }), "Diagonal entries of a distance matrix must be zero");
  EXPECT_EQ(message_of([&] { d.set(2, 2, T(0.5)); }),
            "Diagonal entries of a distance matrix must be zero");
  EXPECT_THROW(d.set(1, 0, T(-1)), std::invalid_argument);
  // Negative zero compares equal to zero, so it satisfies both rules.
  d.set(2, 2, T(-0.0));
  EXPECT_EQ(d, qm::DistanceMatrix<T>(5));  // nothing stored by any of the above
  d.set(3, 1, nan);
  EXPECT_TRUE(std::isnan(d.get(1, 3)));
  // Equality goes by entry values even against itself, so one NaN makes it false.
  EXPECT_FALSE(d == d);
}

TYPED_TEST(MatrixTest, DistanceFill) {
  using T = TypeParam;
  // The fill value is checked even though order 0 has no entry to hold it.
  EXPECT_EQ(message_of([] { qm::DistanceMatrix<T>(0, T(-1)); }),
            "Distance matrix entries must be nonnegative");
  qm::DistanceMatrix<T> z(3, T(-0.0));
  // 0.0 == -0.0 holds, so only the sign bit shows that the fill was stored unaltered.
  EXPECT_TRUE(std::signbit(z.get(1, 0)));
  qm::DistanceMatrix<T> q(3, std::numeric_limits<T>::quiet_NaN());
  EXPECT_TRUE(std::isnan(q.get(2, 1)));
  qm::SymmetricMatrix<T> s(3, T(-2.5));
  EXPECT_EQ(s.get(0, 2), T(-2.5));
}

TYPED_TEST(MatrixTest, CopiesShareStorage) {
  using T = TypeParam;
  qm::DistanceMatrix<T> a(4);
  qm::DistanceMatrix<T> b = a;
  b.set(1, 0, T(3));
  EXPECT_EQ(a.get(1, 0), T(3));
  qm::DistanceMatrix<T> c(4);
  c.set(0, 1, T(3));
  EXPECT_EQ(a, c);  // equal entries, separate storage
  qm::SymmetricMatrix<T> s(3), t;
  t = s;
  t.set(2, 0, T(-7));
  EXPECT_EQ(s.get(0, 2), T(-7));
  EXPECT_EQ(message_of([&] { s.get(3, 0); }),
            "SymmetricMatrix index (3, 0) out of range for matrix of size 3");
}

TYPED_TEST(MatrixTest, HugeOrdersFailBeforeAllocating) {
  using T = TypeParam;
  // Order 2^32 would need about 2^63 entries, more bytes than size_t can count. For the maximum, n
  // + 1 wraps to 0, so an unguarded product would ask for no storage at all.
  constexpr std::size_t big[] = {std::numeric_limits<std::size_t>::max(),
                                 std::size_t(1) << 32, std::size_t(3037000500)};
  for (std::size_t n : big) {
    // The fill is invalid too, so bad_alloc shows that the size is judged before the fill.
    EXPECT_THROW(qm::DistanceMatrix<T>(n, T(-1)), std::bad_alloc) << n;
    EXPECT_THROW(qm::SymmetricMatrix<T>{n}, std::bad_alloc) << n;
  }
}

TEST(Barcode, ValueSemantics) {
  using P = qm::ph::PersistencePair<double>;
  const double inf = std::numeric_limits<double>::infinity();
  qm::ph::Barcode<double> a({P{0, 1}, P{0.5, inf}});
  qm::ph::Barcode<double> b = a;
  b.pairs[0].death = 2;
  EXPECT_EQ(a.pairs[0].death, 1);
  EXPECT_FALSE(a == b);
  b.pairs[0].death = 1;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == qm::ph::Barcode<double>({P{0.5, inf}, P{0, 1}}));  // order matters
  EXPECT_TRUE(qm::ph::Barcode<float>() == qm::ph::Barcode<float>());
  qm::ph::Barcode<double> n({P{std::nan(""), 1}});
  EXPECT_FALSE(n == n);
  EXPECT_TRUE(qm::ph::is_infinite(inf));
  // For float, the largest finite value already counts as infinite; below, negative infinity and
  // NaN do not.
  EXPECT_TRUE(qm::ph::is_infinite(std::numeric_limits<float>::max()));
  EXPECT_FALSE(qm::ph::is_infinite(-inf));
  EXPECT_FALSE(qm::ph::is_infinite(std::nan("")));
}

}  // namespace
