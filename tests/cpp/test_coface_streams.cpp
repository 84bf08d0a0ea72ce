// The working coboundary taken window by window over several threads gives
// the pivots of the one-heap merge, step by step, while streams are added
// as a long column adds them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "distance_tables.h"
#include "ph/coface_streams.h"

namespace {

using qm::ph::CofaceStreams;
using qm::ph::NeighbourOrders;
using qm::ph::SimplexEntry;

struct Space {
  std::int64_t n;
  std::vector<double> square;
  std::vector<std::int64_t> binomials;  // C(m, k) at k * (n + 1) + m, k <= 3
  std::map<std::int64_t, std::vector<std::int64_t>> triangles;  // index -> vertices

  explicit Space(const qm::ph::PackedDistances& t)
      : n(static_cast<std::int64_t>(t.size())), square(qm_test::square_of(t)) {
    binomials.assign(static_cast<std::size_t>(4 * (n + 1)), 0);
    for (std::int64_t m = 0; m <= n; ++m) {
      binomials[static_cast<std::size_t>(m)] = 1;
      binomials[static_cast<std::size_t>(n + 1 + m)] = m;
      binomials[static_cast<std::size_t>(2 * (n + 1) + m)] = m * (m - 1) / 2;
      binomials[static_cast<std::size_t>(3 * (n + 1) + m)] = m * (m - 1) * (m - 2) / 6;
    }
    for (std::int64_t c = 2; c < n; ++c)
      for (std::int64_t b = 1; b < c; ++b)
        for (std::int64_t a = 0; a < b; ++a) triangles[triangle(a, b, c)] = {a, b, c};
  }
  double d(std::int64_t a, std::int64_t b) const {
    return square[static_cast<std::size_t>(a * n + b)];
  }
  static std::int64_t edge(std::int64_t a, std::int64_t b) { return a + b * (b - 1) / 2; }
  static std::int64_t triangle(std::int64_t a, std::int64_t b, std::int64_t c) {
    return a + b * (b - 1) / 2 + c * (c - 1) * (c - 2) / 6;
  }
};

// Adds edge (a, b) to both merges.
void add_edge(const Space& s, CofaceStreams& one, CofaceStreams& windows, std::int64_t a,
              std::int64_t b) {
  const std::int64_t v[2] = {std::min(a, b), std::max(a, b)};
  const SimplexEntry e{s.d(a, b), Space::edge(v[0], v[1])};
  one.add(e, v);
  windows.add(e, v);
}

TEST(CofaceStreams, WindowsOverThreadsGiveTheHeapsPivots) {
  for (const auto& [seed, steps] : {std::pair{1u, 0}, std::pair{2u, 3}}) {
    // Coarse coordinates give many equal diameters.
    const Space s(qm_test::cloud(60, seed, steps, 0));
    NeighbourOrders orders(s.square.data(), s.n, std::numeric_limits<double>::infinity());
    orders.sort(0, s.n);
    const qm::ph::ParallelLoop loop = qm_test::on_threads;
    CofaceStreams one(orders, s.binomials.data()), windows(orders, s.binomials.data());
    windows.spread_over(&loop, 16);
    one.clear(1);
    windows.clear(1);
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<std::int64_t> vertex(0, s.n - 1);
    const auto random_edge = [&] {
      const std::int64_t a = vertex(gen);
      add_edge(s, one, windows, a, (a + 1 + vertex(gen) % (s.n - 1)) % s.n);
    };
    for (int k = 0; k < 40; ++k) random_edge();
    // Each pivot is cancelled through one of its edges, as a column walks
    // through apparent pairs; now and then another edge joins.
    int taken = 0;
    for (SimplexEntry p{}, q{}; taken < 3000; ++taken) {
      const bool more = one.take_pivot(p);
      ASSERT_EQ(windows.take_pivot(q), more) << "step " << taken;
      if (!more) break;
      ASSERT_EQ(q.index, p.index) << "step " << taken;
      ASSERT_EQ(q.diameter, p.diameter) << "step " << taken;
      const auto& t = s.triangles.at(p.index);
      const std::size_t left_out = static_cast<std::size_t>(taken) % 3;
      std::int64_t f[2], o = 0;
      for (std::size_t i = 0; i < 3; ++i)
        if (i != left_out) f[o++] = t[i];
      add_edge(s, one, windows, f[0], f[1]);
      if (taken % 7 == 0) random_edge();
    }
    EXPECT_GT(taken, 500) << "seed " << seed;
  }
}

}  // namespace
