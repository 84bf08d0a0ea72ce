// Shape broadcasting and the checks and position lists of masks and index
// tensors, shared by every element type.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tensor/selectors.h"
#include "test_support.h"

namespace {

using Shape = std::vector<std::size_t>;
using qm_test::message_of;

// The length of the list becomes the only extent, so mask({}) has shape {0}.
qm::Tensor<bool> mask(std::vector<bool> bits) {
  qm::Tensor<bool> m({bits.size()}, false);
  for (std::size_t i = 0; i < bits.size(); ++i) m.data[i] = bits[i];
  return m;
}

// Entries are stored unchecked, so negative and out-of-range positions reach the function under
// test.
qm::Tensor<long> positions(std::vector<long> ix) {
  qm::Tensor<long> t({ix.size()}, 0);
  for (std::size_t i = 0; i < ix.size(); ++i) t.data[i] = ix[i];
  return t;
}

TEST(TensorSelectors, BroadcastShapes) {
  // Shapes are aligned at their last axis: {3} acts as {1, 3}, and each extent of 1 stretches to
  // the other one.
  EXPECT_EQ(qm::broadcast_shapes({2, 1}, {3}), (Shape{2, 3}));
  EXPECT_EQ(qm::broadcast_shapes({}, {4}), (Shape{4}));
  EXPECT_EQ(qm::broadcast_shapes({}, {}), Shape{});
  // An extent of 1 stretches to 0 as well, so the result is empty. Extents 0 and 2 clash in the
  // last check because neither of them is 1.
  EXPECT_EQ(qm::broadcast_shapes({0}, {1}), (Shape{0}));
  EXPECT_EQ(qm::broadcast_shapes({1}, {0}), (Shape{0}));
  EXPECT_EQ(message_of([] { qm::broadcast_shapes({2, 3}, {4, 3}); }),
            "Shapes are not broadcast-compatible: (2, 3) and (4, 3)");
  EXPECT_THROW(qm::broadcast_shapes({0}, {2}), std::invalid_argument);
}

TEST(TensorSelectors, AxisChecks) {
  EXPECT_EQ(message_of([] { qm::detail::validate_axis_mask(2, 2, mask({true}), 0); }),
            "axis 2 out of range for tensor with 2 dimensions");
  // Three elements would match the axis length of 3, so it is the rank of 2 alone that gets this
  // mask rejected.
  qm::Tensor<bool> square({1, 3}, true);
  EXPECT_EQ(message_of([&] { qm::detail::validate_axis_mask(1, 2, square, 3); }),
            "mask must be 1D with length matching dimension 1");
  // 0 and 4 are valid for size 5, and -1 is the first bad entry. Negative positions are not
  // counted from the end here, unlike in resolve_outer_selectors below.
  EXPECT_EQ(message_of([] { qm::detail::validate_axis_index(0, 1, positions({0, 4, -1}), 5); }),
            "index -1 is out of bounds for axis with size 5");
  EXPECT_THROW(qm::detail::validate_axis_index(0, 1, positions({5}), 5), std::out_of_range);
  // No assertion is needed: an empty list must pass, and an exception would fail the test.
  qm::detail::validate_axis_index(0, 1, positions({}), 5);
  EXPECT_EQ(message_of([] { qm::detail::validate_axis_index(0, 1, qm::Tensor<long>({}, 0), 5); }),
            "indices must be 1D");
  EXPECT_EQ(qm::detail::mask_true_indices(mask({false, true, false, true})), (Shape{1, 3}));
  EXPECT_TRUE(qm::detail::mask_true_indices(mask({})).empty());
}

TEST(TensorSelectors, ResolvedLists) {
  const Shape shape{4, 3};
  // For size 4, -1 becomes 3 and -4 becomes 0. The order and the duplicates of the list are kept.
  auto r = qm::detail::resolve_outer_selectors({{0, positions({3, -1, -4, 0, 0})}}, shape);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].second, (Shape{3, 3, 0, 0, 0}));
  // -4 is the lowest valid position for size 4. The message must show -5 as given, not the value
  // after adding the size.
  EXPECT_EQ(message_of([&] { qm::detail::resolve_outer_selectors({{0, positions({-5})}}, shape); }),
            "index -5 is out of bounds for axis with size 4");
  EXPECT_EQ(message_of([&] { qm::detail::resolve_outer_selectors({{0, positions({4})}}, shape); }),
            "index 4 is out of bounds for axis with size 4");
  EXPECT_EQ(message_of([&] { qm::detail::resolve_outer_selectors({{0, mask({true, false, true})}}, shape); }),
            "outer indexing: bool mask length must match axis size");
  EXPECT_EQ(message_of([&] { qm::detail::resolve_outer_selectors({{2, positions({0})}}, shape); }),
            "outer indexing: axis 2 out of range for tensor with 2 dimensions");
  // A mask and a position list can be mixed; each result pairs the axis with its resolved
  // positions, in the order of the selectors.
  auto mixed = qm::detail::resolve_outer_selectors(
      {{0, mask({true, false, true, true})}, {1, positions({2})}}, shape);
  EXPECT_EQ(mixed[0], (std::pair<std::size_t, Shape>{0, {0, 2, 3}}));
  EXPECT_EQ(mixed[1], (std::pair<std::size_t, Shape>{1, {2}}));
  // Two masks on one axis are resolved separately and not combined; their intersection would be
  // empty.
  auto twice = qm::detail::resolve_axis_masks({{1, mask({true, false, false})}, {1, mask({false, true, true})}},
                                              shape);
  EXPECT_EQ(twice[0].second, (Shape{0}));
  EXPECT_EQ(twice[1].second, (Shape{1, 2}));
  EXPECT_TRUE(qm::detail::resolve_axis_masks({}, shape).empty());
}

}  // namespace
