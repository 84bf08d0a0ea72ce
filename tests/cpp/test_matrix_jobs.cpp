// The CPU matrix jobs driven with stand-in Pcfs and pair operations, so that
// the row loop, progress, stop and failure paths are tested on their own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_support.h"
#include "matrix/cpu_cross_distance_task.h"
#include "matrix/cpu_pairwise_integration_task.h"
#include "matrix/distance_matrix.h"
#include "matrix/helped_loop.h"
#include "matrix/row_loop.h"
#include "matrix/symmetric_matrix.h"

namespace {

// One number takes the place of a whole function, so the result of each pair can be worked out by
// hand.
struct Point {
  using value_type = double;
  double x;
};

// |f - g|, or f * g for the kernel; optionally parks inside a pair until
// released, or throws for one pair.
struct Gate {
  // Raised on entry to a pair; a test that sees it above zero knows that some row is in progress.
  std::atomic<int> entered{0};
  // Starts open, so a test that wants to park the workers has to close it before the job starts.
  std::atomic<bool> open{true};
};

// The gate is a borrowed pointer, so the Gate has to outlive the job. The tests declare it before
// the job, which makes it the later of the two to be destroyed.
struct AbsDiff {
  Gate* gate = nullptr;
  // Compared with the x of the first point of a pair. The default matches none of the points that
  // these tests run through this operation.
  double fail_at = -1;
};
struct Product {};

}  // namespace

