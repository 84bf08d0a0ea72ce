// The edge collapse: what it keeps on small graphs, that it only raises
// values to other edges' values, and how much work it does, counted in
// words of adjacency rows and vertices examined (never timed): where it is
// useless it gives up within the first edges, and elsewhere it stays a
// small part of what the plain computation spends.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "distance_tables.h"
#include "ph/edge_collapse.h"
#include "ph/item_persistence.h"
#include "ph/ripser_computation.h"

namespace {

using qm::ph::CollapseLimits;
using qm::ph::CollapseOutcome;
using qm::ph::PackedDistances;

constexpr double kInf = std::numeric_limits<double>::infinity();

using qm_test::on_line;
using qm_test::packed;
using qm_test::square_of;
using qm_test::unit_square;

// n points of a family: uniform in the unit cube of R^3, on a 5 x 5 x 5
// grid (many equal distances), on the unit sphere of R^3, on a noisy
// circle, or the regular polygon.
PackedDistances family(const std::string& name, std::size_t n, unsigned seed) {
  if (name == "cube" || name == "grid") return qm_test::cloud(n, seed, name == "grid" ? 4 : 0, 0);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> x;
  std::size_t dim = 3;
  for (std::size_t i = 0; i < n; ++i) {
    if (name == "sphere") {
      const double a = g(gen), b = g(gen), c = g(gen), r = std::sqrt(a * a + b * b + c * c);
      x.insert(x.end(), {a / r, b / r, c / r});
    } else {
      dim = 2;
      const double t = name == "polygon" ? 2 * std::numbers::pi * static_cast<double>(i) / n
                                         : 2 * std::numbers::pi * u(gen);
      const double noise = name == "polygon" ? 0.0 : 0.05;
      x.push_back(std::cos(t) + noise * g(gen));
      x.push_back(std::sin(t) + noise * g(gen));
    }
  }
  return qm::ph::euclidean_distances(x.data(), n, dim);
}

// The candidate cofaces a plain computation of dimension 2 tries: every
// edge with every vertex above its ends.
std::size_t coface_candidates(const PackedDistances& t, double threshold) {
  std::size_t total = 0;
  for (std::size_t i = 1; i < t.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (t.distances[t.rows[i] + j] <= threshold) total += t.size() - 1 - i;
  return total;
}

// A cloud of a family as the collapse takes it.
struct Filtration {
  Filtration(const std::string& name, std::size_t points, unsigned seed)
      : n(points), table(family(name, n, seed)), r(qm::ph::minimax_radius(table)),
        before(square_of(table)) {}
  std::size_t n;
  PackedDistances table;
  double r;
  std::vector<double> before;  // the square of the values
};

// Edges left in the filtration by a collapse that went through.
std::size_t kept(const CollapseOutcome& out) {
  EXPECT_EQ(out.stop, CollapseOutcome::Stop::none);
  return out.edges - out.removed;
}

TEST(EdgeCollapse, SmallGraphs) {
  // The square: one diagonal is dominated by the other's ends; the sides
  // and the other diagonal stay.
  const double s = std::sqrt(2.0);
  std::vector<double> sq = square_of(unit_square());
  EXPECT_EQ(kept(qm::ph::collapse_edges(sq.data(), 4, s)), 5u);
  EXPECT_EQ(std::min(sq[2 * 4 + 0], sq[3 * 4 + 1]), s);
  EXPECT_EQ(std::max(sq[2 * 4 + 0], sq[3 * 4 + 1]), kInf);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(sq[v * 4 + (v + 1) % 4], 1.0);

  // Five points at equal distances: a star remains.
  std::vector<std::vector<double>> d(5, std::vector<double>(5, 1.0));
  for (int i = 0; i < 5; ++i) d[i][i] = 0;
  sq = square_of(packed(d));
  EXPECT_EQ(kept(qm::ph::collapse_edges(sq.data(), 5, 1.0)), 4u);
  for (int v = 1; v < 5; ++v) EXPECT_EQ(sq[v * 5 + 0], 1.0);

  // Edges beyond the threshold are not part of it.
  sq = square_of(on_line({0, 1, 3}));
  EXPECT_EQ(kept(qm::ph::collapse_edges(sq.data(), 3, 2.0)), 2u);
  EXPECT_EQ(sq[2 * 3 + 0], 3.0);
}

TEST(EdgeCollapse, ValuesOnlyRiseToOtherEdgesValues) {
  const Filtration f("cube", 80, 11);
  std::vector<double> after = f.before;
  const std::size_t left_in = kept(qm::ph::collapse_edges(after.data(), f.n, f.r));
  std::set<double> values;
  std::size_t in_filtration = 0;
  for (std::size_t i = 0; i < f.before.size(); ++i)
    if (i / f.n > i % f.n && f.before[i] <= f.r) {
      values.insert(f.before[i]);
      ++in_filtration;
    }
  std::size_t raised = 0, left = 0;
  for (std::size_t i = 0; i < f.before.size(); ++i) {
    if (i / f.n <= i % f.n) continue;
    EXPECT_EQ(after[i], after[(i % f.n) * f.n + i / f.n]);  // still symmetric
    if (f.before[i] > f.r) {
      EXPECT_EQ(after[i], f.before[i]);
      continue;
    }
    EXPECT_GE(after[i], f.before[i]);
    if (after[i] == kInf) continue;
    ++left;
    EXPECT_EQ(values.count(after[i]), 1u);
    if (after[i] != f.before[i]) ++raised;
  }
  EXPECT_EQ(left_in, left);
  EXPECT_LT(4 * left_in, in_filtration);  // most edges go
  EXPECT_GT(raised, 0u);                  // and some move later
}

// Where most of the longest edges stay (points on a sphere, the regular
// polygon), the walk gives up within the first edges, leaving the values as
// they were; elsewhere it goes through. Either way its work is bounded by a
// few words per edge visited, and stays well below the candidate triangles
// alone of a plain computation of dimension 2, which is the most it may
// spend there.
TEST(EdgeCollapse, WorkWithinThePlainComputations) {
  const std::size_t n = 240, words = (n + 63) / 64;
  for (const std::string name : {"cube", "grid", "circle", "sphere", "polygon"}) {
    const Filtration f(name, n, 5);
    std::vector<double> sq = f.before;
    CollapseLimits limits;
    limits.give_up_when_useless = true;
    const CollapseOutcome out = qm::ph::collapse_edges(sq.data(), n, f.r, limits);
    const bool useless = name == "sphere" || name == "polygon";
    EXPECT_EQ(out.stop, useless ? CollapseOutcome::Stop::useless : CollapseOutcome::Stop::none)
        << name;
    if (useless) {
      EXPECT_EQ(sq, f.before) << name;
      EXPECT_LE(out.visited * 8, out.edges) << name;
    } else {
      EXPECT_EQ(out.visited, out.edges) << name;
      EXPECT_GT(out.removed * 2, out.edges) << name;
    }
    // Words per edge visited: a few where the walk goes through; more on
    // the first, longest edges, whose common neighbours are many.
    EXPECT_LE(out.work, (useless ? 256 : 16) * words * out.visited) << name << " " << out.work;
    EXPECT_LE(out.work * 2, coface_candidates(f.table, f.r)) << name;
    // The count is of the work, not of the time: the same every time.
    sq = f.before;
    EXPECT_EQ(qm::ph::collapse_edges(sq.data(), n, f.r, limits).work, out.work) << name;
  }
}

// A work limit stops the walk soon after it is passed, leaving the values
// as they were; the same limit from steps of the walk stops it at the same
// edge.
TEST(EdgeCollapse, WorkLimitStopsTheWalk) {
  const Filtration f("cube", 160, 9);
  std::vector<double> sq = f.before;
  const CollapseOutcome whole = qm::ph::collapse_edges(sq.data(), f.n, f.r);
  CollapseLimits limits;
  limits.work = whole.work / 3;
  sq = f.before;
  const CollapseOutcome part = qm::ph::collapse_edges(sq.data(), f.n, f.r, limits);
  EXPECT_EQ(part.stop, CollapseOutcome::Stop::budget);
  EXPECT_GT(part.work, limits.work);
  EXPECT_LT(part.visited, whole.visited);
  EXPECT_EQ(sq, f.before);

  qm::ph::EdgeCollapse steps(f.before.data(), f.n, f.r, limits);
  std::size_t asked = 0;
  while (!steps.walk([&] { return ++asked % 3 != 0; })) {
  }
  EXPECT_EQ(steps.outcome().visited, part.visited);
  EXPECT_EQ(steps.outcome().work, part.work);
}

}  // namespace
