// The matrix jobs on Pcfs that share one time grid: every stored value must
// be bit for bit the value the rectangle walk gives for that pair, and
// collections off one grid (or with unusual times) must take the walk.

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
#include "matrix/distance_functions.h"
#include "matrix/distance_matrix.h"
#include "matrix/pair_value.h"
#include "matrix/symmetric_matrix.h"
#include "matrix/tensor_1d_value_iterator.h"
#include "module/executor.h"
#include "tensor/element_types.h"

namespace {

template <class T>
using PcfT = qm::Pcf<T, T>;
template <class T>
using It = qm::Tensor1dValueIterator<PcfT<T>>;
// The last argument is false here, and the pairs checked start at j = i + 1. The kernel job passes
// true and its diagonal is checked too.
template <class Op, class T>
using DistanceJob = qm::CpuPairwiseIntegrationTask<Op, It<T>, qm::DistanceMatrix<T>, false>;
using L1Job = DistanceJob<qm::OperationL1Dist<double, double>, double>;

// Which values a collection draws besides ordinary ones.
enum class Values { plain, specials };

// A recipe for n Pcfs over one list of times. The Pcf at n/2 is the odd one out when bend or
// shorter is set, and shared is what on_shared_grid() must then answer.
struct GridCase {
  std::string name;
  std::vector<double> times;
  std::size_t n;
  Values values;
  bool last_nonzero;    // the last value (up to the end of time) is not 0 for some Pcfs
  bool shared;          // whether the job may take the shared-grid road
  long bend = -1;       // when >= 0: Pcf n/2 gets time[bend] nudged
  bool shorter = false; // when true: Pcf n/2 loses its last point
};

// Strictly increasing times from 0 with steps between 0.1 and 2. The same seed gives the same grid
// again, as the two cases with a differing time use it.
std::vector<double> cumulative(std::size_t m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.1, 2.0);
  std::vector<double> t{0.0};
  while (t.size() < m) t.push_back(t.back() + u(gen));
  return t;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The trailing numbers set bend, and a final true sets shorter. Bend 29 is the last of 30 points.
// The 3e38 in huge_times is still below the float maximum of about 3.4e38, so that grid is finite
// for both value types.
std::vector<GridCase> grid_cases() {
  return {
      {"plain", cumulative(150, 1), 70, Values::plain, false, true},  // several tiles of points
      // Zero-length rectangles, also at time 0, where the walk starts at the
      // last of the repeated points.
      {"repeated_times", {0, 0, 0, 0.5, 0.5, 1.25, 1.25, 1.25, 3, 3}, 45, Values::plain, true, true},
      {"specials", cumulative(20, 2), 41, Values::specials, true, true},
      {"single_point", {0}, 40, Values::plain, true, true},
      {"first_time_positive", {0.5, 1, 2.5}, 12, Values::plain, true, true},
      {"negative_times", {-2, -1, 0, 0.75, 4}, 12, Values::plain, true, true},
      {"huge_times", {0, 1e30, 3e38}, 9, Values::plain, false, true},
      {"one_time_differs", cumulative(30, 3), 35, Values::plain, true, false, 7},
      {"last_time_differs", cumulative(30, 3), 35, Values::plain, false, false, 29},
      {"one_pcf_shorter", cumulative(30, 4), 35, Values::plain, false, false, -1, true},
      // Padding two Pcfs to a whole panel would take far more than copies.
      {"two_pcfs_long_grid", cumulative(200000, 9), 2, Values::plain, false, false},
      {"nan_time", {0, 1, kNaN, 3}, 10, Values::plain, false, false},
      {"inf_time", {0, 1, kInf}, 10, Values::plain, false, false},
      {"end_time", {0, 1, std::numeric_limits<double>::max()}, 10, Values::plain, false, false},
  };
}

// The smallest possible step up, to show that grids must agree exactly to be shared. From 0 that
// step would be a denormal, so 0 moves to 1e-3 instead.
template <class T>
T nudged(T x) {
  return x == T(0) ? T(1e-3) : std::nextafter(x, std::numeric_limits<T>::infinity());
}

// Builds the collection of a case. The generator is seeded by the caller, so a failing pair can be
// reproduced from the case name and the seed.
template <class T>
std::vector<PcfT<T>> make_pcfs(const GridCase& c, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-3, 3);
  std::uniform_int_distribution<int> pick(0, 9);
  // A quarter of the maximum is finite, and so is the difference of two such values, but its
  // square overflows to infinity.
  const T specials[] = {T(kNaN), T(kInf), -T(kInf), T(-0.0), std::numeric_limits<T>::denorm_min(),
                        std::numeric_limits<T>::max() / 4};
  std::vector<PcfT<T>> out;
  for (std::size_t p = 0; p < c.n; ++p) {
    typename PcfT<T>::point_vector pts;
    for (std::size_t k = 0; k < c.times.size(); ++k) {
      T v = T(u(gen));
      // About one value in ten is special. The second draw is taken modulo 6, so draws 6 to 9 fall
      // back on the first four entries, which come up twice as often as the last two. Plain
      // collections skip both draws.
      if (c.values == Values::specials && pick(gen) == 0) v = specials[pick(gen) % 6];
      // This overrides a special value drawn for the last point. Even with last_nonzero, Pcfs 0,
      // 3, 6 and so on end in 0, so a collection mixes both kinds of ending.
      if (k + 1 == c.times.size() && !(c.last_nonzero && p % 3 != 0)) v = T(0);
      const double time = c.times[k];
      // The double maximum in a case marks the end of time of T. It must not be cast, since it
      // does not fit in a float.
      pts.push_back({time == std::numeric_limits<double>::max() ? qm::end_time<T>() : T(time), v});
    }
    // Nudged after the conversion to T. A step of one double would be lost when rounding to float,
    // and the grids would still agree.
    if (p == c.n / 2 && c.bend >= 0) pts[c.bend].time = nudged(pts[c.bend].time);
    // The point before the removed one becomes the last and keeps its drawn value rather than 0.
    if (p == c.n / 2 && c.shorter) pts.pop_back();
    out.push_back(PcfT<T>(pts));
  }
  return out;
}




