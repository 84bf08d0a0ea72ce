// The numpy-like family compiled for element types of this test: a value
// that counts its copies and a handle that shares its storage. The family
// must not depend on numbers, and must copy elements no more than it writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tensor/axis_views_impl.h"
#include "tensor/join_impl.h"
#include "tensor/negation_impl.h"
#include "tensor/reshape_impl.h"
#include "tensor/selection_impl.h"
#include "tensor/slicing_impl.h"
#include "tensor/split_impl.h"
#include "tensor/tensor_impl.h"
#include "test_support.h"

namespace {

// A value that counts every copy made of any instance.
struct Counted {
  // One counter serves all instances and is not reset between tests, so tests compare differences
  // through copies_of.
  static inline long copies = 0;
  long v = 0;
  Counted() = default;
  Counted(long x) : v(x) {}
  // Declaring the copy operations suppresses the implicit moves, so moving a Counted also lands
  // here or in the assignment and is counted.
  Counted(const Counted& o) : v(o.v) { ++copies; }
  Counted& operator=(const Counted& o) {
    v = o.v;
    ++copies;
    return *this;
  }
  bool operator==(const Counted& o) const { return v == o.v; }
  Counted operator-() const { return Counted(-v); }
  Counted operator+(const Counted& o) const { return Counted(v + o.v); }
  Counted operator-(const Counted& o) const { return Counted(v - o.v); }
};

// A handle: copies share the pointee.
struct Handle {
  std::shared_ptr<long> p = std::make_shared<long>(0);
};

}  // namespace

// Has to stand before the instantiations below, because a specialisation must be declared before
// its first use. Handle has no operator==, so equal supplies the comparison, by pointee and not by
// pointer.
template <>
struct qm::ElementFamily<Handle> {
  static Handle default_element() { return Handle{}; }
  static Handle deep_copy(const Handle& h) { return Handle{std::make_shared<long>(*h.p)}; }
  static bool equal(const Handle& a, const Handle& b) { return *a.p == *b.p; }
};

// Counted gets the negation family because it defines minus; Handle has no arithmetic and is left
// out of it.
QM_INSTANTIATE_TENSOR_MEMBERS(Counted)
QM_INSTANTIATE_RESHAPE(Counted)
QM_INSTANTIATE_AXIS_VIEWS(Counted)
QM_INSTANTIATE_SLICING(Counted)
QM_INSTANTIATE_JOIN(Counted)
QM_INSTANTIATE_SPLIT(Counted)
QM_INSTANTIATE_SELECTION(Counted)
QM_INSTANTIATE_NEGATION(Counted)
QM_INSTANTIATE_ARRAY_EQUAL(Counted)
QM_INSTANTIATE_TENSOR_MEMBERS(Handle)
QM_INSTANTIATE_RESHAPE(Handle)
QM_INSTANTIATE_AXIS_VIEWS(Handle)
QM_INSTANTIATE_SLICING(Handle)
QM_INSTANTIATE_JOIN(Handle)
QM_INSTANTIATE_SPLIT(Handle)
QM_INSTANTIATE_SELECTION(Handle)
QM_INSTANTIATE_ARRAY_EQUAL(Handle)

