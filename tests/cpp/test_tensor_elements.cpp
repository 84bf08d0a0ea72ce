// Tensors whose elements are Pcfs, point clouds, matrices and barcodes: how
// construction, to_vector and copy treat values and handles.

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>
#include <vector>

#include "test_support.h"
#include "matrix/distance_matrix.h"
#include "matrix/symmetric_matrix.h"
#include "pcf/pcf.h"
#include "ph/barcode.h"
#include "tensor/cast.h"
#include "tensor/element_types.h"
#include "tensor/tensor.h"

namespace {

using Shape = std::vector<std::size_t>;

// Each specialisation also sets handle, which says whether a copied element is expected to share
// its inner storage. The typed tests compare shares with handle, so one test body serves values
// and handles alike. The primary template has no definition, so an element type without a
// specialisation fails to compile.
template <class E>
struct Kind;  // make(k): an element that tells k apart; shares(a, b): same inner storage

template <class T>
struct Kind<qm::Pcf<T, T>> {
  // make(3) gives the points (0, 3) and (1, 4), so the values differ with k while the times stay
  // in order.
  static qm::Pcf<T, T> make(int k) {
    return qm::Pcf<T, T>({{T(0), T(k)}, {T(1), T(k + 1)}});
  }
  static bool shares(const qm::Pcf<T, T>& a, const qm::Pcf<T, T>& b) {
    return a.points.data() == b.points.data();
  }
  static constexpr bool handle = false;
};

template <class T>
struct Kind<qm::Tensor<T>> {
  // k sets the second extent as well as the fill, so make(0) is 2x1 and make(3) is 2x4; mixed-up
  // elements then differ in shape too.
  static qm::Tensor<T> make(int k) { return qm::Tensor<T>({2, static_cast<std::size_t>(k) + 1}, T(k)); }
  static bool shares(const qm::Tensor<T>& a, const qm::Tensor<T>& b) { return a.data == b.data; }
  static constexpr bool handle = true;
};

template <class M>
struct MatrixKind {
  // The order is k + 2, so even make(0) has entries, and elements with different k differ in size
  // as well as in value.
  static M make(int k) { return M(static_cast<std::size_t>(k) + 2, typename M::value_type(k)); }
  static bool shares(const M& a, const M& b) { return a.data() == b.data(); }
  static constexpr bool handle = true;
};
template <class T>
struct Kind<qm::SymmetricMatrix<T>> : MatrixKind<qm::SymmetricMatrix<T>> {};
template <class T>
struct Kind<qm::DistanceMatrix<T>> : MatrixKind<qm::DistanceMatrix<T>> {};

template <class T>
struct Kind<qm::ph::Barcode<T>> {
  // The two pairs keep the vector non-empty. Two empty vectors may both return a null data() and
  // would then look shared.
  static qm::ph::Barcode<T> make(int k) {
    return qm::ph::Barcode<T>({{T(k), T(k + 1)}, {T(0), T(k + 2)}});
  }
  static bool shares(const qm::ph::Barcode<T>& a, const qm::ph::Barcode<T>& b) {
    return a.pairs.data() == b.pairs.data();
  }
  static constexpr bool handle = false;
};

// Compares by value, whichever storage is used: tensors by shape and row-major elements, Pcfs by
// size and text, the rest by their own operator==.
template <class E>
bool same_value(const E& a, const E& b) {
  // Tensors are sorted out first. The next condition names E::value_type, so each type that
  // reaches it must have that member.
  if constexpr (std::is_same_v<E, qm::Tensor<float>> || std::is_same_v<E, qm::Tensor<double>>)
    return a.shape == b.shape && a.to_vector() == b.to_vector();
  else if constexpr (std::is_same_v<E, qm::Pcf<typename E::value_type, typename E::value_type>>)
    return a.size() == b.size() && a.to_string() == b.to_string();
  else
    return a == b;
}

template <class E>
class ElementTensor : public ::testing::Test {};

using NonNumericElements =
    ::testing::Types<qm::Pcf32, qm::Pcf64, qm::Pcf32i, qm::Pcf64i, qm::Tensor<float>,
                     qm::Tensor<double>, qm::SymmetricMatrix<float>, qm::SymmetricMatrix<double>,
                     qm::DistanceMatrix<float>, qm::DistanceMatrix<double>,
                     qm::ph::Barcode<float>, qm::ph::Barcode<double>>;
TYPED_TEST_SUITE(ElementTensor, NonNumericElements);

TYPED_TEST(ElementTensor, FillIsCopiedByTheElementType) {
  using E = TypeParam;
  const E fill = Kind<E>::make(3);
  qm::Tensor<E> t({2, 2}, fill);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(same_value(t.data[i], fill));
    // The fill is copied with the element's own copy constructor: a handle element points at the
    // fill's storage, a value element gets a buffer of its own.
    EXPECT_EQ(Kind<E>::shares(t.data[i], fill), Kind<E>::handle);
  }
  // The default tensor is 0-d with one default element.
  qm::Tensor<E> d;
  EXPECT_TRUE(d.shape.empty());
  EXPECT_TRUE(same_value(d.data[0], E()));
}

