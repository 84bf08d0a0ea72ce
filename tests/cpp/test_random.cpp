/*
 * Checks the chain from random engine to point clouds: exact engine outputs, the handing out of
 * consecutive seeds, the rounding of 64-bit outputs to uniforms below one, Poisson counts, and the
 * sampling of whole tensors on the CPU pool. The lower links are compared with fixed values, and
 * the counts with the standard library's sampler run on an engine of the same seed. The tensor
 * tests share the process-wide executor, so their fixture sets its worker count before each test
 * and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "module/executor.h"
#include "random/poisson_count.h"
#include "random/random_generator.h"
#include "random/sample_poisson.h"
#include "random/uniform01.h"
#include "random/xoroshiro128pp.h"

namespace {

using Generator = qm::RandomGenerator<qm::Xoroshiro128pp>;

TEST(Xoroshiro128pp, CheckValues) {
  qm::Xoroshiro128pp e(0);
  EXPECT_EQ(e.s0(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(e.s1(), 0xA706DD2F4D197E6FULL);
  EXPECT_EQ(e.next(), 0xECF238A8135ADFFEULL);
  EXPECT_EQ(e.next(), 0xF6B9B7527910063AULL);
  EXPECT_EQ(e.next(), 0x5DEF24CFD0D1589FULL);
}

// reserve(n) returns the seed plus the counter and then advances the counter by n, so successive
// calls get disjoint runs of seeds; reserve(0) only reads the position.
TEST(RandomGenerator, ReserveAndSeed) {
  Generator g(10);
  EXPECT_EQ(g.reserve(5), 10u);
  EXPECT_EQ(g.reserve(0), 15u);
  EXPECT_EQ(g.reserve(2), 15u);
  g.seed(3);
  EXPECT_EQ(g.counter, 0u);
  EXPECT_EQ(g.reserve(1), 3u);
  // Once two seeds are taken, the next is the largest value plus 2, which is 1 modulo 2^64.
  Generator top(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(top.reserve(2), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(top.reserve(1), 1u);  // wraps
}

TEST(RandomGenerator, DefaultSeedIsOne32BitValue) {
  Generator g;
  EXPECT_LE(g.seed_word, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(g.counter, 0u);
}

// An engine that returns the outputs it is given.
struct FixedOutputs {
  std::vector<std::uint64_t> outputs;
  std::size_t next_index = 0;
  std::uint64_t next() { return outputs.at(next_index++); }
};

TEST(Uniform01, EdgesStayBelowOne) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t r;
    float f;
    double d;
  };
  // Each r stands for r / 2^64. Floats just below one are 2^-24 apart, so r = 2^64 - 2^39 is 1 -
  // 2^-25, halfway between 1 - 2^-24 and 1; ties to even would give 1, but the result must stay at
  // 1 - 2^-24. For double the same happens at r = 2^64 - 2^10.
  const Case cases[] = {
      {0, 0.0f, 0.0},
      {std::uint64_t{1} << 63, 0.5f, 0.5},
      {1, 0x1p-64f, 0x1p-64},
      {top - (std::uint64_t{1} << 39) - 1, 1.0f - 0x1p-24f, 1.0 - 0x1p-25},
      {top - (std::uint64_t{1} << 39) + 1, 1.0f - 0x1p-24f, 1.0 - 0x1p-25},
      {top - (std::uint64_t{1} << 10) - 1, 1.0f - 0x1p-24f, 1.0 - 0x1p-53},
      {top - (std::uint64_t{1} << 10) + 1, 1.0f - 0x1p-24f, 1.0 - 0x1p-53},
      {top, 1.0f - 0x1p-24f, 1.0 - 0x1p-53},
      // Round to nearest, ties to even, straight from 64 bits.
      {(std::uint64_t{1} << 40) + (std::uint64_t{1} << 16), 0x1p-24f, 0x1p-24 + 0x1p-48},
      {(std::uint64_t{1} << 40) + (std::uint64_t{1} << 16) + 1, 0x1p-24f + 0x1p-47f, 0x1p-24 + 0x1p-48 + 0x1p-64},
  };
  for (const Case& c : cases) {
    // One output for each of the two calls: a uniform that drew a second one would run past the
    // end, where at() throws.
    FixedOutputs e{{c.r, c.r}};
    EXPECT_EQ(qm::uniform01<float>(e), c.f) << c.r;
    EXPECT_EQ(qm::uniform01<double>(e), c.d) << c.r;
  }
}

// The engine as a standard uniform random bit generator: std::generate_canonical
// turns its outputs into exactly this library's double uniforms.
struct StdEngine {
  using result_type = std::uint64_t;
  qm::Xoroshiro128pp& e;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
  result_type operator()() { return e.next(); }
};

// The standard library's Poisson sampler as an oracle. Below 12 it draws the
// same uniforms, so counts agree exactly; from 12 on its normal draws round
// x*x + y*y differently, which only rarely changes a count.
TEST(PoissonCount, AgreesWithTheStandardLibrary) {
  for (double mean : {0.0, 0.5, 3.0, 11.99, 12.0, 40.5, 1000.0, 1e9}) {
    qm::PoissonCount ours(mean);
    int equal = 0;
    const int n = 4000;
    for (int i = 0; i < n; ++i) {
      qm::Xoroshiro128pp a(i), b(i);
      StdEngine urbg{b};
      // Built anew for each draw, as a standard distribution may keep state, such as a spare
      // normal value, from one draw to the next.
      std::poisson_distribution<unsigned long> theirs(mean);
      equal += ours.draw(a) == theirs(urbg);
    }
    if (mean < 12)
      EXPECT_EQ(equal, n) << mean;
    else
      EXPECT_GE(equal, n * 99 / 100) << mean;
  }
}

TEST(PoissonCount, HugeMeansEnd) {
  qm::PoissonCount count(0x1p62);
  qm::Xoroshiro128pp e(1);
  const double c = static_cast<double>(count.draw(e));
  // The relative standard deviation of a Poisson count is 1 / sqrt(mean), here 2^-31 or about
  // 5e-10, so 1e-6 leaves ample room.
  EXPECT_NEAR(c / 0x1p62, 1.0, 1e-6);
}

class SamplePoisson : public ::testing::TestWithParam<std::size_t> {
protected:
  void SetUp() override { qm::Executor::instance().limit_cpus(GetParam()); }
  void TearDown() override { qm::Executor::instance().limit_cpus(qm::hardware_threads()); }
};

// An out whose positions all share one element: the last position's sample
// wins, whatever the worker count.
TEST_P(SamplePoisson, ZeroStrideOutTakesTheLastPosition) {
  using Cloud = qm::Tensor<double>;
  qm::Tensor<Cloud> shared({1}, Cloud({}, 0.0));
  shared.shape = {64};
  shared.strides = {0};
  shared.contiguous = false;
  Generator g1(9);
  qm::pp::sample_poisson(shared, 2, 30.0, {0.0, 0.0}, {1.0, 1.0}, g1, qm::Executor::instance());
  // Each position uses up a seed of its own, although all 64 write to the same element.
  EXPECT_EQ(g1.counter, 64u);

  qm::Tensor<Cloud> plain({64}, Cloud({}, 0.0));
  Generator g2(9);
  qm::pp::sample_poisson(plain, 2, 30.0, {0.0, 0.0}, {1.0, 1.0}, g2, qm::Executor::instance());
  const Cloud& got = shared.data[0];
  const Cloud& want = plain.at(63);
  ASSERT_EQ(got.shape, want.shape);
  EXPECT_EQ(got.to_vector(), want.to_vector());
}

TEST_P(SamplePoisson, FailureIsRethrownAndOutKept) {
  using Cloud = qm::Tensor<float>;
  qm::Tensor<Cloud> out({3}, Cloud({}, 5.0f));
  Generator g(1);
  // count * dim overflows 64 bits.
  EXPECT_THROW(qm::pp::sample_poisson(out, 8, 0x1p62f, std::vector<float>(8, 0.0f),
                                      std::vector<float>(8, 1.0f), g, qm::Executor::instance()),
               std::bad_alloc);
  // The seeds of all three positions stay used up though the call threw, so a later call with this
  // generator starts from other seeds.
  EXPECT_EQ(g.counter, 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out.at(i).to_vector(), std::vector<float>{5.0f});
}

INSTANTIATE_TEST_SUITE_P(Pools, SamplePoisson, ::testing::Values(1, 4));

}  // namespace