namespace {

using T = qm::Tensor<Counted>;

// Writes v directly, so numbering the elements adds no copies beyond those of the constructor.
T iota(std::vector<std::size_t> shape) {
  T t(shape, Counted{});
  for (std::size_t i = 0; i < t.element_count(); ++i) t.data[i].v = static_cast<long>(i);
  return t;
}

// to_vector copies every element, so vals is kept outside the lambdas given to copies_of.
std::vector<long> vals(const T& t) {
  std::vector<long> out;
  for (const Counted& c : t.to_vector()) out.push_back(c.v);
  return out;
}

// Copies made by f.
template <class F>
long copies_of(F&& f) {
  const long before = Counted::copies;
  f();
  return Counted::copies - before;
}

using qm_test::mask;
using qm_test::positions;

TEST(TensorFamilyGeneric, ViewsCopyNoElement) {
  T t = iota({2, 3});
  EXPECT_EQ(copies_of([&] {
              t.flatten();
              t.reshape({3, -1});
              t.transpose({}).swapaxes(0, 1).squeeze().expand_dims(-1).broadcast_to({4, 2, 3, 1});
              t.slice({qm::slice_index(1)});
              qm::array_split(t, 2, 1);
              EXPECT_TRUE(t.array_equal(t));
            }),
            0);
  EXPECT_EQ(vals(t.transpose({}).flatten()), (std::vector<long>{0, 3, 1, 4, 2, 5}));
}

TEST(TensorFamilyGeneric, WritesCopyOnceEachAndNewStorageIsFilledOnce) {
  T t = iota({2, 3});
  // a new tensor: one fill per element, then one write per element
  EXPECT_EQ(copies_of([&] { t.transpose({}).copy(); }), 12);
  EXPECT_EQ(copies_of([&] { t.masked_select(mask({true, false, true, false, false, true}).reshape({2, 3})); }),
            6);
  T values = iota({3});
  T block = iota({2, 2});
  // Writes into existing storage, so there is no fill: two rows times two positions make 4 copies.
  EXPECT_EQ(copies_of([&] { t.index_assign(1, positions({2, 0}), block); }), 4);
  // Position 1 is listed twice and written twice in each of the two rows, which makes 4 copies;
  // the extra one is a copy of the fill value.
  EXPECT_EQ(copies_of([&] { t.index_fill(1, positions({1, 1}), Counted{7}); }), 1 + 4);
  EXPECT_EQ(vals(t), (std::vector<long>{1, 7, 0, 3, 7, 2}));
  EXPECT_EQ(copies_of([&] { t.slice({qm::slice_index(0)}).assign(values); }), 3);
  EXPECT_EQ(vals(t), (std::vector<long>{0, 1, 2, 3, 7, 2}));
  T joined;
  // The result has 12 elements, each filled once and written once. Assigning the result to joined
  // hands over storage and copies no element.
  EXPECT_EQ(copies_of([&] { joined = qm::concatenate<Counted>({t, t}, 0); }), 24);
  EXPECT_EQ(vals(joined.neg()), (std::vector<long>{0, -1, -2, -3, -7, -2, 0, -1, -2, -3, -7, -2}));
  EXPECT_EQ(vals(values.rsub(Counted{10})), (std::vector<long>{10, 9, 8}));
}

TEST(TensorFamilyGeneric, HandlesAreSharedByCopiesAndSelections) {
  // The fill puts one shared handle in all three places, so the loop gives each place a pointee of
  // its own.
  qm::Tensor<Handle> t({3}, Handle{});
  for (std::size_t i = 0; i < 3; ++i) t.data[i] = Handle{std::make_shared<long>(static_cast<long>(i))};
  qm::Tensor<Handle> c = t.copy();
  EXPECT_EQ(c.data[1].p, t.data[1].p);  // the handle, not the value
  // Position -1 counts from the end, so on three elements it selects element 2.
  qm::Tensor<Handle> s = t.outer_select({{0, qm::OuterSelector(positions({-1, 0}))}});
  EXPECT_EQ(s.data[0].p, t.data[2].p);
  EXPECT_TRUE(t.array_equal(c));
  // a default element of its own for each new tensor element
  qm::Tensor<Handle> fresh = qm::stack<Handle>({t, t}, 0);
  // The stacked shape is {2, 3}, so position 4 is row 1, column 1, which came from element 1 of t.
  EXPECT_EQ(fresh.data[4].p, t.data[1].p);
  qm::Tensor<Handle> d({1}, qm::ElementFamily<Handle>::deep_copy(t.data[2]));
  EXPECT_NE(d.data[0].p, t.data[2].p);
  // The slice holds just element 2. It equals d although the pointers differ, because both
  // pointees are 2.
  EXPECT_TRUE(d.array_equal(t.slice({qm::slice_range(2, std::nullopt, std::nullopt)})));
}

}  // namespace
