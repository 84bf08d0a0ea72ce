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

#include "ph/edge_collapse.h"
#include "ph/item_persistence.h"
#include "ph/ripser_computation.h"

namespace {

using qm::ph::CollapseLimits;
using qm::ph::CollapseOutcome;
using qm::ph::PackedDistances;

constexpr double kInf = std::numeric_limits<double>::infinity();

PackedDistances packed(const std::vector<std::vector<double>>& d) {
  PackedDistances t;
  t.rows = PackedDistances::row_starts(d.size());
  for (std::size_t i = 1; i < d.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) t.distances.push_back(d[i][j]);
  return t;
}

std::vector<double> square_of(const PackedDistances& t) {
  const std::size_t n = t.size();
  std::vector<double> sq(n * n, 0.0);
  for (std::size_t i = 1; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j)
      sq[i * n + j] = sq[j * n + i] = t.distances[t.rows[i] + j];
  return sq;
}

// n points of a family: uniform in the unit cube of R^3, on a 5 x 5 x 5
// grid (many equal distances), on the unit sphere of R^3, on a noisy
// circle, or the regular polygon.
PackedDistances family(const std::string& name, std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> x;
  std::size_t dim = 3;
  for (std::size_t i = 0; i < n; ++i) {
    if (name == "cube" || name == "grid") {
      for (int k = 0; k < 3; ++k) x.push_back(name == "grid" ? std::round(u(gen) * 4) / 4 : u(gen));
    } else if (name == "sphere") {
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

// Edges left in the filtration by a collapse that went through.
std::size_t kept(const CollapseOutcome& out) {
  EXPECT_EQ(out.stop, CollapseOutcome::Stop::none);
  return out.edges - out.removed;
}

PackedDistances on_line(const std::vector<double>& x) {
  std::vector<std::vector<double>> d(x.size(), std::vector<double>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < x.size(); ++j) d[i][j] = std::abs(x[i] - x[j]);
  return packed(d);
}

TEST(EdgeCollapse, SmallGraphs) {
  // The square: one diagonal is dominated by the other's ends; the sides
  // and the other diagonal stay.
  const double s = std::sqrt(2.0);
  std::vector<double> sq =
      square_of(packed({{0, 1, s, 1}, {1, 0, 1, s}, {s, 1, 0, 1}, {1, s, 1, 0}}));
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
  const std::size_t n = 80;
  const PackedDistances t = family("cube", n, 11);
  const double r = qm::ph::minimax_radius(t);
  const std::vector<double> before = square_of(t);
  std::vector<double> after = before;
  const std::size_t left_in = kept(qm::ph::collapse_edges(after.data(), n, r));
  std::set<double> values;
  std::size_t in_filtration = 0;
  for (std::size_t i = 0; i < before.size(); ++i)
    if (i / n > i % n && before[i] <= r) {
      values.insert(before[i]);
      ++in_filtration;
    }
  std::size_t raised = 0, left = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i / n <= i % n) continue;
    EXPECT_EQ(after[i], after[(i % n) * n + i / n]);  // still symmetric
    if (before[i] > r) {
      EXPECT_EQ(after[i], before[i]);
      continue;
    }
    EXPECT_GE(after[i], before[i]);
    if (after[i] == kInf) continue;
    ++left;
    EXPECT_EQ(values.count(after[i]), 1u);
    if (after[i] != before[i]) ++raised;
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
    const PackedDistances t = family(name, n, 5);
    const double r = qm::ph::minimax_radius(t);
    const std::vector<double> before = square_of(t);
    std::vector<double> sq = before;
    CollapseLimits limits;
    limits.give_up_when_useless = true;
    const CollapseOutcome out = qm::ph::collapse_edges(sq.data(), n, r, limits);
    const bool useless = name == "sphere" || name == "polygon";
    EXPECT_EQ(out.stop, useless ? CollapseOutcome::Stop::useless : CollapseOutcome::Stop::none)
        << name;
    if (useless) {
      EXPECT_EQ(sq, before) << name;
      EXPECT_LE(out.visited * 8, out.edges) << name;
    } else {
      EXPECT_EQ(out.visited, out.edges) << name;
      EXPECT_GT(out.removed * 2, out.edges) << name;
    }
    // Words per edge visited: a few where the walk goes through; more on
    // the first, longest edges, whose common neighbours are many.
    EXPECT_LE(out.work, (useless ? 256 : 16) * words * out.visited) << name << " " << out.work;
    EXPECT_LE(out.work * 2, coface_candidates(t, r)) << name;
    // The count is of the work, not of the time: the same every time.
    std::vector<double> again = before;
    EXPECT_EQ(qm::ph::collapse_edges(again.data(), n, r, limits).work, out.work) << name;
  }
}

// A work limit stops the walk soon after it is passed, leaving the values
// as they were; the same limit from steps of the walk stops it at the same
// edge.
TEST(EdgeCollapse, WorkLimitStopsTheWalk) {
  const std::size_t n = 160;
  const PackedDistances t = family("cube", n, 9);
  const double r = qm::ph::minimax_radius(t);
  const std::vector<double> before = square_of(t);
  std::vector<double> sq = before;
  const CollapseOutcome whole = qm::ph::collapse_edges(sq.data(), n, r);
  CollapseLimits limits;
  limits.work = whole.work / 3;
  sq = before;
  const CollapseOutcome part = qm::ph::collapse_edges(sq.data(), n, r, limits);
  EXPECT_EQ(part.stop, CollapseOutcome::Stop::budget);
  EXPECT_GT(part.work, limits.work);
  EXPECT_LT(part.visited, whole.visited);
  EXPECT_EQ(sq, before);

  qm::ph::EdgeCollapse steps(before.data(), n, r, limits);
  std::size_t asked = 0;
  while (!steps.walk([&] { return ++asked % 3 != 0; })) {
  }
  EXPECT_EQ(steps.outcome().visited, part.visited);
  EXPECT_EQ(steps.outcome().work, part.work);
}

}  // namespace
