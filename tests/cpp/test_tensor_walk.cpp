/*
 * Tests that the tensor walks reach the right elements, in the right order and the right number of
 * times. The serial tests record the indices passed to a callback and also cover stopping early,
 * exceptions and views. The offset tests compare two stride-based walks with positions computed
 * from each multi-index. The parallel tests run with each CPU limit in the suite's list; their
 * callbacks may run on several threads, so they count in atomics or write separate elements, and
 * results are read after waiting on the future.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>
#include <stdexcept>
#include <vector>

#include "module/executor.h"
#include "tensor/offset_walk.h"
#include "tensor/shape_text.h"
#include "tensor/strided_runs.h"
#include "tensor/tensor.h"
#include "tensor/walk.h"

namespace {

using Shape = std::vector<std::size_t>;

std::vector<Shape> serial_visits(const Shape& shape) {
  std::vector<Shape> visits;
  // The callback returns nothing, which lets the walk run to its end; SerialWalk.FalseEndsTheWalk
  // uses the form that returns bool. push_back stores a copy of each index.
  qm::walk(qm::Tensor<int>(shape, 0), [&](const Shape& index) { visits.push_back(index); });
  return visits;
}

TEST(SerialWalk, VisitsInRowMajorOrder) {
  EXPECT_EQ(serial_visits({2, 3}),
            (std::vector<Shape>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(serial_visits({3}), (std::vector<Shape>{{0}, {1}, {2}}));
  // A shape without axes still has one element, visited once with an empty index. An extent of 0
  // anywhere gives no visits.
  EXPECT_EQ(serial_visits({}), (std::vector<Shape>{{}}));
  EXPECT_TRUE(serial_visits({2, 0, 3}).empty());
  EXPECT_TRUE(serial_visits({0}).empty());
  EXPECT_EQ(serial_visits({1, 1, 2}), (std::vector<Shape>{{0, 0, 0}, {0, 0, 1}}));
}

TEST(SerialWalk, FalseEndsTheWalk) {
  int calls = 0;
  qm::walk(qm::Tensor<int>({4, 4}, 0), [&](const Shape&) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);
  calls = 0;
  qm::walk(qm::Tensor<int>({4, 4}, 0), [&](const Shape& index) {
    ++calls;
    return index != Shape{1, 2};
  });
  // Index {1, 2} is number 1 * 4 + 2 = 6 in row-major order, so the call that returns false is the
  // seventh.
  EXPECT_EQ(calls, 7);
}

TEST(SerialWalk, ThrowLeavesTheWalk) {
  int calls = 0;
  EXPECT_THROW(qm::walk(qm::Tensor<int>({5}, 0),
                        [&](const Shape& index) {
                          ++calls;
                          if (index[0] == 2) throw std::domain_error("stop");
                        }),
               std::domain_error);
  // Indices 0, 1 and 2 were visited; the exception from the third call reaches the caller
  // unchanged.
  EXPECT_EQ(calls, 3);
}

TEST(SerialWalk, ViewsAreWalkedOverTheirOwnExtents) {
  qm::Tensor<int> base({2, 3}, 0);
  for (int i = 0; i < 6; ++i) base.data[i] = i;
  qm::Tensor<int> transposed = base;
  transposed.shape = {3, 2};
  // Index {i, j} now reads position i + 3 * j, so the storage 0 to 5 is seen as 0, 3, 1, 4, 2, 5.
  transposed.strides = {1, 3};
  transposed.contiguous = false;
  std::vector<int> seen;
  qm::walk(transposed, [&](const Shape& index) { seen.push_back(transposed.element(index)); });
  EXPECT_EQ(seen, (std::vector<int>{0, 3, 1, 4, 2, 5}));
}

// The offset walks merge trailing axes into longer rows where every operand
// allows it; the positions must stay those of the multi-index, in row-major
// order, for layouts that merge, half merge or do not merge at all.
TEST(OffsetWalks, MergedRowsVisitThePositionsOfEveryIndex) {
  struct Layout {
    Shape shape;
    std::vector<std::int64_t> a, b;  // strides of the two operands
  };
  const std::vector<Layout> layouts{
      {{6, 1}, {1, 1}, {1, 1}},                  // a column: one row
      {{4, 3, 2}, {6, 2, 1}, {6, 2, 1}},         // contiguous: one row
      {{4, 3, 2}, {6, 2, 1}, {0, 0, 1}},         // the other operand broadcast
      {{4, 3, 2}, {12, 2, 1}, {6, 2, 1}},        // a slice: rows of 6
      {{3, 4}, {1, 3}, {4, 1}},                  // transposed: no merge
      {{3, 1, 4}, {4, 99, 1}, {4, -7, 1}},       // extent 1 with any stride
      {{2, 1, 1}, {5, 3, 8}, {1, 0, 0}},         // rows of one element
      {{5, 2}, {-2, -1}, {2, 1}},                // reversed
      {{3, 2, 2}, {0, 0, 0}, {4, 2, 1}},         // one element seen 12 times
  };
  for (const Layout& l : layouts) {
    std::vector<std::pair<std::int64_t, std::int64_t>> expected, seen, seen_runs;
    // The reference result applies the strides to every index directly. Positions are only
    // computed and never read, so the layouts need no storage. The different starts, 100 and 200,
    // would expose swapped operands.
    qm::walk_shape(l.shape, [&](const Shape& index) {
      std::int64_t p = 100, q = 200;
      for (std::size_t k = 0; k < index.size(); ++k) {
        p += static_cast<std::int64_t>(index[k]) * l.a[k];
        q += static_cast<std::int64_t>(index[k]) * l.b[k];
      }
      expected.emplace_back(p, q);
    });
    qm::detail::walk_offsets<2>(l.shape, {l.a.data(), l.b.data()}, {100, 200},
                                [&](std::int64_t p, std::int64_t q) { seen.emplace_back(p, q); });
    qm::for_each_run<2>(l.shape, {&l.a, &l.b}, {100, 200},
                        [&](qm::RunPositions<2> first, qm::RunPositions<2> step, std::size_t n) {
                          // A run gives its first positions, a step per operand and a length.
                          // Expanding it to first + k * step makes it comparable with the
                          // element-wise list, however the axes were merged.
                          for (std::size_t i = 0; i < n; ++i) {
                            const auto k = static_cast<std::int64_t>(i);
                            seen_runs.emplace_back(first[0] + k * step[0], first[1] + k * step[1]);
                          }
                        });
    EXPECT_EQ(seen, expected) << qm::shape_to_string(l.shape);
    EXPECT_EQ(seen_runs, expected) << qm::shape_to_string(l.shape);
  }
}

// The parameter is the CPU limit of the shared executor. TearDown puts back the hardware thread
// count, since the limit would otherwise carry over into later tests.
class ParallelWalk : public ::testing::TestWithParam<std::size_t> {
protected:
  void SetUp() override { qm::Executor::instance().limit_cpus(GetParam()); }
  void TearDown() override { qm::Executor::instance().limit_cpus(qm::hardware_threads()); }
};

TEST_P(ParallelWalk, VisitsEveryIndexOnce) {
  for (const Shape& shape : {Shape{7, 5, 3}, Shape{1000}, Shape{1, 1}, Shape{}}) {
    qm::Tensor<double> t(shape, 0.0);
    const std::size_t n = t.element_count();
    // make_unique value-initialises the array, so the counters start at 0.
    auto counts = std::make_unique<std::atomic<int>[]>(n);
    std::atomic<int> bad_index{0};
    qm::detail::parallel_walk_impl(
        t,
        [&](const Shape& index, std::size_t flat) {
          // The index must be the row-major unravelling of the flat number.
          std::size_t expect = 0;
          // For shape {7, 5, 3} and index {2, 1, 2} this gives 2, then 2 * 5 + 1 = 11, then 11 * 3
          // + 2 = 35.
          for (std::size_t k = 0; k < shape.size(); ++k) expect = expect * shape[k] + index[k];
          if (index.size() != shape.size() || expect != flat) ++bad_index;
          ++counts[flat];
        },
        qm::Executor::instance())
        .get();
    EXPECT_EQ(bad_index.load(), 0);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(counts[i].load(), 1) << i;
  }
}

TEST_P(ParallelWalk, WritesOwnElements) {
  qm::Tensor<long> t({13, 17}, 0);
  // Each call writes only the element of its own index, so the writes need no lock. As j stays
  // below 100, i * 100 + j differs for every element.
  qm::parallel_walk_async(t, [&](const Shape& index) {
    t.element(index) = static_cast<long>(index[0] * 100 + index[1]);
  }).get();
  for (std::size_t i = 0; i < 13; ++i)
    for (std::size_t j = 0; j < 17; ++j) EXPECT_EQ(t.element({i, j}), static_cast<long>(i * 100 + j));
}

TEST_P(ParallelWalk, ZeroExtentIsReadyAtOnce) {
  std::atomic<int> calls{0};
  auto future = qm::parallel_walk_async(qm::Tensor<int>({2, 0, 3}, 0), [&](const Shape&) { ++calls; });
  // A wait of zero seconds reports ready only if the future was already complete when returned.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  future.get();
  EXPECT_EQ(calls.load(), 0);
}

TEST_P(ParallelWalk, CarriesTheFailure) {
  std::atomic<int> calls{0};
  auto future = qm::parallel_walk_async(qm::Tensor<int>({64}, 0), [&](const Shape& index) {
    ++calls;
    if (index[0] % 16 == 3) throw std::invalid_argument("bad element");
  });
  // wait() does not rethrow, so the count can be read before get() delivers the exception.
  // Elements 3, 19, 35 and 51 throw; how many calls run besides depends on scheduling, hence the
  // loose lower bound.
  future.wait();
  EXPECT_GE(calls.load(), 1);
  EXPECT_THROW(future.get(), std::invalid_argument);
}

TEST_P(ParallelWalk, OverflowingCountFailsBeforeAnyItem) {
  qm::Tensor<int> wide({1}, 0);
  // 2^33 * 2^33 is 2^66, which wraps to 0 in a 64-bit size_t and would look like an empty tensor.
  // The exception must come from the call itself, not from the future.
  const std::size_t big = std::size_t{1} << 33;
  wide.shape = {big, big};
  wide.strides = {0, 0};
  std::atomic<int> calls{0};
  EXPECT_THROW(qm::parallel_walk_async(wide, [&](const Shape&) { ++calls; }), std::bad_alloc);
  EXPECT_EQ(calls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pools, ParallelWalk, ::testing::Values(1, 4));

}  // namespace
