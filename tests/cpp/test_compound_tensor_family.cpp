// The tensor family on Pcf and point-cloud elements: which operations give a
// slot points or numbers of its own and which share them, seen through the
// storage addresses; and the element equality of both families.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "pcf/pcf.h"
#include "tensor/element_family.h"
#include "tensor/join.h"
#include "tensor/tensor.h"

namespace {

using Pcf = qm::Pcf<double, double>;
using Cloud = qm::Tensor<double>;

Pcf pcf(std::vector<Pcf::Point> points) { return Pcf(std::move(points)); }

Cloud cloud(std::vector<double> values) {
  // The tensor starts as zeros of shape {n} and is then filled through its storage; fresh tensors
  // have offset 0 and step 1, so storage index and element index agree here.
  Cloud c({values.size()}, 0.0);
  for (std::size_t i = 0; i < values.size(); ++i) c.data[i] = values[i];
  return c;
}

qm::Tensor<long> positions(std::vector<long> v) {
  qm::Tensor<long> t({v.size()}, 0);
  for (std::size_t i = 0; i < v.size(); ++i) t.data[i] = v[i];
  return t;
}

TEST(CompoundTensorFamily, PcfEqualityComparesPointLists) {
  using F = qm::ElementFamily<Pcf>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(F::equal(pcf({{0, 1}, {2, 3}}), pcf({{0, 1}, {2, 3}})));
  // Coordinates compare as numbers, not as bits: -0.0 equals 0.0, while in the next check a NaN
  // differs even from itself.
  EXPECT_TRUE(F::equal(pcf({{0, -0.0}}), pcf({{0, 0.0}})));
  EXPECT_FALSE(F::equal(pcf({{0, nan}}), pcf({{0, nan}})));
  // The extra point (1, 1) repeats the value already held on [0, 2), so both lists describe the
  // same function. They still differ, because the points are compared and not the functions.
  EXPECT_FALSE(F::equal(pcf({{0, 1}, {2, 3}}), pcf({{0, 1}, {1, 1}, {2, 3}})));  // redundant point
  EXPECT_FALSE(F::equal(pcf({{0, 1}, {2, 3}}), pcf({{0, 1}, {2.5, 3}})));
  EXPECT_EQ(F::default_element().points.size(), 1u);
}

TEST(CompoundTensorFamily, PointCloudEqualityComparesShapesAndValues) {
  using F = qm::ElementFamily<Cloud>;
  EXPECT_TRUE(F::equal(cloud({1, 2}), cloud({1, 2})));
  // Both clouds store 1, 2; only the shapes {2} and {1, 2} tell them apart.
  EXPECT_FALSE(F::equal(cloud({1, 2}), cloud({1, 2}).reshape({1, 2})));
  EXPECT_FALSE(F::equal(cloud({std::nan("")}), cloud({std::nan("")})));
  // A default cloud is 0-dimensional. An empty shape still has one element, which is why data[0]
  // can be read below.
  const Cloud d = F::default_element();
  EXPECT_TRUE(d.shape.empty());
  EXPECT_EQ(d.data[0], 0.0);
}

TEST(CompoundTensorFamily, PcfSlotsOwnTheirPoints) {
  qm::Tensor<Pcf> t({2}, Pcf());
  t.data[0] = pcf({{0, 1}, {1, 2}});
  t.data[1] = pcf({{0, 3}});
  // Slot i of r must equal slot j of t and keep its points at another address. Equality alone
  // would accept shared points, and a different address alone would accept wrong ones.
  const auto owns = [&](const qm::Tensor<Pcf>& r, std::size_t i, std::size_t j) {
    return r.data[i].points.data() != t.data[j].points.data() &&
           qm::ElementFamily<Pcf>::equal(r.data[i], t.data[j]);
  };
  // points compare by value: equal lists in other buffers
  const qm::Tensor<Pcf> c = t.copy();
  EXPECT_TRUE(owns(c, 0, 0) && owns(c, 1, 1));
  // Position 1 is taken twice, so the two results must be separate from t and also, as checked
  // below, from each other.
  const qm::Tensor<Pcf> s = t.index_select(0, positions({1, 1}));
  EXPECT_TRUE(owns(s, 0, 1) && owns(s, 1, 1));
  EXPECT_NE(s.data[0].points.data(), s.data[1].points.data());
  // Joining t to itself gives four slots; slot 2 is the second appearance of t's slot 0.
  const qm::Tensor<Pcf> j = qm::concatenate<Pcf>({t, t}, 0);
  EXPECT_TRUE(owns(j, 2, 0));
  qm::Tensor<Pcf> u({3}, Pcf());
  const Pcf f = pcf({{0, 9}});
  u.outer_fill({}, f);
  EXPECT_NE(u.data[0].points.data(), f.points.data());
  EXPECT_NE(u.data[0].points.data(), u.data[1].points.data());
  EXPECT_TRUE(qm::ElementFamily<Pcf>::equal(u.data[2], f));
}

TEST(CompoundTensorFamily, PointCloudSlotsShareExceptInSliceAssignment) {
  qm::Tensor<Cloud> t({2}, Cloud());
  // The values read 3, 2, 1 while the storage still holds 1, 2, 3. The slice assignment at the end
  // relies on this difference between reading order and storage order.
  t.data[0] = cloud({1, 2, 3}).slice({qm::slice_range(std::nullopt, std::nullopt, -1)});  // a reversed view
  t.data[1] = cloud({4});
  EXPECT_EQ(t.copy().data[0].data, t.data[0].data);
  EXPECT_EQ(t.masked_select(qm::Tensor<bool>({2}, true)).data[1].data, t.data[1].data);
  EXPECT_EQ(qm::stack<Cloud>({t}, 0).data[0].data, t.data[0].data);
  qm::Tensor<Cloud> u({3}, Cloud());
  EXPECT_EQ(u.data[0].data, u.data[2].data);  // one default storage for all slots
  const Cloud fill = cloud({7, 8});
  // Slot 1 is left out, so it keeps the default storage until the assignment below replaces it.
  u.index_fill(0, positions({0, 2}), fill);
  EXPECT_EQ(u.data[0].data, fill.data);
  EXPECT_EQ(u.data[2].data, fill.data);
  // The slice holds one slot, matching the one position given.
  u.index_assign(0, positions({1}), t.slice({qm::slice_range(0, 1, std::nullopt)}));
  EXPECT_EQ(u.data[1].data, t.data[0].data);
  // slice assignment: contiguous copies of their own, offset 0
  u.assign(t.slice({qm::slice_range(0, 1, std::nullopt)}));
  // The single source slot is spread over all three slots of u. Each must hold the values 3, 2, 1
  // in storage that is neither t's nor, for the first two slots, one another's.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(u.data[i].data, t.data[0].data);
    EXPECT_TRUE(u.data[i].contiguous);
    EXPECT_EQ(u.data[i].offset, 0);
    EXPECT_TRUE(u.data[i].array_equal(t.data[0]));
  }
  EXPECT_NE(u.data[0].data, u.data[1].data);
  // A copy written out in reading order begins with 3; a copy of the raw storage would begin with
  // 1.
  EXPECT_EQ(u.data[0].data[0], 3.0);
}

}  // namespace