using qm_test::as_tensor;
using qm_test::runtime;
using qm_test::same_value;
using qm_test::wait_done;

template <class T>
class SharedGridTest : public ::testing::Test {};
using ValueTypes = ::testing::Types<float, double>;
// Each typed test below runs once for float and once for double.
TYPED_TEST_SUITE(SharedGridTest, ValueTypes);

// Compares a whole distance matrix with values computed pair by pair. An ASSERT in here ends this
// helper alone, so the calling test still goes on to its next operation or case.
template <class Op, class T>
void check_pdist(const GridCase& c, const std::vector<PcfT<T>>& pcfs, const Op& op) {
  const auto t = as_tensor(pcfs);
  qm::DistanceMatrix<T> d(pcfs.size());
  DistanceJob<Op, T> job(It<T>::begin(t), It<T>::end(t), d, op);
  // Without this check the job could quietly take the walk, and the comparison would then prove
  // nothing about the shared grid.
  EXPECT_EQ(job.on_shared_grid(), c.shared);
  job.start(qm::Executor::instance());
  // The job reads t and writes d, so both must stay in scope until it has finished.
  wait_done(job);
  EXPECT_EQ(job.work_completed(), job.work_total());
  for (std::size_t i = 0; i < pcfs.size(); ++i)
    for (std::size_t j = i + 1; j < pcfs.size(); ++j)
      ASSERT_TRUE(same_value(d.get(i, j), qm::PairValue<Op>::compute(op, pcfs[i], pcfs[j]), i, j));
}

TYPED_TEST(SharedGridTest, DistancesEqualTheWalkBitForBit) {
  using T = TypeParam;
  for (const auto& c : grid_cases()) {
    SCOPED_TRACE(c.name);
    // The operations below share one collection, so a difference between their results comes from
    // the operation and not from the data.
    const auto pcfs = make_pcfs<T>(c, 11);
    check_pdist(c, pcfs, qm::OperationL1Dist<T, T>{});
    for (T p : {T(2), T(0.5), T(3.5)})
      check_pdist(c, pcfs, qm::OperationLpDist<T, T>{runtime(p)});
    if (qm::detail::lane_power_supported())  // a grid point's terms in one call
      check_pdist(c, pcfs, qm::OperationLpDist<T, T, qm::lp_road::Lanes>{runtime(T(2.5))});
  }
}

TYPED_TEST(SharedGridTest, KernelEqualsTheWalkBitForBit) {
  using T = TypeParam;
  using Op = qm::OperationL2InnerProduct<T, T>;
  using Job = qm::CpuPairwiseIntegrationTask<Op, It<T>, qm::SymmetricMatrix<T>, true>;
  for (const auto& c : grid_cases()) {
    SCOPED_TRACE(c.name);
    const auto pcfs = make_pcfs<T>(c, 12);
    const auto t = as_tensor(pcfs);
    qm::SymmetricMatrix<T> k(pcfs.size());
    Job job(It<T>::begin(t), It<T>::end(t), k);
    EXPECT_EQ(job.on_shared_grid(), c.shared);
    job.start(qm::Executor::instance());
    wait_done(job);
    EXPECT_EQ(job.work_completed(), job.work_total());
    // Starts at j = i, since the inner product of a Pcf with itself is a stored value here, unlike
    // the distance of a Pcf to itself.
    for (std::size_t i = 0; i < pcfs.size(); ++i)
      for (std::size_t j = i; j < pcfs.size(); ++j)
        ASSERT_TRUE(same_value(k.get(i, j), qm::PairValue<Op>::compute({}, pcfs[i], pcfs[j]), i, j));
  }
}