TYPED_TEST(ElementTensor, CopyOfAnyViewIsRowMajor) {
  using E = TypeParam;
  qm::Tensor<E> base({2, 3}, E());
  for (int k = 0; k < 6; ++k) base.data[k] = Kind<E>::make(k);
  // This copies the handle only, so transposed and base view the same six elements and just the
  // fields below differ.
  qm::Tensor<E> transposed = base;
  transposed.shape = {3, 2};
  transposed.strides = {1, 3};
  // contiguous is a stored field that does not follow an assignment to strides, so it is cleared
  // by hand.
  transposed.contiguous = false;

  const qm::Tensor<E> c = transposed.copy();
  EXPECT_EQ(c.shape, (Shape{3, 2}));
  EXPECT_EQ(c.strides, (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(c.offset, 0);
  EXPECT_TRUE(c.contiguous);
  EXPECT_NE(c.data, base.data);
  // Element {i, j} of the transposed view is at position i + 3 * j, so the rows read 0, 3, then 1,
  // 4, then 2, 5.
  const int order[] = {0, 3, 1, 4, 2, 5};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(same_value(c.data[i], base.data[order[i]])) << i;
    EXPECT_EQ(Kind<E>::shares(c.data[i], base.data[order[i]]), Kind<E>::handle) << i;
  }

  // A broadcast source is materialised: each position gets its own element.
  qm::Tensor<E> broadcast = base;
  // With stride 0 and offset 4, all three indices read position 4 of base.
  broadcast.shape = {3};
  broadcast.strides = {0};
  broadcast.offset = 4;
  broadcast.contiguous = false;
  const qm::Tensor<E> b = broadcast.copy();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(same_value(b.data[i], base.data[4]));
    // The new elements are separate, but copy goes only one level deep, so handle elements still
    // share their inner storage. The modulo also compares the last element with the first.
    EXPECT_EQ(Kind<E>::shares(b.data[i], b.data[(i + 1) % 3]), Kind<E>::handle);
  }

  // A flat source gives a strided one-dimensional copy.
  qm::Tensor<E> flat = base;
  flat.shape = {6};
  flat.strides = {1};
  flat.view_kind = qm::ViewKind::Flat;
  const qm::Tensor<E> f = flat.copy();
  EXPECT_EQ(f.view_kind, qm::ViewKind::Strided);
  EXPECT_EQ(f.strides, (std::vector<std::int64_t>{1}));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(same_value(f.data[i], base.data[i]));

  // 0-d and zero-extent sources.
  qm::Tensor<E> scalar = base;
  // With no axes the position is the offset alone, so the copy must hold element 5.
  scalar.shape = {};
  scalar.strides = {};
  scalar.offset = 5;
  const qm::Tensor<E> s = scalar.copy();
  EXPECT_TRUE(s.shape.empty());
  EXPECT_TRUE(same_value(s.data[0], base.data[5]));
  const qm::Tensor<E> z = qm::Tensor<E>({2, 0, 3}, Kind<E>::make(1)).copy();
  EXPECT_EQ(z.shape, (Shape{2, 0, 3}));
  EXPECT_EQ(z.strides, (std::vector<std::int64_t>{0, 3, 1}));
  EXPECT_TRUE(z.contiguous);
}

TYPED_TEST(ElementTensor, ToVectorCopiesInRowMajorOrder) {
  using E = TypeParam;
  qm::Tensor<E> t({2, 2}, E());
  for (int k = 0; k < 4; ++k) t.data[k] = Kind<E>::make(k);
  // Element {i, j} is now at position i + 2 * j, which gives the order 0, 2, 1, 3 expected below.
  t.strides = {1, 2};  // transposed in place
  const std::vector<E> v = t.to_vector();
  ASSERT_EQ(v.size(), 4u);
  const int order[] = {0, 2, 1, 3};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(same_value(v[i], t.data[order[i]]));
    EXPECT_EQ(Kind<E>::shares(v[i], t.data[order[i]]), Kind<E>::handle);
  }
  qm::Tensor<E> scalar({}, Kind<E>::make(2));
  ASSERT_EQ(scalar.to_vector().size(), 1u);
}

TEST(ElementTensorValues, PcfElementsAreIndependent) {
  const qm::Pcf32 fill = Kind<qm::Pcf32>::make(1);
  qm::Tensor<qm::Pcf32> t({3}, fill);
  // One element grows and another has a value overwritten; neither change may reach element 0 or
  // the fill, which keep the points (0, 1) and (1, 2).
  t.at(1).points.push_back({2.0f, 9.0f});
  t.at(2).points[0].value = -4.0f;
  EXPECT_EQ(t.at(0).size(), 2u);
  EXPECT_EQ(t.at(0).points[0].value, 1.0f);
  EXPECT_EQ(fill.size(), 2u);
  EXPECT_EQ(fill.points[0].value, 1.0f);
}

