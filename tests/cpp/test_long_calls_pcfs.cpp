// The walks over single Pcfs count what they walk (breakpoints, points,
// times) and run the interrupt check about every kInterruptPollElements of
// them; the check's exception ends the call. On a pool worker the check is
// the stop of the run, so a long Pcf item of a stopped run ends early.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "counting_interrupt_check.h"
#include "module/blocking_wait.h"
#include "module/executor.h"
#include "module/interrupt_poll.h"
#include "pcf/combine.h"
#include "pcf/native_rectangle_function.h"
#include "pcf/pair_integrals.h"
#include "pcf/parallel_reduce.h"
#include "pcf/parallel_time_sort.h"
#include "pcf/pcf.h"
#include "pcf/pcf_eval.h"
#include "pcf/pcf_norms.h"
#include "pcf/pcf_operators.h"
#include "pcf/point_copy.h"
#include "pcf/segmented_walk.h"

namespace {

using qm_test::CheckGuard;
using qm_test::g_checks;
using qm_test::Interrupt;
using qm_test::kPoll;

constexpr std::size_t kN = 3 * kPoll;  // points of each operand

// f has its breakpoints at 0, 2, 4, ..., g at 0, 1, 3, 5, ...: apart from 0
// they never meet, so a walk over both has 2 kN - 1 rectangles and passes
// one breakpoint from each to the next. Values are
// small whole numbers, never 0 (g divides), and f ends at 0 (finite norms).
template <class T>
qm::Pcf<T, T> evens() {
  typename qm::Pcf<T, T>::point_vector p(kN);
  for (std::size_t k = 0; k < kN; ++k) p[k] = {T(2 * k), T(k % 5 + 1)};
  p.back().value = T(0);
  return qm::Pcf<T, T>(std::move(p));
}
template <class T>
qm::Pcf<T, T> odds() {
  typename qm::Pcf<T, T>::point_vector p(kN);
  for (std::size_t k = 0; k < kN; ++k) p[k] = {k == 0 ? T(0) : T(2 * k - 1), T(k % 3 + 1)};
  return qm::Pcf<T, T>(std::move(p));
}

const qm::Pcf64& f64() {
  static const qm::Pcf64 f = evens<double>();
  return f;
}
const qm::Pcf64& g64() {
  static const qm::Pcf64 g = odds<double>();
  return g;
}
const qm::Pcf64i& f64i() {
  static const qm::Pcf64i f = evens<long>();
  return f;
}
const qm::Pcf64i& g64i() {
  static const qm::Pcf64i g = odds<long>();
  return g;
}

// Three poll intervals' worth of text.
const qm::Pcf64& text_pcf() {
  static const qm::Pcf64 f(qm::Pcf64::point_vector(f64().points.begin(), f64().points.begin() + 3 * kPoll / 64));
  return f;
}

double first_of(double, double, double f, double) { return f; }

constexpr std::size_t kRectangles = 2 * kN - 1;
constexpr std::size_t kPassed = 2 * kN - 2;  // breakpoints a walk passes

// A call and how many units its walk counts in full.
struct LongCall {
  std::string name;
  std::function<void()> call;
  std::size_t units;
};

void PrintTo(const LongCall& c, std::ostream* out) { *out << c.name; }

std::vector<LongCall> long_calls() {
  return {
      {"Sum", [] { (void)(f64() + g64()); }, kPassed},
      {"Product", [] { (void)(f64() * g64()); }, kPassed},
      {"IntegerQuotient", [] { (void)(f64i() / g64i()); }, kPassed},
      {"CombineWithNativeFunction",
       [] { (void)qm::combine_native(f64(), g64(), reinterpret_cast<std::uintptr_t>(&first_of)); },
       kPassed},
      {"RectangleList", [] { (void)qm::iterate_rectangles(f64(), g64(), 0.0, qm::end_time<double>()); },
       2 * kPassed},  // counted, then listed
      {"L1Norm", [] { (void)qm::l1_norm(f64()); }, kN - 1},  // the pieces before the last
      {"L2Norm", [] { (void)qm::l2_norm(f64()); }, kN - 1},
      {"LpNorm", [] { (void)qm::lp_norm(f64(), 3.0); }, kN - 1},
      {"IntegerLpNorm", [] { (void)qm::lp_norm(f64i(), 3L); }, kN - 1},
      {"LinfinityNorm", [] { (void)qm::linfinity_norm(f64()); }, kN},
      {"Copy", [] { (void)qm::copy_of(f64()); }, kN},
      {"ValueMap", [] { (void)qm::map_values(f64(), [](double v) { return -v; }); }, kN},
      // Every breakpoint of f as a time: one unit per time and per breakpoint passed.
      {"SweepAtTimes",
       [] {
         std::vector<qm::TimedPlace<double>> times(kN);
         for (std::size_t k = 0; k < kN; ++k) times[k] = {double(2 * k), std::int64_t(k)};
         qm::sweep_sorted_times(f64(), std::span<const qm::TimedPlace<double>>(times), [](std::int64_t, double) {});
       },
       2 * kN - 1},
      // Counted by rounds of a few thousand rectangles.
      {"SegmentedPairIntegral",
       [] {
         double acc = 0;
         qm::integrate_segmented(f64(), g64(), acc, qm::OperationL1Dist<double, double>{});
       },
       2 * kN - 2},
      // The reduction runs on the pool; its one state is made here, and the
      // division of its result by the count runs here.
      {"AverageDivision", [] { (void)qm::average(std::vector<qm::Pcf64>{f64(), g64()}, 2); }, 1 + kRectangles},
      // A point's text costs as much as 64 points walked.
      {"Text", [] { (void)text_pcf().to_string(); }, 64 * text_pcf().size()},
  };
}

class LongPcfCalls : public testing::TestWithParam<LongCall> {};

TEST_P(LongPcfCalls, CheckAboutEveryPollIntervalOfWhatTheyWalk) {
  const CheckGuard guard(0);
  GetParam().call();
  EXPECT_EQ(g_checks, GetParam().units / kPoll);
}

TEST_P(LongPcfCalls, TheChecksExceptionEndsTheCall) {
  const CheckGuard guard(1);
  EXPECT_THROW(GetParam().call(), Interrupt);
  EXPECT_EQ(g_checks, 1u);
}

INSTANTIATE_TEST_SUITE_P(Walks, LongPcfCalls, testing::ValuesIn(long_calls()),
                         [](const testing::TestParamInfo<LongCall>& info) { return info.param.name; });

// The combine walk stops for the check between rectangles, once it has passed
// the interval's worth of breakpoints (here one per rectangle).
TEST(LongPcfCalls, TheCombineWalkIsCheckedBetweenRectangles) {
  const CheckGuard guard(2);
  std::size_t visits = 0;
  EXPECT_THROW(qm::combine_with(f64(), g64(), [&](const qm::Rectangle<double, double>& r) {
                 ++visits;
                 return r.f_value;
               }),
               Interrupt);
  EXPECT_EQ(visits, 2 * kPoll);
}

// A stopped run ends a long fold that is already running at its next poll:
// the fold's operation holds its first rectangle until the caller has
// stopped the run, then the walk goes on to that poll.
std::atomic<bool> g_fold_started{false};
std::atomic<bool> g_run_stopped{false};

void stop_once_started(std::future<void>& run) {
  while (!g_fold_started.load()) std::this_thread::yield();
  qm::cancel_runs_submitted_here();
  g_run_stopped.store(true);
  run.wait();
}

TEST(LongPcfCalls, AStoppedRunEndsTheLongFoldItIsRunning) {
  g_fold_started = false;
  g_run_stopped = false;
  std::atomic<std::size_t> visits{0};
  const std::vector<qm::Pcf64> fs{f64(), g64()};
  const qm::ScopedBlockingWait wait(&stop_once_started);
  EXPECT_THROW(qm::parallel_reduce(fs.begin(), fs.end(),
                                   [&](const qm::Rectangle<double, double>& r) {
                                     if (visits++ == 0) {
                                       g_fold_started = true;
                                       while (!g_run_stopped.load()) std::this_thread::yield();
                                     }
                                     return r.f_value + r.g_value;
                                   },
                                   0, qm::Executor::instance()),
               qm::RunCancelled);
  // The worker's count carries over from its earlier work: the poll comes
  // within one interval.
  EXPECT_LE(visits.load(), kPoll);
}

// Walks that stop for checks go on exactly where they stopped: long results
// against sums and lists written out from the layout of f and g.
TEST(LongPcfCalls, WalksGoOnWhereTheyStoppedForChecks) {
  const CheckGuard guard(0);
  const auto rectangles = qm::iterate_rectangles(f64(), g64(), 0.0, qm::end_time<double>());
  ASSERT_EQ(rectangles.size(), kRectangles);
  for (std::size_t r = 0; r < kRectangles; ++r) {
    // [r, r + 1), the last one up to the end: f's point r / 2, g's (r + 1) / 2.
    const std::size_t fi = r / 2, gi = (r + 1) / 2;
    const auto& x = rectangles[r];
    ASSERT_EQ(x.left, double(r)) << r;
    ASSERT_EQ(x.right, r + 1 == kRectangles ? qm::end_time<double>() : double(r + 1)) << r;
    ASSERT_EQ(x.f_value, fi == kN - 1 ? 0.0 : double(fi % 5 + 1)) << r;
    ASSERT_EQ(x.g_value, double(gi % 3 + 1)) << r;
  }
  const qm::Pcf64 product = f64() * g64();
  ASSERT_EQ(product.size(), kRectangles);
  for (std::size_t r = 0; r < kRectangles; ++r)
    ASSERT_EQ(product.points[r].value, rectangles[r].f_value * rectangles[r].g_value) << r;
  double l1 = 0, largest = 0;
  for (std::size_t k = 0; k + 1 < kN; ++k) {
    l1 += 2.0 * double(k % 5 + 1);
    largest = std::max(largest, double(k % 5 + 1));
  }
  EXPECT_EQ(qm::l1_norm(f64()), l1);
  EXPECT_EQ(qm::linfinity_norm(f64()), largest);
  EXPECT_EQ(qm::copy_of(f64()).points.size(), kN);
  EXPECT_EQ(qm::copy_of(f64()).points.back().time, double(2 * (kN - 1)));
  EXPECT_GE(g_checks, 5u);
}

}  // namespace