// The rectangular counterpart of check_pdist: xs give the rows, ys the columns, and the result is
// a plain row-major array.
template <class Op, class T>
void check_cross(const std::vector<PcfT<T>>& xs, const std::vector<PcfT<T>>& ys, const Op& op,
                 bool shared) {
  using Job = qm::CpuCrossDistanceTask<Op, PcfT<T>, std::shared_ptr<T[]>>;
  std::shared_ptr<T[]> out(new T[xs.size() * ys.size()]());
  Job job(xs, ys, out, out.get(), op);
  EXPECT_EQ(job.on_shared_grid(), shared);
  job.start(qm::Executor::instance());
  wait_done(job);
  // Work is counted in pairs, so a finished job has counted each cell of the matrix once.
  EXPECT_EQ(job.work_completed(), xs.size() * ys.size());
  for (std::size_t r = 0; r < xs.size(); ++r)
    for (std::size_t j = 0; j < ys.size(); ++j)
      ASSERT_TRUE(same_value(out[r * ys.size() + j], qm::PairValue<Op>::compute(op, xs[r], ys[j]),
                             r, j));
}

TYPED_TEST(SharedGridTest, CrossDistancesEqualTheWalkBitForBit) {
  using T = TypeParam;
  for (const auto& c : grid_cases()) {
    SCOPED_TRACE(c.name);
    const auto pcfs = make_pcfs<T>(c, 13);
    // The odd Pcf of the off-grid cases lands in xs (rows) once and in ys
    // (columns) once.
    const std::size_t half = c.n / 2 + 1;
    // With n = 35, half is 18, so xs ends with the odd Pcf 17 and ys holds the other 17. With n =
    // 2, half is 2 and ys is empty, so that case runs jobs of zero pairs.
    const std::vector<PcfT<T>> xs(pcfs.begin(), pcfs.begin() + half);
    const std::vector<PcfT<T>> ys(pcfs.begin() + half, pcfs.end());
    check_cross(xs, ys, qm::OperationL1Dist<T, T>{}, c.shared);
    // Swapping the arguments moves the odd Pcf from the rows to the columns.
    check_cross(ys, xs, qm::OperationLpDist<T, T>{runtime(T(2))}, c.shared);
  }
}

// How the rows are split depends on the number of workers, but the stored values must not.
TEST(SharedGrid, EveryWorkerCountGivesTheSameMatrix) {
  GridCase c{"plain", cumulative(40, 5), 100, Values::plain, true, true};
  const auto pcfs = make_pcfs<double>(c, 14);
  const auto t = as_tensor(pcfs);
  std::vector<qm::DistanceMatrix<double>> results;
  for (std::size_t w : {std::size_t(1), std::size_t(3), qm::hardware_threads()}) {
    qm::Executor::instance().limit_cpus(w);
    qm::DistanceMatrix<double> d(pcfs.size());
    L1Job job(It<double>::begin(t), It<double>::end(t), d);
    job.start(qm::Executor::instance());
    wait_done(job);
    results.push_back(d);
  }
  qm::Executor::instance().limit_cpus(qm::hardware_threads());
  // Plain values give no NaN, so comparing whole matrices with == is meaningful here.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
  // One worker takes large chunks of rows: full blocks of rows per pass.
  for (std::size_t i = 0; i < pcfs.size(); ++i)
    for (std::size_t j = i + 1; j < pcfs.size(); ++j)
      ASSERT_TRUE(same_value(results[0].get(i, j), qm::lp_distance_l1(pcfs[i], pcfs[j]), i, j));
}

// Stops a job midway and checks that a row is either complete or untouched, and that the progress
// count matches the rows stored.
TEST(SharedGrid, StopKeepsWholeRowsAndCountsThem) {
  GridCase c{"plain", cumulative(1500, 6), 600, Values::plain, false, true};  // long enough to stop
  const auto pcfs = make_pcfs<double>(c, 15);
  const auto t = as_tensor(pcfs);
  // A single worker makes the run long enough for the stop to arrive before the end.
  qm::Executor::instance().limit_cpus(1);
  qm::DistanceMatrix<double> d(pcfs.size());
  L1Job job(It<double>::begin(t), It<double>::end(t), d);
  ASSERT_TRUE(job.on_shared_grid());
  job.start(qm::Executor::instance());
  // Waits for the first counted work, so that the stopped matrix holds at least one stored row.
  while (job.work_completed() == 0) {
  }
  job.request_stop();
  wait_done(job);
  qm::Executor::instance().limit_cpus(qm::hardware_threads());
  const std::size_t n = pcfs.size();
  std::size_t stored = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // Column n - 1 exists in each of these rows and serves as the marker. An unwritten cell is 0,
    // while the distance of two random Pcfs is not.
    const bool done = d.get(i, n - 1) != 0;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (done)
        ASSERT_EQ(d.get(i, j), qm::lp_distance_l1(pcfs[i], pcfs[j]));
      else
        ASSERT_EQ(d.get(i, j), 0.0);
    }
    // Row i holds n - 1 - i pairs: 599 for row 0 of 600, and 1 for row 598.
    stored += done ? n - 1 - i : 0;
  }
  EXPECT_EQ(stored, job.work_completed());
  // Fails if the job got through its 600 * 599 / 2 = 179700 pairs before the stop took effect.
  EXPECT_LT(job.work_completed(), job.work_total());
}

}  // namespace