TEST(ElementTensorValues, MatrixCopiesShareEntries) {
  qm::Tensor<qm::SymmetricMatrix<float>> t({2, 2}, qm::SymmetricMatrix<float>(3, 0.0f));
  EXPECT_EQ(t.at_flat(3).size(), 3u);
  const auto c = t.copy();
  // Written after the copy was made: c has its own tensor storage, but its matrices share entries
  // with those of t. Setting (2, 1) also shows at (1, 2), since the matrix is symmetric.
  t.data[2].set(2, 1, 5.0f);
  EXPECT_EQ(c.data[2].get(1, 2), 5.0f);
  qm::Tensor<qm::SymmetricMatrix<double>> d;
  EXPECT_EQ(d.data[0].size(), 0u);
}

TEST(PcfCasts, PointsConvertedCountAndOrderKept) {
  qm::Tensor<qm::Pcf64> src({2}, qm::Pcf64());
  // 1e300 exceeds the range of float and becomes infinity. 1 + 2^-40 rounds to 1.0f, so two points
  // end up with the same time, and the cast must keep both instead of merging them.
  src.data[0] = qm::Pcf64({{0.0, 1e300}, {1.0, -0.5}, {1.0 + 0x1p-40, 0.1}});
  src.data[1] = qm::Pcf64({{0.0, 2.0}});
  const auto out = qm::cast_pcf64_pcf32(src);
  ASSERT_EQ(out.at(0).size(), 3u);
  EXPECT_EQ(out.at(0).points[1].time, 1.0f);
  EXPECT_EQ(out.at(0).points[2].time, 1.0f);
  EXPECT_EQ(out.at(0).points[0].value, std::numeric_limits<float>::infinity());
  EXPECT_EQ(out.at(0).points[2].value, 0.1f);
  // The points are allocated at their exact count, with no spare room from growth.
  EXPECT_EQ(out.at(0).points.capacity(), 3u);
  EXPECT_EQ(out.at(1).size(), 1u);

  const auto wide = qm::cast_pcf32_pcf64(out);
  // Widening keeps the rounded float value; it does not bring back the double 0.1.
  EXPECT_EQ(wide.at(0).points[2].value, static_cast<double>(0.1f));

  // Values wrap; a time outside int32 is refused, since wrapping it would
  // break the order of the times.
  qm::Tensor<qm::Pcf64i> ints({}, qm::Pcf64i({{0, (1L << 32) + 7}, {(1L << 31) - 1, 1L << 31}}));
  // 2^32 + 7 wraps to 7 and the value 2^31 wraps to the smallest int, while the time 2^31 - 1 is
  // the largest that still fits.
  const auto narrow = qm::cast_pcf64i_pcf32i(ints);
  EXPECT_TRUE(narrow.shape.empty());
  ASSERT_EQ(narrow.data[0].size(), 2u);
  EXPECT_EQ(narrow.data[0].points[0].value, 7);
  EXPECT_EQ(narrow.data[0].points[1].time, std::numeric_limits<int>::max());
  EXPECT_EQ(narrow.data[0].points[1].value, std::numeric_limits<int>::min());
  const auto back = qm::cast_pcf32i_pcf64i(narrow);
  EXPECT_EQ(back.data[0].points[1].time, (1L << 31) - 1);
  // One more than the largest int32, so the same cast that passed above must now throw.
  ints.data[0].points[1].time = 1L << 31;
  EXPECT_EQ(qm_test::message_of([&] { qm::cast_pcf64i_pcf32i(ints); }),
            "Pcf time 2147483648 does not fit in int32");
}

TEST(ElementTypeList, KeysAndCount) {
  EXPECT_STREQ(qm::ElementTraits<unsigned long>::key, "Uint64");
  EXPECT_STREQ(qm::ElementTraits<qm::Pcf32i>::key, "Pcf32i");
  EXPECT_STREQ(qm::ElementTraits<qm::Tensor<double>>::key, "PointCloud64");
  EXPECT_STREQ(qm::ElementTraits<qm::ph::Barcode<float>>::key, "Barcode32");
  std::vector<std::string> keys;
  qm::ElementTypes::for_each([&]<class E>() { keys.push_back(qm::ElementTraits<E>::key); });
  // The count and both ends pin the list, so adding an element type means changing this number.
  EXPECT_EQ(keys.size(), 19u);
  EXPECT_EQ(keys.front(), "Bool");
  EXPECT_EQ(keys.back(), "Barcode64");
}

}  // namespace
