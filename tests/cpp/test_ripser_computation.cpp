// The persistence computation on small metric spaces whose barcodes, pair
// order and index-range limits are known by hand, and its faster roads (edge
// collapse, work split over threads) against the plain one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ph/item_persistence.h"
#include "distance_tables.h"
#include "ph/ripser_computation.h"
#include "test_support.h"

namespace {

using qm::ph::PackedDistances;
using qm::ph::RipserComputation;
using Pairs = std::vector<std::pair<double, double>>;

constexpr double kInf = std::numeric_limits<double>::infinity();

using qm_test::cloud;
using qm_test::on_line;
using qm_test::packed;
using qm_test::unit_square;

Pairs bars(const RipserComputation& c, std::uint64_t d) {
  Pairs out;
  for (const auto& p : c.barcode(d)) out.emplace_back(p.birth, p.death);
  return out;
}

RipserComputation run(PackedDistances t, std::uint64_t max_dim, double threshold) {
  RipserComputation c(std::move(t), max_dim, threshold);
  c.run_filtration();
  return c;
}

TEST(RipserComputation, DimensionZeroOrderAndThreshold) {
  // Merging edges in increasing length; the edge of length 3 from 0 to 3
  // closes a cycle and records nothing.
  const auto line = run(on_line({0, 1, 3, 6}), 0, 3);
  EXPECT_EQ(bars(line, 0), (Pairs{{0, 1}, {0, 2}, {0, 3}}));

  EXPECT_EQ(bars(run(on_line({0, 2}), 3, 2), 0), (Pairs{{0, 2}}));
  EXPECT_EQ(run(on_line({0, 2}), 3, 2).dim_max(), 0);
  EXPECT_TRUE(bars(run(on_line({0, 0}), 0, 0), 0).empty());  // zero-length merge
}

TEST(RipserComputation, UnitSquare) {
  const auto full = run(unit_square(), 1, std::sqrt(2.0));
  EXPECT_EQ(bars(full, 0), (Pairs{{0, 1}, {0, 1}, {0, 1}}));
  EXPECT_EQ(bars(full, 1), (Pairs{{1, std::sqrt(2.0)}}));

  // Without the diagonals the cycle never dies.
  EXPECT_EQ(bars(run(unit_square(), 1, 1), 1), (Pairs{{1, kInf}}));

  const auto high = run(unit_square(), 5, std::sqrt(2.0));
  EXPECT_EQ(high.dim_max(), 2);
  for (std::uint64_t d = 2; d <= 5; ++d) EXPECT_TRUE(bars(high, d).empty());
}

TEST(RipserComputation, EquilateralTriangleHasNoCycle) {
  const auto c = run(packed({{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}), 1, 1);
  EXPECT_EQ(bars(c, 0), (Pairs{{0, 1}, {0, 1}}));
  EXPECT_TRUE(bars(c, 1).empty());
}

TEST(RipserComputation, IndexOverflow) {
  // C(67, k) exceeds 2^63 - 1 for 30 <= k <= 37; the table needs rows up to
  // max_dim + 2.
  const PackedDistances t = on_line(std::vector<double>(67, 0.0));
  EXPECT_NO_THROW(RipserComputation(t, 27, 0));
  const std::string tail = " in filtration is larger than maximum index 36028797018963967";
  EXPECT_EQ(qm_test::message_of([&] { RipserComputation(t, 28, 0); }),
            "simplex index 9989690752182277136" + tail);  // C(67, 30)
  for (std::uint64_t max_dim : {31ull, 100ull, (1ull << 63) - 1})
    EXPECT_EQ(qm_test::message_of([&] { RipserComputation(t, max_dim, 0); }),
              "simplex index 14226520737620288370" + tail);  // C(67, 33)
  EXPECT_THROW(RipserComputation(t, 40, 0), std::overflow_error);
  // 66 points fit whatever the dimension.
  EXPECT_NO_THROW(RipserComputation(on_line(std::vector<double>(66, 0.0)), 1000, 0));
}

TEST(RipserComputation, BothDistanceLayoutsAgree) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<double>> d(40, std::vector<double>(40, 0.0));
  for (std::size_t i = 0; i < d.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) d[i][j] = d[j][i] = std::round(u(gen) * 8) / 8;  // ties
  const PackedDistances t = packed(d);
  const double r = qm::ph::minimax_radius(t);
  RipserComputation square(t, 2, r), flat(t, 2, r);
  square.run_filtration(RipserComputation::Layout::square);
  flat.run_filtration(RipserComputation::Layout::packed);
  for (std::uint64_t dim = 0; dim <= 2; ++dim) {
    EXPECT_EQ(bars(square, dim), bars(flat, dim));
    EXPECT_FALSE(bars(square, dim).empty());
  }
}

// Runs the chunks of a split loop on four threads, each taking chunks from a
// shared cursor, so that they end in no fixed order.
struct Road {
  RipserComputation::Collapse collapse;
  bool split;
  double share;  // of its time the plain computation lends the collapse; < 0: the default
};

class FasterRoads : public testing::TestWithParam<std::tuple<int, std::size_t>> {};

// Collapsed or not, split or not, in dimension 1 with the collapse taking
// none of the plain computation's time or all it wants: the same pairs in
// the same order as the plain computation, also where ties leave the
// collapsed order open.
TEST_P(FasterRoads, SameBarcodesInOrder) {
  const auto [steps, copies] = GetParam();
  using C = RipserComputation::Collapse;
  for (const std::uint64_t max_dim : {1u, 2u})
    for (const std::size_t n : {70u, 130u}) {
      const PackedDistances t = cloud(n, static_cast<unsigned>(n + steps), steps, copies);
      const double r = qm::ph::minimax_radius(t);
      RipserComputation plain(t, max_dim, r);
      plain.run_filtration(RipserComputation::Layout::square, C::off);
      for (const Road road : {Road{C::on, false, -1}, Road{C::on, true, -1},
                              Road{C::off, true, -1}, Road{C::automatic, true, -1},
                              Road{C::automatic, false, 0}, Road{C::automatic, false, 1e9},
                              Road{C::automatic, true, 1e9}}) {
        RipserComputation c(t, max_dim, r);
        if (road.split) c.split_work(qm_test::on_threads);
        if (road.share >= 0) c.collapse_share(road.share);
        c.run_filtration(RipserComputation::Layout::automatic, road.collapse);
        for (std::uint64_t d = 0; d <= max_dim; ++d)
          EXPECT_EQ(bars(c, d), bars(plain, d))
              << "n " << n << " dim " << d << " collapse " << int(road.collapse) << " split "
              << road.split << " share " << road.share;
      }
      EXPECT_FALSE(bars(plain, max_dim).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Clouds, FasterRoads,
                         testing::Values(std::make_tuple(0, 0u),    // no ties
                                         std::make_tuple(4, 0u),    // many ties
                                         std::make_tuple(0, 5u),    // duplicate points
                                         std::make_tuple(6, 3u)));  // both

// Points around the unit circle with noise 0.05, coordinates rounded to
// multiples of 1 / steps (0: not rounded).
PackedDistances noisy_circle(std::size_t n, int steps) {
  std::mt19937_64 gen(n);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<double> x;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * u(gen);
    for (double c : {std::cos(a) + noise(gen), std::sin(a) + noise(gen)})
      x.push_back(steps ? std::round(c * steps) / steps : c);
  }
  return qm::ph::euclidean_distances(x.data(), n, 2);
}

// A noisy circle's long-lived class is one column reduced through thousands
// of apparent pairs: with threads to help, its cofaces go window by window
// while the other columns are reduced at once. Repeated, as the threads
// meet in a different order each run.
TEST(RipserComputation, LongColumnsOnThreadsGiveTheSameBarcodesInOrder) {
  for (const auto& [n, steps] : {std::pair{200u, 0}, std::pair{240u, 40}}) {
    const PackedDistances t = noisy_circle(n, steps);
    const double r = qm::ph::minimax_radius(t);
    RipserComputation plain(t, 2, r);
    plain.run_filtration(RipserComputation::Layout::square, RipserComputation::Collapse::off);
    for (int run = 0; run < 3; ++run) {
      RipserComputation c(t, 2, r);
      c.split_work(qm_test::on_threads);
      c.run_filtration(RipserComputation::Layout::square, RipserComputation::Collapse::off);
      for (std::uint64_t d = 0; d <= 2; ++d)
        EXPECT_EQ(bars(c, d), bars(plain, d)) << "n " << n << " dim " << d << " run " << run;
    }
  }
}

// A failure inside the parallel loop, whichever part of the work it comes
// in (dimension 0, columns reduced at once, windows of a long column), ends
// the computation with that failure: no hang, no crash.
TEST(RipserComputation, AFailureInTheLoopEndsTheComputation) {
  const PackedDistances t = noisy_circle(200, 0);
  const double r = qm::ph::minimax_radius(t);
  std::size_t calls = 0;
  const auto counting = [&](std::size_t begin, std::size_t end, const qm::ph::ChunkBody& body) {
    ++calls;
    qm_test::on_threads(begin, end, body);
  };
  RipserComputation whole(t, 1, r);
  whole.split_work(counting);
  whole.run_filtration(RipserComputation::Layout::square, RipserComputation::Collapse::off);
  ASSERT_GT(calls, 5u);
  for (std::size_t failing = 1; failing <= calls; failing += 1 + calls / 16) {
    std::size_t call = 0;
    RipserComputation c(t, 1, r);
    c.split_work([&](std::size_t begin, std::size_t end, const qm::ph::ChunkBody& body) {
      const bool fail = ++call == failing;
      qm_test::on_threads(begin, end, [&](std::size_t lo, std::size_t hi) {
        if (fail && lo == begin) throw std::runtime_error("loop failed");
        body(lo, hi);
      });
    });
    EXPECT_THROW(
        c.run_filtration(RipserComputation::Layout::square, RipserComputation::Collapse::off),
        std::runtime_error)
        << "call " << failing << " of " << calls;
  }
}

TEST(RipserComputation, NoCollapseThroughNaN) {
  // A NaN edge still spans triangles, which no graph collapse knows of.
  PackedDistances t = cloud(70, 3, 0, 0);
  t.distances[5] = std::numeric_limits<double>::quiet_NaN();
  const double r = qm::ph::minimax_radius(t);
  RipserComputation plain(t, 2, r), on(t, 2, r);
  plain.run_filtration(RipserComputation::Layout::square, RipserComputation::Collapse::off);
  on.run_filtration(RipserComputation::Layout::square, RipserComputation::Collapse::on);
  for (std::uint64_t d = 0; d <= 2; ++d) EXPECT_EQ(bars(on, d), bars(plain, d));
}

TEST(RipserComputation, MinimaxRadius) {
  EXPECT_EQ(qm::ph::minimax_radius(on_line({0, 1, 3, 6})), 3.0);
  EXPECT_EQ(qm::ph::minimax_radius(unit_square()), std::sqrt(2.0));
}

}  // namespace
