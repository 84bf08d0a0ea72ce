// The fast walks against the one-pair walk, bit for bit: the matrix jobs
// that walk several pairs per loop from flat copies, and the single long
// pair cut into pieces walked side by side.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "matrix/cpu_cross_distance_task.h"
#include "matrix/cpu_pairwise_integration_task.h"
#include "matrix/distance_matrix.h"
#include "matrix/packed_triangle.h"
#include "matrix/pair_value.h"
#include "matrix/symmetric_matrix.h"
#include "matrix/tensor_1d_value_iterator.h"
#include "pcf/segmented_walk.h"

namespace {

template <class T>
using PcfT = qm::Pcf<T, T>;
template <class T>
using It = qm::Tensor1dValueIterator<PcfT<T>>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// How a case draws its Pcfs.
struct WalkCase {
  std::string name;
  std::vector<std::size_t> lengths;  // point counts, used in turn
  std::size_t n;                     // Pcfs in the collection
  double tie = 0;      // > 0: times are multiples of it (many equal times)
  int special_values = 0;  // one value in this many is NaN, inf, -0, ...
  int nan_times = 0;       // one time in this many is NaN
  int inf_times = 0;       // one time in this many is +inf or the end of time
  bool first_off_zero = false;  // the first time is not 0
  bool one_empty = false;       // one Pcf has no point at all
};

std::vector<WalkCase> walk_cases() {
  return {
      // Rows of every length modulo the lane count, against columns of very
      // different lengths.
      {"mixed_lengths", {1, 2, 3, 57, 400, 1500, 5}, 23},
      {"one_point", {1}, 9, 0, 0, 0, 0, true},
      {"equal_times", {40, 7, 120}, 14, 0.5},
      {"special_values", {30, 200, 1}, 13, 0, 5},
      {"nan_times", {25, 90}, 11, 0, 0, 17},
      {"inf_times", {25, 90}, 11, 0, 0, 0, 23},
      {"first_time_off_zero", {6, 40}, 10, 0.25, 0, 0, 0, true},
      {"an_empty_pcf", {12, 3}, 10, 0, 0, 0, 0, false, true},
  };
}

template <class T>
PcfT<T> draw_pcf(const WalkCase& c, std::size_t size, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> pick(0, 1 << 20);
  const T specials[] = {T(kNaN), T(kInf), -T(kInf), T(-0.0), std::numeric_limits<T>::denorm_min(),
                        std::numeric_limits<T>::max() / 4};
  typename PcfT<T>::point_vector pts;
  double t = c.first_off_zero ? (u(gen) - 0.5) : 0.0;
  for (std::size_t k = 0; k < size; ++k) {
    if (k > 0) t += c.tie > 0 ? c.tie * std::floor(u(gen) * 3) : u(gen);
    T time = T(t);
    if (k > 0 && c.nan_times && pick(gen) % c.nan_times == 0) time = T(kNaN);
    if (k > 0 && c.inf_times && pick(gen) % c.inf_times == 0)
      time = pick(gen) % 2 ? T(kInf) : qm::end_time<T>();
    T value = T(u(gen) * 6 - 3);
    if (c.special_values && pick(gen) % c.special_values == 0) value = specials[pick(gen) % 6];
    pts.push_back({time, value});
  }
  return PcfT<T>(pts);
}

template <class T>
std::vector<PcfT<T>> draw_pcfs(const WalkCase& c, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<PcfT<T>> out;
  for (std::size_t p = 0; p < c.n; ++p) out.push_back(draw_pcf<T>(c, c.lengths[p % c.lengths.size()], gen));
  if (c.one_empty) out[c.n / 2].points.clear();
  return out;
}

// The pair value as the one-pair walk gives it.
template <class Op, class T>
T walk_value(const Op& op, const PcfT<T>& f, const PcfT<T>& g) {
  return qm::PairValue<Op>::compute(op, f, g);
}

using qm_test::as_tensor;
using qm_test::runtime;
using qm_test::same_value;
using qm_test::wait_done;

// The same Pcfs with their last value 0: a last value apart from 0 makes
// nearly every integral infinite (the last piece runs to the end of time).
template <class T>
std::vector<PcfT<T>> ending_at_zero(std::vector<PcfT<T>> pcfs) {
  for (auto& f : pcfs)
    if (!f.points.empty()) f.points.back().value = T(0);
  return pcfs;
}

// The Lp terms of the lane kernel, whose walks take the terms in runs.
template <class T>
using LanesLp = qm::OperationLpDist<T, T, qm::lp_road::Lanes>;

template <class T>
class LockstepWalkTest : public ::testing::Test {};
using ValueTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(LockstepWalkTest, ValueTypes);

template <class Matrix, bool Diagonal, class Op, class T>
void check_pairwise(const std::vector<PcfT<T>>& pcfs, const Op& op) {
  using Job = qm::CpuPairwiseIntegrationTask<Op, It<T>, Matrix, Diagonal>;
  const auto t = as_tensor(pcfs);
  Matrix m(pcfs.size());
  Job job(It<T>::begin(t), It<T>::end(t), m, op);
  ASSERT_FALSE(job.on_shared_grid());
  job.start(qm::Executor::instance());
  wait_done(job);
  EXPECT_EQ(job.work_completed(), job.work_total());
  for (std::size_t i = 0; i < pcfs.size(); ++i)
    for (std::size_t j = Diagonal ? i : i + 1; j < pcfs.size(); ++j)
      ASSERT_TRUE(same_value(m.get(i, j), walk_value(op, pcfs[i], pcfs[j]), i, j));
}

template <class Op, class T>
void check_cross(const std::vector<PcfT<T>>& xs, const std::vector<PcfT<T>>& ys, const Op& op) {
  using Job = qm::CpuCrossDistanceTask<Op, PcfT<T>, std::shared_ptr<T[]>>;
  std::shared_ptr<T[]> out(new T[xs.size() * ys.size()]());
  Job job(xs, ys, out, out.get(), op);
  ASSERT_FALSE(job.on_shared_grid());
  job.start(qm::Executor::instance());
  wait_done(job);
  EXPECT_EQ(job.work_completed(), xs.size() * ys.size());
  for (std::size_t r = 0; r < xs.size(); ++r)
    for (std::size_t j = 0; j < ys.size(); ++j)
      ASSERT_TRUE(same_value(out[r * ys.size() + j], walk_value(op, xs[r], ys[j]), r, j));
}

TYPED_TEST(LockstepWalkTest, MatrixJobsEqualTheOnePairWalk) {
  using T = TypeParam;
  for (const auto& c : walk_cases()) {
    SCOPED_TRACE(c.name);
    const auto pcfs = draw_pcfs<T>(c, 31);
    const auto zs = ending_at_zero(pcfs);
    // As drawn, most sums are infinite; ending at 0 they are finite, so every
    // term's bits count.
    for (const auto* set : {&pcfs, &zs}) {
      check_pairwise<qm::DistanceMatrix<T>, false>(*set, qm::OperationL1Dist<T, T>{});
      check_pairwise<qm::DistanceMatrix<T>, false>(*set, qm::OperationLpDist<T, T>{runtime(T(2.5))});
      check_pairwise<qm::SymmetricMatrix<T>, true>(*set, qm::OperationL2InnerProduct<T, T>{});
      const std::vector<PcfT<T>> xs(set->begin(), set->begin() + 5), ys(set->begin() + 5, set->end());
      check_cross(xs, ys, qm::OperationL1Dist<T, T>{});
      check_cross(ys, xs, qm::OperationLpDist<T, T>{runtime(T(0.5))});
    }
    if (qm::detail::lane_power_supported()) {  // terms taken in runs
      check_pairwise<qm::DistanceMatrix<T>, false>(zs, LanesLp<T>{runtime(T(2.5))});
      const std::vector<PcfT<T>> zx(zs.begin(), zs.begin() + 5), zy(zs.begin() + 5, zs.end());
      check_cross(zx, zy, LanesLp<T>{runtime(T(7.25))});
      if constexpr (std::is_same_v<T, double>)
        check_pairwise<qm::DistanceMatrix<T>, false>(
            zs, qm::OperationLpDist<T, T, qm::lp_road::DoubleWholeLanes>{runtime(4.0)});
    }
  }
}

// Long pairs: (points of f, points of g, how they are drawn).
struct LongPair {
  std::size_t fn, gn;
  WalkCase draw;
};

std::vector<LongPair> long_pairs() {
  return {
      {20000, 20000, {"plain"}},
      {30000, 9000, {"f_longer"}},
      {700, 40000, {"g_much_longer"}},
      {100000, 3, {"against_three_points"}},
      {1, 30000, {"against_one_point"}},
      {25000, 25000, {"equal_times", {}, 0, 0.5}},
      {25000, 25000, {"special_values", {}, 0, 0, 9}},
      {25000, 25000, {"nan_times", {}, 0, 0, 0, 3001}},
      {25000, 25000, {"inf_times", {}, 0, 0, 0, 0, 19000}},
      {25000, 25000, {"first_time_off_zero", {}, 0, 0.25, 0, 0, 0, true}},
  };
}

TYPED_TEST(LockstepWalkTest, LongPairInPiecesEqualsTheOnePairWalk) {
  using T = TypeParam;
  unsigned seed = 7;
  for (const auto& c : long_pairs()) {
    SCOPED_TRACE(c.draw.name);
    std::mt19937 gen(seed++);
    const auto f = draw_pcf<T>(c.draw, c.fn, gen), g = draw_pcf<T>(c.draw, c.gn, gen);
    auto check = [&](const auto& op) {
      T walk = 0, pieces = 0;
      qm::integrate(f, g, walk, op);
      qm::integrate_segmented(f, g, pieces, op);
      EXPECT_TRUE(same_value(pieces, walk, c.fn, c.gn));
    };
    check(qm::OperationL1Dist<T, T>{});
    check(qm::OperationL2InnerProduct<T, T>{});
    check(qm::OperationLpDist<T, T>{runtime(T(1.5))});
    if (qm::detail::lane_power_supported()) {
      // Both walks keep rectangles in runs: against the terms one by one.
      const auto z = ending_at_zero(std::vector<PcfT<T>>{f, g});
      const LanesLp<T> op{runtime(T(2.5))};
      T walk = 0, pieces = 0, one_by_one = 0;
      qm::integrate(z[0], z[1], walk, op);
      qm::integrate_segmented(z[0], z[1], pieces, op);
      for (const auto& r : qm::iterate_rectangles(z[0], z[1], T(0), qm::end_time<T>()))
        one_by_one += op(r.f_value, r.g_value) * (r.right - r.left);
      EXPECT_TRUE(same_value(walk, one_by_one, c.fn, c.gn));
      EXPECT_TRUE(same_value(pieces, one_by_one, c.fn, c.gn));
    }
  }
}

TEST(PackedResult, ReadsAsZerosBeforeAnyRow) {
  // Large enough to come as fresh pages from the system, and small.
  for (std::size_t n : {std::size_t(3000), std::size_t(7)}) {
    const qm::DistanceMatrix<double> d(n);
    const double* p = d.storage();
    for (std::size_t k = 0; k < d.storage_count(); ++k) ASSERT_EQ(std::bit_cast<std::uint64_t>(p[k]), 0u);
    const qm::SymmetricMatrix<float> s(n);
    for (std::size_t k = 0; k < s.storage_count(); ++k) ASSERT_EQ(std::bit_cast<std::uint32_t>(s.storage()[k]), 0u);
  }
}

}  // namespace
