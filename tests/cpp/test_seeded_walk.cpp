/*
 * Checks that a seeded walk hands the element at row-major position i an engine seeded with base +
 * i. The base is the generator's seed word plus its counter, and a walk moves the counter on by
 * its element count. The parameterized tests run the serial and the parallel walk, with the
 * executor limited to 1 and to 4 CPUs, against engines built by hand. Two more tests cover an
 * exception thrown inside a parallel walk and an element count that overflows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "module/executor.h"
#include "random/random_generator.h"
#include "tensor/seeded_walk.h"

namespace {

using Shape = std::vector<std::size_t>;
using Generator = qm::RandomGenerator<qm::Xoroshiro128pp>;

// The first output of each element's engine, by row-major position, from the
// serial or the parallel walk.
std::vector<std::uint64_t> first_outputs(const Shape& shape, Generator& g, bool parallel) {
  // The body may run on several threads at once. It needs no lock because an index writes its own
  // element, and get() keeps out and body alive until the walk is over.
  qm::Tensor<std::uint64_t> out(shape, 0);
  auto body = [&](const Shape& index, qm::Xoroshiro128pp& engine) { out.element(index) = engine.next(); };
  if (parallel)
    qm::parallel_walk_async(out, g, body).get();
  else
    qm::walk(out, g, body);
  return out.to_vector();
}

// The seed base + i is unsigned, so it wraps past the largest 64-bit value to 0.
std::vector<std::uint64_t> expected_outputs(std::uint64_t base, std::size_t n) {
  std::vector<std::uint64_t> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(qm::Xoroshiro128pp(base + i).next());
  return v;
}

class SeededWalk : public ::testing::TestWithParam<std::tuple<bool, std::size_t>> {
protected:
  bool parallel() const { return std::get<0>(GetParam()); }
  void SetUp() override { qm::Executor::instance().limit_cpus(std::get<1>(GetParam())); }
  // The executor is shared by the whole process, so the limit is lifted again for later tests.
  void TearDown() override { qm::Executor::instance().limit_cpus(qm::hardware_threads()); }
};

TEST_P(SeededWalk, ElementIGetsBasePlusI) {
  Generator g(40);
  EXPECT_EQ(first_outputs({3}, g, parallel()), expected_outputs(40, 3));
  EXPECT_EQ(g.counter, 3u);
  // The counter stands at 3, so the next base is 40 + 3 = 43. After two more elements it is 45,
  // and 4 * 50 * 3 = 600 elements bring the counter to 605.
  EXPECT_EQ(first_outputs({2}, g, parallel()), expected_outputs(43, 2));
  EXPECT_EQ(first_outputs({4, 50, 3}, g, parallel()), expected_outputs(45, 600));
  EXPECT_EQ(g.seed_word, 40u);
  EXPECT_EQ(g.counter, 605u);
}

TEST_P(SeededWalk, ZeroDReservesOneAndZeroExtentNone) {
  Generator g(7);
  EXPECT_EQ(first_outputs({}, g, parallel()), expected_outputs(7, 1));
  EXPECT_EQ(g.counter, 1u);
  EXPECT_EQ(first_outputs({}, g, parallel()), expected_outputs(8, 1));
  // A shape without extents has one element, while 2 * 0 * 3 has none and leaves the counter at 2.
  EXPECT_TRUE(first_outputs({2, 0, 3}, g, parallel()).empty());
  EXPECT_EQ(g.counter, 2u);
}

TEST_P(SeededWalk, ReservationWraps) {
  // The seed is 2^64 - 2, so three elements get 2^64 - 2, 2^64 - 1 and 0, and the next reserved
  // base is 1.
  Generator g(~std::uint64_t{0} - 1);
  EXPECT_EQ(first_outputs({3}, g, parallel()),
            (std::vector<std::uint64_t>{qm::Xoroshiro128pp(~std::uint64_t{0} - 1).next(),
                                        qm::Xoroshiro128pp(~std::uint64_t{0}).next(),
                                        qm::Xoroshiro128pp(0).next()}));
  EXPECT_EQ(g.reserve(1), 1u);
}

TEST_P(SeededWalk, ViewsUseRowMajorPositions) {
  // A transposed view: position (i, j) of the view is element (j, i) of the
  // storage, and gets the engine of its own row-major position in the view.
  qm::Tensor<std::uint64_t> base({2, 3}, 0);
  qm::Tensor<std::uint64_t> view = base;
  view.shape = {3, 2};
  view.strides = {1, 3};
  view.contiguous = false;
  Generator g(0);
  auto body = [&](const Shape& index, qm::Xoroshiro128pp& e) { view.element(index) = e.next(); };
  if (parallel())
    qm::parallel_walk_async(view, g, body).get();
  else
    qm::walk(view, g, body);
  EXPECT_EQ(view.to_vector(), expected_outputs(0, 6));
}

INSTANTIATE_TEST_SUITE_P(Forms, SeededWalk,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1, 4)));

TEST(SeededParallelWalk, FailureReachesTheFuture) {
  Generator g(0);
  auto future = qm::parallel_walk_async(qm::Tensor<int>({64}, 0), g, [](const Shape& index, qm::Xoroshiro128pp&) {
    if (index[0] == 17) throw std::domain_error("bad element");
  });
  // Checked before get(): the call itself reserves the seeds, whatever becomes of the walk.
  EXPECT_EQ(g.counter, 64u);
  EXPECT_THROW(future.get(), std::domain_error);
}

TEST(SeededParallelWalk, OverflowingCountFailsBeforeReserving) {
  qm::Tensor<int> wide({1}, 0);
  // 2^33 * 2^33 is 2^66, which wraps to 0 in 64 bits, so an unchecked product would pass for an
  // empty tensor.
  const std::size_t big = std::size_t{1} << 33;
  wide.shape = {big, big};
  wide.strides = {0, 0};
  Generator g(5);
  EXPECT_THROW(qm::parallel_walk_async(wide, g, [](const Shape&, qm::Xoroshiro128pp&) {}), std::bad_alloc);
  EXPECT_THROW(qm::walk(wide, g, [](const Shape&, qm::Xoroshiro128pp&) {}), std::bad_alloc);
  EXPECT_EQ(g.counter, 0u);
}

}  // namespace
