// The tensor family on matrix and barcode elements: item assignment writes
// elements that share nothing, every other write copies the element (a
// handle for matrices, the pairs for barcodes), and equality is the element
// family's.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "matrix/distance_matrix.h"
#include "matrix/symmetric_matrix.h"
#include "ph/barcode.h"
#include "tensor/join.h"
#include "tensor/tensor.h"

namespace {

// Gives the typed tests one way to make an element from a number, read that number back and find
// the element's storage, with handle telling whether copies share it.
template <class E>
struct Elements;

template <class M>
struct MatrixElements {
  static constexpr bool handle = true;
  // Order 2 with stored entry k (the last packed entry).
  static M make(double k) {
    M m(2);
    // Order 2 is enough for both matrix kinds to have a stored entry, so the last index is valid
    // even where the diagonal is not stored.
    m.storage()[m.storage_count() - 1] = static_cast<typename M::value_type>(k);
    return m;
  }
  static double id(const M& m) { return m.storage()[m.storage_count() - 1]; }
  static const void* storage(const M& m) { return m.storage(); }
};
template <class T>
struct Elements<qm::SymmetricMatrix<T>> : MatrixElements<qm::SymmetricMatrix<T>> {};
template <class T>
struct Elements<qm::DistanceMatrix<T>> : MatrixElements<qm::DistanceMatrix<T>> {};

template <class T>
struct Elements<qm::ph::Barcode<T>> {
  static constexpr bool handle = false;
  // k is kept as the birth of a single pair, so id can read it back and the pairs buffer is never
  // empty.
  static qm::ph::Barcode<T> make(double k) { return qm::ph::Barcode<T>({{T(k), T(k + 0.5)}}); }
  static double id(const qm::ph::Barcode<T>& b) { return b.pairs.at(0).birth; }
  static const void* storage(const qm::ph::Barcode<T>& b) { return b.pairs.data(); }
};

template <class E>
qm::Tensor<E> ids(std::size_t n) {
  qm::Tensor<E> t({n}, E());
  // Each element is built by its own make call, so no two share storage, even though the
  // constructor filled the tensor from one E().
  for (std::size_t i = 0; i < n; ++i) t.at(i) = Elements<E>::make(double(i));
  return t;
}

template <class E>
class MatrixBarcodeFamily : public ::testing::Test {};

using FamilyElements =
    ::testing::Types<qm::SymmetricMatrix<float>, qm::SymmetricMatrix<double>,
                     qm::DistanceMatrix<float>, qm::DistanceMatrix<double>,
                     qm::ph::Barcode<float>, qm::ph::Barcode<double>>;
TYPED_TEST_SUITE(MatrixBarcodeFamily, FamilyElements);

TYPED_TEST(MatrixBarcodeFamily, AssignWritesElementsOfTheirOwn) {
  using E = TypeParam;
  using X = Elements<E>;
  // A 0-d right-hand side is broadcast, so one element is written to three positions. Each must
  // still get its own storage, even for matrices, whose plain copies share.
  qm::Tensor<E> rhs({}, X::make(7));
  qm::Tensor<E> t = ids<E>(3);
  t.assign(rhs);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(X::id(t.at(i)), 7);
    EXPECT_NE(X::storage(t.at(i)), X::storage(rhs.data[0]));
    EXPECT_NE(X::storage(t.at(i)), X::storage(t.at((i + 1) % 3)));
  }
  // Aliasing: positions 0..1 into 1..2 store copies of the former 0 and 1.
  qm::Tensor<E> x = ids<E>(3);
  const qm::Tensor<E> before = x.copy();
  // Source and target overlap at position 1. Writing from the front without keeping the old values
  // would give 0, 0, 0, whereas the expected result is 0, 0, 1.
  x.slice({qm::SliceRange{1, 3, {}}}).assign(x.slice({qm::SliceRange{0, 2, {}}}));
  EXPECT_EQ(X::id(x.at(0)), 0);
  EXPECT_EQ(X::id(x.at(1)), 0);
  EXPECT_EQ(X::id(x.at(2)), 1);
  EXPECT_NE(X::storage(x.at(1)), X::storage(x.at(0)));
  // What the replaced positions held lives on where it was shared.
  EXPECT_EQ(X::id(before.at(2)), 2);
}

TYPED_TEST(MatrixBarcodeFamily, OtherWritesCopyTheElement) {
  using E = TypeParam;
  using X = Elements<E>;
  const qm::Tensor<E> t = ids<E>(4);
  const qm::Tensor<E> joined = qm::concatenate<E>({t, t}, 0);
  // Each part has four elements, so position 5 is element 5 - 4 = 1 of the second part.
  EXPECT_EQ(X::storage(joined.at(5)) == X::storage(t.at(1)), X::handle);
  // The index tensor is filled with 3, so element 3 is picked twice.
  const qm::Tensor<E> picked = t.index_select(0, qm::Tensor<long>({2}, 3L));
  EXPECT_EQ(X::id(picked.at(1)), 3);
  EXPECT_EQ(X::storage(picked.at(0)) == X::storage(t.at(3)), X::handle);
  qm::Tensor<E> filled = ids<E>(4);
  const E v = X::make(9);
  filled.index_fill(0, qm::Tensor<long>({1}, 2L), v);
  // The mask is false throughout, so this fill must write nothing; element 1 keeps its number
  // below.
  filled.multi_axis_fill({{0, qm::Tensor<bool>({4}, false)}}, v);
  EXPECT_EQ(X::id(filled.at(1)), 1);
  EXPECT_EQ(X::storage(filled.at(2)) == X::storage(v), X::handle);
}

TYPED_TEST(MatrixBarcodeFamily, ArrayEqualComparesElementsInPlace) {
  using E = TypeParam;
  using X = Elements<E>;
  const qm::Tensor<E> t = ids<E>(3);
  EXPECT_TRUE(t.array_equal(t.copy()));
  qm::Tensor<E> other = ids<E>(3);
  // NaN differs from itself, so a tensor holding it is not even equal to itself, and array_equal
  // may not shortcut on shared storage.
  other.at(2) = X::make(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(other.array_equal(other));
  EXPECT_FALSE(t.array_equal(other));
  // Infinity equals itself; for barcodes the death, infinity + 0.5, is infinity as well.
  other.at(2) = X::make(std::numeric_limits<double>::infinity());
  EXPECT_TRUE(other.array_equal(other.copy()));
  EXPECT_FALSE(t.array_equal(ids<E>(2)));
  // The shapes match and there are no elements to compare, so the different fills do not matter.
  EXPECT_TRUE(qm::Tensor<E>({0}, E()).array_equal(qm::Tensor<E>({0}, X::make(1))));
}

TEST(MatrixFamily, DistanceEqualityIgnoresTheDiagonalAndSymmetricCountsIt) {
  EXPECT_TRUE(qm::DistanceMatrix<float>(1) == qm::DistanceMatrix<float>(1));
  EXPECT_FALSE(qm::DistanceMatrix<float>(0) == qm::DistanceMatrix<float>(1));
  qm::SymmetricMatrix<double> a(2), b(2);
  a.set(1, 1, 1.0);
  // The tensors hold handles to a and b, so the later change to b shows through tb without
  // rebuilding it.
  const qm::Tensor<qm::SymmetricMatrix<double>> ta({}, a), tb({}, b);
  EXPECT_FALSE(ta.array_equal(tb));
  b.set(1, 1, 1.0);
  EXPECT_TRUE(ta.array_equal(tb));  // the elements share b's entries
}

}  // namespace