namespace qm {
template <>
struct PairValue<AbsDiff> {
  static double compute(const AbsDiff& op, const Point& f, const Point& g) {
    if (op.gate) {
      // The count goes up before the wait. The other way round, a test that waits for the count
      // before opening the gate would hang.
      op.gate->entered.fetch_add(1);
      while (!op.gate->open.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Only f is looked at, so the whole row of that point fails. Exact comparison works because
    // the tests pass either the point's own x or a small integer.
    if (f.x == op.fail_at) throw std::invalid_argument("pair failed");
    return f.x - g.x;  // negative when f < g: lets the distance check fire
  }
};
template <>
struct PairValue<Product> {
  static double compute(const Product&, const Point& f, const Point& g) { return f.x * g.x; }
};
}  // namespace qm

namespace {

using PointIt = std::vector<Point>::const_iterator;
using DistanceJob = qm::CpuPairwiseIntegrationTask<AbsDiff, PointIt, qm::DistanceMatrix<double>, false>;
using KernelJob = qm::CpuPairwiseIntegrationTask<Product, PointIt, qm::SymmetricMatrix<double>, true>;
using CrossJob = qm::CpuCrossDistanceTask<AbsDiff, Point, std::shared_ptr<double[]>>;

// Descending values, so every distance f_i - f_j with i < j is positive.
std::vector<Point> descending(std::size_t n) {
  // For n = 4 this gives 6, 4.5, 3, 1.5. Multiples of 1.5 of this size are exact in double, so the
  // tests can compare differences without a tolerance.
  std::vector<Point> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back({double(n - i) * 1.5});
  return v;
}

using qm_test::wait_done;

// A pool of two workers, both held busy until release_all().
struct BusyPool {
  // Counts the blockers that have really started, since a submitted task may still be queued.
  std::latch busy{2};
  std::atomic<bool> release{false};
  std::vector<std::future<void>> blockers;
  BusyPool() {
    // The limit comes before the pool is fetched, so that the two blockers fill every worker of
    // the pool they are submitted to.
    qm::Executor::instance().limit_cpus(2);
    auto pool = qm::Executor::instance().cpu();
    for (int k = 0; k < 2; ++k)
      blockers.push_back(pool->submit([this] {
        busy.count_down();
        while (!release.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }));
    // Once this returns, both workers are parked and anything submitted later has to wait for
    // release_all().
    busy.wait();
  }
  void release_all() {
    release = true;
    // get() uses up a future, so this can run only once per object; the destructor checks the flag
    // for that reason.
    for (auto& b : blockers) b.get();
  }
  ~BusyPool() {
    // Covers a test that leaves early. The blockers read members through this, so they must end
    // before the members are destroyed.
    if (!release.load()) release_all();
  }
};

// The set-up loop runs every piece once, rethrows a failure, and finishes
// on the calling thread alone while every pool worker is busy elsewhere.
TEST(HelpedLoop, EveryPieceOnceFailureAndBusyPool) {
  std::vector<std::atomic<int>> seen(1000);
  qm::detail::helped_loop(seen.size(), [&](std::size_t k) { seen[k].fetch_add(1); });
  for (const auto& s : seen) ASSERT_EQ(s.load(), 1);

  EXPECT_THROW(qm::detail::helped_loop(50,
                                       [](std::size_t k) {
                                         if (k == 17) throw std::invalid_argument("piece");
                                       }),
               std::invalid_argument);

  BusyPool busy;
  // A plain integer is enough here: both workers are parked, so the additions all happen on the
  // calling thread.
  std::size_t sum = 0;
  qm::detail::helped_loop(100, [&](std::size_t k) { sum += k; });  // only this thread runs
  EXPECT_EQ(sum, 4950u);
  busy.release_all();
  // The executor is shared by the whole process, so the worker count is put back for the tests
  // that follow.
  qm::Executor::instance().limit_cpus(qm::hardware_threads());
}

TEST(RowLoop, GuidedChunksShrinkAndCoverEveryRow) {
  // 125 is 1000 / (2 * 4), half of an even share for each of 4 workers. For 3 rows the same
  // division gives 0, and the chunk is raised to 1 so that the loop still advances.
  EXPECT_EQ(qm::detail::guided_chunk(1000, 4), 125u);
  EXPECT_EQ(qm::detail::guided_chunk(3, 4), 1u);
  auto pool = qm::Executor::instance().cpu();
  for (std::size_t n : {1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> hits(n);
    // The loop itself runs inside a pool task. Waiting on the future keeps hits alive until every
    // row has been counted.
    pool->submit([&] { qm::detail::guided_row_loop(*pool, n, [&](std::size_t i) { hits[i]++; }); })
        .get();
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  }
}

TEST(PairwiseJob, DistanceRowsFillEveryPairOnce) {
  // One point has no pairs, so that job must finish with a total of 0; 61 points give 61 * 60 / 2
  // = 1830.
  for (std::size_t n : {1u, 2u, 3u, 61u}) {
    const auto pts = descending(n);
    qm::DistanceMatrix<double> result(n);
    DistanceJob job(pts.begin(), pts.end(), result);
    job.start(qm::Executor::instance());
    wait_done(job);
    EXPECT_EQ(job.work_total(), n * (n - 1) / 2);
    EXPECT_EQ(job.work_completed(), job.work_total());
    EXPECT_EQ(job.work_step(), 1u);
    EXPECT_EQ(job.work_step_desc(), "Computing distance matrix.");
    EXPECT_EQ(job.work_step_unit(), "integral");
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) EXPECT_EQ(result.get(j, i), pts[i].x - pts[j].x);
  }
}

TEST(PairwiseJob, KernelIncludesDiagonal) {
  const std::vector<Point> pts{{2}, {3}, {-5}};
  qm::SymmetricMatrix<double> result(3);
  KernelJob job(pts.begin(), pts.end(), result);
  job.start(qm::Executor::instance());
  wait_done(job);
  EXPECT_EQ(job.work_total(), 6u);
  EXPECT_EQ(job.work_completed(), 6u);
  EXPECT_EQ(job.work_step_desc(), "Computing kernel matrix.");
  // The diagonal counts as work here, giving 3 * 4 / 2 = 6 pairs. Row 2 is -5 * 2, -5 * 3 and -5 *
  // -5.
  const double expected[] = {4, 6, 9, -10, -15, 25};  // packed rows (0,0) (1,0) (1,1) ...
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(result.storage()[k], expected[k]);
}

TEST(PairwiseJob, CopiesItsInputs) {
  auto pts = descending(4);
  qm::DistanceMatrix<double> result(4);
  DistanceJob job(pts.begin(), pts.end(), result);
  // The points are overwritten between construction and start. A job that kept only the iterators
  // would see zeros, while its own copies give 6 - 1.5 = 4.5.
  pts.assign(4, Point{0});
  job.start(qm::Executor::instance());
  wait_done(job);
  EXPECT_EQ(result.get(0, 3), 4.5);
}

TEST(PairwiseJob, FailureCarriedToWaitFor) {
  const auto pts = descending(40);
  // A row that throws: the exact type reaches wait_for, once.
  {
    qm::DistanceMatrix<double> result(40);
    // pts[7].x is (40 - 7) * 1.5 = 49.5, so row 7 fails at its first pair.
    DistanceJob job(pts.begin(), pts.end(), result, AbsDiff{nullptr, pts[7].x});
    job.start(qm::Executor::instance());
    // Needed because the check inside the handler would simply not run if nothing were thrown.
    bool raised = false;
    try {
      wait_done(job);
    } catch (const std::invalid_argument& e) {
      raised = true;
      EXPECT_STREQ(e.what(), "pair failed");
    }
    EXPECT_TRUE(raised);
    // The failure has already been handed over, so a second wait reports the end without throwing
    // again.
    EXPECT_TRUE(job.wait_for(0));
    // The failed row is not counted, which keeps progress below the total even after the job has
    // ended.
    EXPECT_LT(job.work_completed(), job.work_total());
  }
  // A negative distance is refused by the matrix.
  {
    std::vector<Point> rising{{1}, {2}};
    qm::DistanceMatrix<double> result(2);
    DistanceJob job(rising.begin(), rising.end(), result);
    job.start(qm::Executor::instance());
    try {
      wait_done(job);
      ADD_FAILURE() << "no failure";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Distance matrix entries must be nonnegative");
    }
    // 1 - 2 = -1 was refused before being stored, so the entry keeps its initial zero.
    EXPECT_EQ(result.get(1, 0), 0.0);
  }
}

// Each row is all computed or all skipped, and progress counts exactly the
// computed rows.
void expect_whole_rows(const qm::DistanceMatrix<double>& result, const std::vector<Point>& pts,
                       std::size_t completed) {
  const std::size_t n = pts.size();
  std::size_t counted = 0;
  // Row i holds the n - 1 - i pairs to its right and the last row holds none, so the loop stops
  // one short. With n = 4, finishing rows 0 and 1 counts 3 + 2 = 5.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // The first entry speaks for the row. This relies on strictly descending points, for which no
    // computed distance is zero.
    const bool done = result.get(i, i + 1) != 0;
    for (std::size_t j = i + 1; j < n; ++j)
      EXPECT_EQ(result.get(i, j), done ? pts[i].x - pts[j].x : 0.0) << i << "," << j;
    if (done) counted += n - 1 - i;
  }
  EXPECT_EQ(counted, completed);
}

TEST(PairwiseJob, StopMidRunKeepsWholeRows) {
  const auto pts = descending(200);
  Gate gate;
  // Closed before the start, so no row can finish before the stop request arrives.
  gate.open = false;
  qm::DistanceMatrix<double> result(200);
  DistanceJob job(pts.begin(), pts.end(), result, AbsDiff{&gate});
  job.start(qm::Executor::instance());
  while (gate.entered.load() == 0) std::this_thread::yield();
  // At least one worker is now inside a pair. Its row still has to be completed after the gate
  // opens, which is why progress ends above zero but below the total of 19900.
  job.request_stop();
  gate.open = true;
  wait_done(job);
  EXPECT_GT(job.work_completed(), 0u);
  EXPECT_LT(job.work_completed(), job.work_total());
  expect_whole_rows(result, pts, job.work_completed());
}

TEST(PairwiseJob, StopBeforeAnyRowStoresNothing) {
  BusyPool busy;
  const auto pts = descending(20);
  qm::DistanceMatrix<double> result(20);
  DistanceJob job(pts.begin(), pts.end(), result);
  job.start(qm::Executor::instance());
  // Both workers are still parked, so the stop is in place before any row can begin.
  job.request_stop();
  busy.release_all();
  wait_done(job);
  EXPECT_EQ(job.work_completed(), 0u);
  EXPECT_EQ(result, qm::DistanceMatrix<double>(20));
}

TEST(PairwiseJob, DroppingARunningJobAfterStopAndJoin) {
  const auto pts = descending(300);
  qm::DistanceMatrix<double> result(300);
  auto job = std::make_unique<DistanceJob>(pts.begin(), pts.end(), result);
  job->start(qm::Executor::instance());
  // After this returns no worker touches the job or the matrix, so the job can be destroyed and
  // the entries read without a race.
  job->stop_and_join();
  job.reset();
  // The job and its counter are gone, so the count is rebuilt from the matrix. What is tested here
  // is that no row is left partly filled.
  expect_whole_rows(result, pts, [&] {
    std::size_t c = 0;
    for (std::size_t i = 0; i + 1 < 300; ++i)
      if (result.get(i, i + 1) != 0) c += 299 - i;
    return c;
  }());
}

TEST(CrossJob, RowMajorRowsAndProgress) {
  const std::vector<Point> xs{{1}, {2}, {3}}, ys{{10}, {20}, {30}, {40}};
  // The trailing parentheses zero the array.
  std::shared_ptr<double[]> out(new double[12]());
  CrossJob job(xs, ys, out, out.get());
  job.start(qm::Executor::instance());
  wait_done(job);
  EXPECT_EQ(job.work_total(), 12u);
  EXPECT_EQ(job.work_completed(), 12u);
  EXPECT_EQ(job.work_step_desc(), "Computing cross-distances.");
  EXPECT_EQ(job.work_step_unit(), "integral");
  // Row r and column j sit at r * 4 + j, so xs[2] - ys[1] = 3 - 20 = -17 is at index 9. Negative
  // results are accepted here, as a plain array has no distance rule.
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(out[r * 4 + j], xs[r].x - ys[j].x);
}

TEST(CrossJob, StopMidRunAndFailure) {
  // Whole numbers from 1 up minus 0.5 or 0.25 are never zero, so a zero in the output marks a pair
  // that was not computed.
  std::vector<Point> xs, ys{{0.5}, {0.25}};
  for (int i = 1; i <= 300; ++i) xs.push_back({double(i)});
  {
    Gate gate;
    gate.open = false;
    std::shared_ptr<double[]> out(new double[600]());
    CrossJob job(xs, ys, out, out.get(), AbsDiff{&gate});
    job.start(qm::Executor::instance());
    while (gate.entered.load() == 0) std::this_thread::yield();
    job.request_stop();
    gate.open = true;
    wait_done(job);
    std::size_t rows = 0;
    for (std::size_t r = 0; r < 300; ++r) {
      const bool done = out[2 * r] != 0;
      // Both columns must agree, otherwise the stop has cut a row in half.
      EXPECT_EQ(out[2 * r + 1] != 0, done);
      rows += done;
    }
    EXPECT_EQ(job.work_completed(), 2 * rows);
    EXPECT_LT(rows, 300u);
  }
  {
    std::shared_ptr<double[]> out(new double[600]());
    CrossJob job(xs, ys, out, out.get(), AbsDiff{nullptr, 150});
    job.start(qm::Executor::instance());
    EXPECT_THROW(wait_done(job), std::invalid_argument);
  }
}

}  // namespace

// Jobs started on one thread while another replaces the pool: each run must
// keep the pool it was submitted to alive until it has ended.
TEST(RowLoop, JobsStartWhilePoolIsReplaced) {
  const auto pts = descending(30);
  std::atomic<bool> done{false};
  std::thread resizer([&] {
    // Alternates between one and two workers, so the pool keeps changing under the jobs being
    // started.
    for (std::size_t k = 0; !done.load(); ++k) qm::Executor::instance().limit_cpus(1 + k % 2);
  });
  // Bounds the run by time as well as by count, for machines where each round is slow.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < until; ++i) {
    qm::DistanceMatrix<double> result(pts.size());
    DistanceJob job(pts.begin(), pts.end(), result);
    job.start(qm::Executor::instance());
    std::shared_ptr<double[]> out(new double[4]());
    // Both point vectors are temporaries that are gone before start, so the job has to own its
    // points.
    CrossJob cross(std::vector<Point>{{1}, {2}}, std::vector<Point>{{0}, {0.5}}, out, out.get());
    cross.start(qm::Executor::instance());
    // Both jobs are waited for before the matrix, the array and the jobs leave scope.
    wait_done(job);
    wait_done(cross);
    ASSERT_EQ(result.get(0, 29), pts[0].x - pts[29].x);
    // Index 3 is row 1, column 1: 2 - 0.5 = 1.5.
    ASSERT_EQ(out[3], 1.5);
  }
  // The resizer has to end before the limit is restored, or it could replace the pool once more.
  done = true;
  resizer.join();
  qm::Executor::instance().limit_cpus(qm::hardware_threads());
}
