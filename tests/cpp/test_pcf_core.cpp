/*
 * Exercises step functions given as lists of time and value points, from storage and text up to
 * norms, integrals and parallel reduction. The central piece is the rectangle walk, which cuts a
 * range at the breakpoints of two functions and yields cells with both values; the tests of
 * combining, operators and integrals check results against that same cell-by-cell picture.
 * Expected values are small enough to work out by hand, or come from a slower independent
 * calculation in the test. Comparisons are exact, so changes in evaluation order or rounding show
 * up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "module/executor.h"
#include "pcf/combine.h"
#include "pcf/integer_division_by_zero.h"
#include "pcf/native_rectangle_function.h"
#include "pcf/pair_integrals.h"
#include "pcf/parallel_reduce.h"
#include "pcf/pcf.h"
#include "pcf/pcf_norms.h"
#include "pcf/pcf_operators.h"
#include "pcf/rectangle_walk.h"

namespace {

template <class V>
qm::Pcf<V, V> make(std::initializer_list<std::pair<V, V>> pts) {
  typename qm::Pcf<V, V>::point_vector v;
  // Points go in as given, without sorting or merging, because several tests depend on repeated,
  // infinite or NaN times.
  for (auto [t, x] : pts) v.push_back({t, x});
  return qm::Pcf<V, V>(std::move(v));
}

template <class V>
std::vector<std::pair<V, V>> points_of(const qm::Pcf<V, V>& f) {
  // Plain pairs give the tests ready-made equality for whole point lists.
  std::vector<std::pair<V, V>> out;
  for (const auto& p : f.points) out.emplace_back(p.time, p.value);
  return out;
}

using R = qm::Rectangle<double, double>;
using P = std::vector<std::pair<double, double>>;
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PcfType, DefaultIsZeroFunctionAndCopiesAreIndependent) {
  qm::Pcf<int, int> f;
  // A default function is not empty: it holds the single point (0, 0).
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f.to_string(), "f(0) = 0");
  qm::Pcf<int, int> g = f;
  g.points[0].value = 5;
  EXPECT_EQ(f.points[0].value, 0);
}

TEST(PcfType, TextForm) {
  EXPECT_EQ(make<float>({{0, 1}, {0.5f, 0.1f}}).to_string(), "f(0) = 1, f(0.5) = 0.1");
  EXPECT_EQ(make<int>({{0, -2}, {4, 7}}).to_string(), "f(0) = -2, f(4) = 7");
  // Numbers appear with six significant digits, so 1/3 is cut to 0.333333 and large times switch
  // to exponent form.
  EXPECT_EQ(make<double>({{0, 1.0 / 3}, {2.5e8, -3}}).to_string(), "f(0) = 0.333333, f(2.5e+08) = -3");
  // An empty point list is allowed when passed explicitly and gives empty text.
  EXPECT_EQ((qm::Pcf<long, long>(qm::Pcf<long, long>::point_vector{}).to_string()), "");
}

TEST(PcfType, FindStartPiece) {
  auto f = make<double>({{0, 0}, {3, 1}, {3, 2}, {7, 3}});
  // At the repeated time 3 the later point wins, and a time before the first point falls back to
  // piece 0. NaN lands on the last piece, as in a search for the first time greater than t, which
  // NaN never finds.
  const std::pair<double, std::size_t> cases[] = {{0, 0}, {2, 0}, {3, 2}, {5, 2}, {7, 3}, {100, 3}, {-1, 0}, {kNaN, 3}};
  for (auto [t, want] : cases) EXPECT_EQ(qm::find_start_piece(f.points, t), want) << t;
  auto one = make<double>({{0, 4}});
  for (double t : {-5.0, 0.0, 9.0}) EXPECT_EQ(qm::find_start_piece(one.points, t), 0u);
}

// One walk over [a, b): the points of both functions and the cells expected in order, each as
// left, right, f value, g value.
struct WalkCase {
  P f, g;
  double a, b;
  std::vector<R> want;
};

TEST(RectangleWalk, ListsTheCellsOfTheCommonRefinement) {
  const double end = qm::end_time<double>();
  const WalkCase cases[] = {
      {{{0, 0}}, {{0, 0}}, 0, end, {{0, end, 0, 0}}},
      // repeated times give zero-length cells; cut at b
      {{{0, 1}, {3, 2}, {3, 5}, {7, 4}}, {{0, 0}}, 0, 10, {{0, 3, 1, 0}, {3, 3, 2, 0}, {3, 7, 5, 0}, {7, 10, 4, 0}}},
      // a shared breakpoint gives one boundary
      {{{0, 1}, {2, 5}}, {{0, 0}, {2, 3}, {4, 1}}, 0, 10, {{0, 2, 1, 0}, {2, 4, 5, 3}, {4, 10, 5, 1}}},
      {{{0, 1}, {2, 5}}, {{0, 0}, {2, 3}, {4, 1}}, 3, 4, {{3, 4, 5, 3}}},
      {{{0, 1}, {2, 5}}, {{0, 0}, {2, 3}, {4, 1}}, 3, 3, {}},
      {{{0, 1}, {2, 5}}, {{0, 0}, {2, 3}, {4, 1}}, 4, 3, {}},
      // breakpoints at or beyond b are never visited
      {{{0, 1}, {5, 2}, {9, 3}}, {{0, 0}}, 0, 5, {{0, 5, 1, 0}}},
      // a before every breakpoint: the first point supplies the value
      {{{0, 1}, {2, 5}}, {{0, 7}}, -1, 1, {{-1, 1, 1, 7}}},
      {{{0, 1}, {2, 5}}, {{0, 7}}, kNaN, 1, {}},
  };
  for (const auto& c : cases) {
    auto f = qm::Pcf<double, double>();
    auto g = qm::Pcf<double, double>();
    // The default point at 0 has to go first, or each list would start with an extra breakpoint.
    f.points.clear();
    g.points.clear();
    for (auto [t, v] : c.f) f.points.push_back({t, v});
    for (auto [t, v] : c.g) g.points.push_back({t, v});
    EXPECT_EQ(qm::iterate_rectangles(f, g, c.a, c.b), c.want);
    // the walk is symmetric up to swapping the values
    std::vector<R> swapped;
    // The values are swapped back while copying, so both directions can be compared with the same
    // expected list.
    for (const auto& r : qm::iterate_rectangles(g, f, c.a, c.b)) swapped.push_back({r.left, r.right, r.g_value, r.f_value});
    EXPECT_EQ(swapped, c.want);
  }
}

TEST(RectangleWalk, EndsAtInfiniteAndEndTimeBreakpoints) {
  auto f = make<float>({{0, 1}, {kInfF, 2}});
  auto g = make<float>({{0, 3}, {kInfF, 4}});
  // The breakpoints at infinity do not lie before the end time, so a single cell remains and the
  // values 2 and 4 are not used.
  auto rs = qm::iterate_rectangles(f, g, 0.0f, qm::end_time<float>());
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0], (qm::Rectangle<float, float>{0, qm::end_time<float>(), 1, 3}));
  // Addition goes by the same cells, so the sum has no point at infinity either.
  auto sum = f + g;
  EXPECT_EQ(points_of(sum), (std::vector<std::pair<float, float>>{{0, 4}}));

  const int end = std::numeric_limits<int>::max();
  // Here the breakpoint is exactly the end time, which is excluded as well.
  auto h = make<int>({{0, 1}, {end, 2}});
  EXPECT_EQ(points_of(h + qm::Pcf<int, int>()), (std::vector<std::pair<int, int>>{{0, 1}}));
}

TEST(RectangleWalk, NanBreakpointsStillEnd) {
  auto f = make<double>({{0, 1}, {kNaN, 2}, {3, 4}, {kNaN, 5}});
  auto g = make<double>({{0, 1}, {1, 2}, {kNaN, 3}});
  std::size_t n = 0;
  qm::walk_rectangles(f, g, 0.0, qm::end_time<double>(), [&](double, double, double, double) { ++n; });
  // Comparisons with NaN are false, which could leave a walk stuck on one point. At most 4 + 3 = 7
  // cells means that every cell uses up at least one point.
  EXPECT_LE(n, f.size() + g.size());
}

TEST(Combine, JoinsEqualNeighboursOnly) {
  auto sum = [](const qm::Rectangle<double, double>& r) { return r.f_value + r.g_value; };
  // 1 + 4 and 5 + 0 are both 5, so the breakpoint at 2 disappears. In the next case 1 + 0 equals 3
  // - 2, and only the change to 3 + 1 = 4 at time 5 remains.
  EXPECT_EQ(points_of(qm::combine<double, double>(make<double>({{0, 1}, {2, 5}}), make<double>({{0, 4}, {2, 0}}), sum)), (P{{0, 5}}));
  EXPECT_EQ(points_of(qm::combine<double, double>(make<double>({{0, 1}, {2, 3}}), make<double>({{0, 0}, {2, -2}, {5, 1}}), sum)),
            (P{{0, 1}, {5, 4}}));
  // NaN pieces are never joined
  auto nan_op = [](const qm::Rectangle<double, double>&) { return kNaN; };
  // NaN differs from itself, so two neighbouring NaN pieces do not count as equal.
  EXPECT_EQ((qm::combine<double, double>(make<double>({{0, 1}, {2, 3}}), qm::Pcf<double, double>(), nan_op).size()), 2u);
}

TEST(Combine, OperationFailureReachesCaller) {
  int calls = 0;
  auto op = [&](const qm::Rectangle<double, double>& r) {
    // f has four pieces, so the failure comes in the middle of the walk, after two results have
    // been produced.
    if (++calls == 3) throw std::out_of_range("third");
    return r.f_value;
  };
  auto f = make<double>({{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  EXPECT_THROW((qm::combine<double, double>(f, qm::Pcf<double, double>(), op)), std::out_of_range);
  // An empty std::function throws bad_function_call when invoked, and that too passes through
  // unchanged.
  EXPECT_THROW((qm::combine<double, double>(f, f, qm::RectangleOperation<double, double>())), std::bad_function_call);
}

TEST(Operators, FloatingExamples) {
  auto f = make<double>({{0, 1}, {2, 3}});
  auto g = make<double>({{0, 0}, {2, -2}, {5, 1}});
  // Cell by cell: 1 - 0 = 1, 3 - (-2) = 5 and 3 - 1 = 2.
  EXPECT_EQ(points_of(f - g), (P{{0, 1}, {2, 5}, {5, 2}}));
  EXPECT_EQ(points_of(make<double>({{0, 2}, {1, 2}, {4, 0}}) + qm::Pcf<double, double>()), (P{{0, 2}, {4, 0}}));
  // 1 * 0 and 0 * 2 are both zero, so the product collapses to one piece.
  EXPECT_EQ(points_of(make<double>({{0, 1}, {3, 0}}) * make<double>({{0, 0}, {3, 2}})), (P{{0, 0}}));
  // Floating division by zero is not an error: it follows IEEE rules, giving infinity for 1 / 0
  // and NaN for 0 / 0.
  EXPECT_EQ(points_of(make<double>({{0, 1}}) / qm::Pcf<double, double>()), (P{{0, std::numeric_limits<double>::infinity()}}));
  EXPECT_TRUE(std::isnan((qm::Pcf<double, double>() / qm::Pcf<double, double>()).points[0].value));
  auto h = f;
  h += g;
  EXPECT_EQ(points_of(h), points_of(f + g));
  h = f;
  h -= g;
  EXPECT_EQ(points_of(h), points_of(f - g));
}

TEST(Operators, IntegerWrapTruncationAndDivisionByZero) {
  using I = std::vector<std::pair<int, int>>;
  const int mn = std::numeric_limits<int>::min(), mx = std::numeric_limits<int>::max();
  // Integer division cuts toward zero, so -7 / 2 is -3 and not -4.
  EXPECT_EQ(points_of(make<int>({{0, 7}, {2, -7}}) / make<int>({{0, 2}})), (I{{0, 3}, {2, -3}}));
  // Signed overflow is undefined in plain C++, yet these operators promise two's complement
  // wrapping: the maximum plus 1 becomes the minimum, and 65536 * 65536 = 2^32 becomes 0.
  EXPECT_EQ(points_of(make<int>({{0, mx}}) + make<int>({{0, 1}})), (I{{0, mn}}));
  EXPECT_EQ(points_of(make<int>({{0, mn}}) - make<int>({{0, 1}})), (I{{0, mx}}));
  EXPECT_EQ(points_of(make<int>({{0, 65536}}) * make<int>({{0, 65536}})), (I{{0, 0}}));
  // The true quotient is one above the maximum. A raw integer divide traps on this on some
  // processors, so the case needs its own handling, for long as well as for int.
  EXPECT_EQ(points_of(make<int>({{0, mn}}) / make<int>({{0, -1}})), (I{{0, mn}}));
  // The divisor is zero only from time 3 on; one such cell is enough to fail the whole division.
  EXPECT_THROW(make<int>({{0, 1}}) / make<int>({{0, 1}, {3, 0}}), qm::IntegerDivisionByZero);
  // a zero divisor on a zero-length piece is visited too
  EXPECT_THROW(make<int>({{0, 1}}) / make<int>({{0, 1}, {3, 0}, {3, 2}}), qm::IntegerDivisionByZero);
  // a zero divisor at or beyond the end time is never visited
  EXPECT_EQ(points_of(make<int>({{0, 4}}) / make<int>({{0, 2}, {mx, 0}})), (I{{0, 2}}));
  const long lmn = std::numeric_limits<long>::min();
  EXPECT_EQ((make<long>({{0, lmn}}) / make<long>({{0, -1}})).points[0].value, lmn);
}

TEST(Norms, ClosedForms) {
  const float fend = qm::end_time<float>();
  EXPECT_EQ(qm::l1_norm(qm::Pcf<float, float>()), 0.0f);
  EXPECT_EQ(qm::l1_norm(make<float>({{0, 1}})), fend);
  // The last piece runs to the end time, so a value of 2 there overflows float to infinity, while
  // a value of 1 gives the end time itself.
  EXPECT_EQ(qm::l1_norm(make<float>({{0, 2}})), kInfF);
  EXPECT_EQ(qm::l1_norm(qm::Pcf<float, float>(qm::Pcf<float, float>::point_vector{})), 0.0f);
  auto f = make<double>({{0, 1}, {2, -3}, {5, 0}});
  // |1| * 2 + |-3| * 3 = 11. With squares the sum is 1 * 2 + 9 * 3 = 29.
  EXPECT_EQ(qm::l1_norm(f), 11.0);
  EXPECT_EQ(qm::lp_norm(f, 2.0), std::sqrt(29.0));
  EXPECT_EQ(qm::lp_norm(f, 1.0), qm::l1_norm(f));
  EXPECT_EQ(qm::l2_norm(f), std::sqrt(29.0));
  EXPECT_EQ(qm::linfinity_norm(make<double>({{0, -5}, {1, 3}})), 5.0);
  // NaN never wins a comparison, so the maximum stays at its starting value of 0.
  EXPECT_EQ(qm::linfinity_norm(make<double>({{0, kNaN}, {1, kNaN}})), 0.0);
  // 9 * 2 = 18 has the root 4.24, which is cut to 4 for int.
  EXPECT_EQ(qm::l2_norm(make<int>({{0, 3}, {2, 0}})), 4);
  EXPECT_EQ(qm::lp_norm(make<int>({{0, 3}, {1, 0}}), 2), 3);
  EXPECT_EQ(qm::l1_norm(make<long>({{0, 1}, {2, -3}, {5, 0}})), 11);
  // The absolute value of the minimum does not fit in int, so the result is held at the maximum.
  EXPECT_EQ(qm::linfinity_norm(make<int>({{0, std::numeric_limits<int>::min()}})), std::numeric_limits<int>::max());
}

TEST(PairIntegrals, ClosedForms) {
  double acc = 0;
  qm::integrate(make<double>({{0, 1}, {2, 0}}), qm::Pcf<double, double>(), acc, qm::OperationL1Dist<double, double>{});
  EXPECT_EQ(acc, 2.0);
  // The integral is added to what the accumulator already holds, so 1 + 2 gives 3. Callers that
  // want the integral alone start from zero.
  acc = 1;
  qm::integrate(make<double>({{0, 1}, {2, 0}}), qm::Pcf<double, double>(), acc, qm::OperationL1Dist<double, double>{});
  EXPECT_EQ(acc, 3.0);
  acc = 0;
  // |3|^2 * 1 = 9: the integral is left as the sum of powers, and no root is taken.
  qm::integrate(make<double>({{0, 3}, {1, 0}}), qm::Pcf<double, double>(), acc, qm::OperationLpDist<double, double>{2.0});
  EXPECT_EQ(acc, 9.0);
  acc = 0;
  // 2 * 5 over [0, 1) and 2 * 1 over [1, 3) give 10 + 4; after time 3 the first function is zero.
  qm::integrate(make<double>({{0, 2}, {3, 0}}), make<double>({{0, 5}, {1, 1}, {4, 0}}), acc,
                qm::OperationL2InnerProduct<double, double>{});
  EXPECT_EQ(acc, 14.0);
  float facc = 0;
  qm::integrate(qm::Pcf<float, float>(), make<float>({{0, 1}}), facc, qm::OperationL1Dist<float, float>{});
  EXPECT_EQ(facc, qm::end_time<float>());
  facc = 0;
  qm::integrate(qm::Pcf<float, float>(), make<float>({{0, 2}}), facc, qm::OperationL1Dist<float, float>{});
  EXPECT_EQ(facc, kInfF);
}

// Native-style functions for the reduction tests.
double diff_fn(double, double, double f, double g) { return f - g; }
// Native functions take the left and right edge of a cell, then the f value and the g value.
double first_fn(double, double, double f, double) { return f; }
double width_fn(double l, double r, double, double) { return r - l; }
int int_sum_fn(int, int, int f, int g) { return f + g; }

// The native entry points receive a function as a plain integer, so the address is converted here.
// Taking fn by auto lets it work for each signature above.
std::uint64_t address_of(auto fn) { return reinterpret_cast<std::uint64_t>(fn); }

// The positional bracketing: chunks folded left to right, then pairwise.
qm::Pcf<double, double> tree_oracle(const std::vector<qm::Pcf<double, double>>& fs, std::size_t chunk) {
  // Subtraction is not associative, so a different grouping of the inputs would give a different
  // result.
  auto op = [](const qm::Rectangle<double, double>& r) { return r.f_value - r.g_value; };
  std::vector<qm::Pcf<double, double>> level;
  // The last chunk may be short: 17 functions with chunk size 8 give chunks of 8, 8 and 1.
  for (std::size_t lo = 0; lo < fs.size(); lo += chunk) {
    qm::Pcf<double, double> acc = fs[lo];
    for (std::size_t i = lo + 1; i < std::min(fs.size(), lo + chunk); ++i) acc = qm::combine_with(acc, fs[i], op);
    level.push_back(acc);
  }
  while (level.size() > 1) {
    std::vector<qm::Pcf<double, double>> next;
    // Neighbours are paired in order, and an odd one at the end moves up unchanged, so three
    // results become two and then one. The input must not be empty, since level[0] is returned.
    for (std::size_t i = 0; i < level.size(); i += 2)
      next.push_back(i + 1 < level.size() ? qm::combine_with(level[i], level[i + 1], op) : level[i]);
    level = next;
  }
  return level[0];
}

TEST(ParallelReduce, BracketingIsFixedByPosition) {
  auto& ex = qm::Executor::instance();
  // The sizes sit below, at and just above the chunk size of 8, and include odd counts that leave
  // an unpaired result.
  for (std::size_t n : {1, 2, 3, 5, 8, 9, 17, 40, 100}) {
    std::vector<qm::Pcf<double, double>> fs;
    // For every fifth i the second time is 0 as well, which mixes zero-length first pieces into
    // the input.
    for (std::size_t i = 0; i < n; ++i) fs.push_back(make<double>({{0, double(i * i % 7)}, {double(i % 5), double(i)}}));
    // The native reduction takes no chunk size; it has to match the grouping by 8.
    EXPECT_EQ(points_of(qm::parallel_reduce_native(fs, address_of(&diff_fn), ex)), points_of(tree_oracle(fs, 8))) << n;
    qm::RectangleOperation<double, double> op = [](const auto& r) { return r.f_value - r.g_value; };
    for (std::size_t chunk : {1, 2, 3})
      EXPECT_EQ(points_of(qm::parallel_reduce<double, double>(fs.begin(), fs.end(), op, chunk, ex)), points_of(tree_oracle(fs, chunk)))
          << n << " " << chunk;
    // Chunk size 0 means one chunk for everything, a plain fold from left to right.
    EXPECT_EQ(points_of(qm::parallel_reduce<double, double>(fs.begin(), fs.end(), op, 0, ex)), points_of(tree_oracle(fs, n)));
  }
  // four Pcfs, chunk size 2: P0 - P1 - P2 + P3
  std::vector<qm::Pcf<double, double>> four = {make<double>({{0, 10}}), make<double>({{0, 1}}), make<double>({{0, 2}}), make<double>({{0, 4}})};
  qm::RectangleOperation<double, double> op = [](const auto& r) { return r.f_value - r.g_value; };
  // (10 - 1) - (2 - 4) = 11, whereas folding straight from the left would give 3.
  EXPECT_EQ(points_of(qm::parallel_reduce<double, double>(four.begin(), four.end(), op, 2, ex)), (P{{0, 11}}));
}

TEST(ParallelReduce, NativeFunctions) {
  auto& ex = qm::Executor::instance();
  auto f = make<double>({{0, 1}, {2, 1}, {3, 4}});
  auto g = make<double>({{0, 5}, {1, 6}});
  // The breakpoints at 1 and 2 do not change f's value, so those cells are joined.
  EXPECT_EQ(points_of(qm::combine_native(f, g, address_of(&first_fn))), (P{{0, 1}, {3, 4}}));
  auto w = qm::combine_native(f, g, address_of(&width_fn));
  // The final cell runs from 3 to the end time, which shows that the cell edges really reach the
  // native function.
  EXPECT_EQ(w.points.back().value, qm::end_time<double>() - 3);
  EXPECT_THROW(qm::combine_native(f, g, 0), std::invalid_argument);
  std::vector<qm::Pcf<double, double>> fs = {f, g};
  EXPECT_THROW(qm::parallel_reduce_native(fs, 0, ex), std::invalid_argument);
  std::vector<qm::Pcf<int, int>> is = {make<int>({{0, 1}}), make<int>({{0, 2}, {4, 1}})};
  EXPECT_EQ(points_of(qm::parallel_reduce_native(is, address_of(&int_sum_fn), ex)),
            (std::vector<std::pair<int, int>>{{0, 3}, {4, 2}}));
}

TEST(ParallelReduce, FailuresAndEmptyInput) {
  auto& ex = qm::Executor::instance();
  std::vector<qm::Pcf<double, double>> fs(20, make<double>({{0, 1}, {1, 2}}));
  qm::RectangleOperation<double, double> op = [](const auto& r) -> double {
    // Within a chunk of two the f values are 1 and 2, which pass. The results are 2 and 4, so the
    // failure arises only later, when chunk results are paired.
    if (r.f_value > 3) throw std::out_of_range("too big");
    return r.f_value + r.g_value;
  };
  EXPECT_THROW((qm::parallel_reduce<double, double>(fs.begin(), fs.end(), op, 2, ex)), std::out_of_range);
  std::vector<qm::Pcf<double, double>> none;
  // There is no neutral element to return for an empty range, as the operation is arbitrary, so
  // the call is refused.
  EXPECT_THROW((qm::parallel_reduce<double, double>(none.begin(), none.end(), op, 2, ex)), std::invalid_argument);
  EXPECT_THROW(qm::average(none, 2), std::invalid_argument);
}

TEST(Average, DividesByCount) {
  using I = std::vector<std::pair<int, int>>;
  // The sum 7 divided by the 2 functions is cut to 3; with negative inputs, -7 is cut to -3.
  EXPECT_EQ(points_of(qm::average(std::vector{make<int>({{0, 3}}), make<int>({{0, 4}})}, 2)), (I{{0, 3}}));
  EXPECT_EQ(points_of(qm::average(std::vector{make<int>({{0, -3}}), make<int>({{0, -4}})}, 2)), (I{{0, -3}}));
  // pieces equal after the division stay apart
  EXPECT_EQ(points_of(qm::average(std::vector{make<int>({{0, 1}, {5, 2}}), make<int>({{0, 1}})}, 2)), (I{{0, 1}, {5, 1}}));
  // A single function passed with 2 comes back unchanged, so the divisor is the number of
  // functions and not the second argument.
  EXPECT_EQ(points_of(qm::average(std::vector{make<double>({{0, 3}, {1, 0}})}, 2)), (P{{0, 3}, {1, 0}}));
}

}  // namespace

namespace {

// Value of f at t by a linear scan (independent of the library's search).
float value_at(const qm::Pcf<float, float>& f, float t) {
  // Times before the first point take the first value. In the scan the last point at or before t
  // wins, which also settles repeated times.
  float v = f.points[0].value;
  for (const auto& p : f.points)
    if (p.time <= t) v = p.value;
  return v;
}

TEST(PairIntegrals, Float32SumsAreSequentialFloat32Sums) {
  // A fixed seed makes each run use the same functions.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f), step(0.01f, 1.0f);
  auto random_pcf = [&](std::size_t n) {
    qm::Pcf<float, float>::point_vector pts;
    float t = 0;
    // Steps are at least 0.01, so the times keep rising and each function starts at time 0.
    for (std::size_t i = 0; i < n; ++i, t += step(rng)) pts.push_back({t, value(rng)});
    // The last piece reaches to the end time. A nonzero value there would swamp the sums or
    // overflow them, hiding differences in the earlier cells.
    pts.back().value = 0;
    return qm::Pcf<float, float>(std::move(pts));
  };
  for (int trial = 0; trial < 20; ++trial) {
    // The lengths run from 5 to 24 for f and from 30 down to 11 for g, so either one can be the
    // longer.
    auto f = random_pcf(5 + trial), g = random_pcf(30 - trial);
    std::vector<float> times;
    for (const auto* h : {&f, &g})
      for (const auto& p : h->points) times.push_back(p.time);
    std::sort(times.begin(), times.end());
    // unique drops only adjacent repeats, hence the sort first. Time 0 occurs in both functions,
    // so there is at least one repeat in each trial.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // Closes the last cell, as the loop below needs a right edge for every left one.
    times.push_back(qm::end_time<float>());
    float l1 = 0, lp = 0, ip = 0;
    for (std::size_t k = 0; k + 1 < times.size(); ++k) {
      const float fv = value_at(f, times[k]), gv = value_at(g, times[k]);
      const float w = times[k + 1] - times[k];
      // The terms are added from left to right in float. Summing in double or in another order
      // could change the last bits, and the exact comparisons below would then fail.
      l1 += std::fabs(fv - gv) * w;
      lp += std::pow(std::fabs(fv - gv), 3.0f) * w;
      ip += (fv * gv) * w;
    }
    float a = 0, b = 0, c = 0;
    qm::integrate(f, g, a, qm::OperationL1Dist<float, float>{});
    qm::integrate(f, g, b, qm::OperationLpDist<float, float>{3.0f});
    qm::integrate(f, g, c, qm::OperationL2InnerProduct<float, float>{});
    EXPECT_EQ(a, l1);
    EXPECT_EQ(b, lp);
    EXPECT_EQ(c, ip);
  }
}

}  // namespace
