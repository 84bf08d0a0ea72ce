// Evaluation and reductions of Pcf tensors at the C++ seam: failures of
// parallel visits reach the caller with their type once every visit has
// ended, serial and parallel evaluation agree, and the reduction frame reads
// strided views.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "module/executor.h"
#include "module/runtime_settings.h"
#include "pcf/pcf.h"
#include "pcf/pcf_eval.h"
#include "pcf_tensor/pcf_reductions.h"
#include "pcf_tensor/tensor_eval.h"
#include "tensor/max_element.h"
#include "tensor/parallel_dim_reduce.h"
#include "tensor/tensor.h"
#include "test_support.h"

namespace {

using Shape = std::vector<std::size_t>;
using P64 = qm::Pcf<double, double>;

P64 make(std::initializer_list<std::pair<double, double>> pts) {
  P64::point_vector v;
  for (auto [t, x] : pts) v.push_back({t, x});
  return P64(std::move(v));
}

// Saves the process-wide threshold and puts it back when the scope is left, also when an ASSERT
// returns early or an exception escapes, so that forcing one road does not affect later tests.
struct ThresholdGuard {
  std::uint64_t saved = qm::RuntimeSettings::parallel_eval_threshold;
  ~ThresholdGuard() { qm::RuntimeSettings::parallel_eval_threshold = saved; }
};

// Not derived from std::exception, so the catch below matches only if the thrown object reaches
// the caller with its own type; a failure rewrapped as std::runtime_error would pass it by.
struct Boom {
  int code;
};

TEST(ParallelDimReduce, FailureArrivesWithItsTypeAfterEveryVisitEnded) {
  qm::Tensor<int> input({64, 3}, 1);
  std::atomic<int> active{0};
  std::atomic<int> ended{0};
  auto reduce = [&](const qm::StridedSlice<int>& x) {
    ++active;
    // Keeps other visits in flight when row 30 fails; a call that returned at once would then
    // leave active above zero or ended still growing.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --active;
    ++ended;
    // Row 30 of the 64 x 3 tensor starts at storage element 90. The throw comes after both
    // counters are updated, so the failing visit also counts as ended.
    if (&x[0] == &input.data[30 * 3]) throw Boom{7};
    return x[0];
  };
  try {
    qm::parallel_dim_reduce<int>(input, 1, reduce, qm::Executor::instance());
    FAIL() << "no failure";
  } catch (const Boom& b) {
    EXPECT_EQ(b.code, 7);
  }
  EXPECT_EQ(active.load(), 0);
  const int seen = ended.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ended.load(), seen);  // nothing ran on after the call returned
}

TEST(ParallelDimReduce, ShapesAndDimensionCheck) {
  auto first = [](const qm::StridedSlice<int>& x) { return static_cast<int>(x.size()); };
  auto& ex = qm::Executor::instance();
  EXPECT_EQ(qm::parallel_dim_reduce<int>(qm::Tensor<int>({2, 3, 4}, 0), 1, first, ex).shape, (Shape{2, 4}));
  EXPECT_EQ(qm::parallel_dim_reduce<int>(qm::Tensor<int>({5}, 0), 0, first, ex).shape, (Shape{1}));
  const auto empty = qm::parallel_dim_reduce<int>(qm::Tensor<int>({0, 3}, 0), 1, first, ex);
  EXPECT_EQ(empty.shape, (Shape{0}));
  EXPECT_EQ(qm_test::message_of([&] { qm::parallel_dim_reduce<int>(qm::Tensor<int>({2, 3}, 0), 2, first, ex); }),
            "Reduction dimension 2 is out of range for tensor of dimension 2");
  EXPECT_THROW(qm::parallel_dim_reduce<int>(qm::Tensor<int>(Shape{}, 0), 0, first, ex), std::out_of_range);
}

TEST(ParallelDimReduce, ReadsTheSliceOfAReversedBroadcastView) {
  // Storage 0..5 as a (2, 3) tensor, seen reversed along axis 1 and with a
  // zero stride along a new axis 0 of extent 4: view[k, i, j] = 3 i + 2 - j.
  qm::Tensor<int> base({2, 3}, 0);
  for (int k = 0; k < 6; ++k) base.data[k] = k;
  qm::Tensor<int> view = base;
  view.shape = {4, 2, 3};
  view.strides = {0, 3, -1};
  // Starts j = 0 at the last element of a row, so that stride -1 walks back to storage 0 at j = 2
  // and not before the data.
  view.offset = 2;
  view.contiguous = false;
  auto sum = [](const qm::StridedSlice<int>& x) {
    int s = 0;
    // Appends decimal digits instead of adding, so the result shows the order of reading: row 0
    // gives 2, 1, 0 and so 210, where a plain sum would be 3 in either direction.
    for (std::size_t k = 0; k < x.size(); ++k) s = s * 10 + x[k];
    return s;
  };
  auto& ex = qm::Executor::instance();
  const auto along_j = qm::parallel_dim_reduce<int>(view, 2, sum, ex);
  EXPECT_EQ(along_j.to_vector(), (std::vector<int>{210, 543, 210, 543, 210, 543, 210, 543}));
  const auto along_k = qm::parallel_dim_reduce<int>(view, 0, sum, ex);
  EXPECT_EQ(along_k.to_vector(), (std::vector<int>{2222, 1111, 0, 5555, 4444, 3333}));
}

TEST(MaxElement, NanFollowsTheGrouping) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto key = [](double x) { return x; };
  // A comparison with NaN is false, so the left argument stays: larger(0, nan) is 0 and
  // larger(nan, 5) is nan.
  auto larger = [](double a, double b) { return b > a ? b : a; };
  auto run = [&](std::vector<double> v) {
    qm::Tensor<double> t({v.size()}, 0.0);
    for (std::size_t k = 0; k < v.size(); ++k) t.data[k] = v[k];
    return qm::max_element(t, 0, key, larger, qm::Executor::instance()).to_vector().at(0);
  };
  // Folding from left to right would give 5. The expected 0 comes from larger(0,
  // larger(larger(nan, 5), larger(1, 2))), where nan absorbs the later values and then loses to
  // the 0 on its left.
  EXPECT_EQ(run({0, nan, 5, 1, 2}), 0.0);
  EXPECT_TRUE(std::isnan(run({nan, 9, 1})));
  EXPECT_EQ(run({0, 2.5, 1}), 2.5);
  EXPECT_EQ(run({1, 2, 3, 4, 5, 6, 7, 8, 9, 0}), 9.0);
  EXPECT_EQ(qm_test::message_of([&] { run({}); }), "Cannot reduce an empty dimension: dimension 0 has size 0");
}

TEST(PcfMean, KnownAverageAndEmptySlice) {
  qm::Tensor<P64> t({2}, P64());
  t.data[0] = make({{0, 1}, {2, 3}});
  t.data[1] = make({{0, 3}, {1, 5}});
  // The mean has a point at each time where either input has one: (1 + 3) / 2 = 2 at 0, (1 + 5) /
  // 2 = 3 at 1 and (3 + 5) / 2 = 4 at 2.
  const auto m = qm::mean(t, 0, qm::Executor::instance());
  ASSERT_EQ(m.shape, (Shape{1}));
  const auto& pts = m.data[0].points;
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[0].time, 0);
  EXPECT_EQ(pts[0].value, 2);
  EXPECT_EQ(pts[1].time, 1);
  EXPECT_EQ(pts[1].value, 3);
  EXPECT_EQ(pts[2].time, 2);
  EXPECT_EQ(pts[2].value, 4);

  // Axis 1 has extent 0, so these are two means over no Pcfs. The result is a single NaN point,
  // not an error as in max_element.
  const auto e = qm::mean(qm::Tensor<P64>({2, 0}, P64()), 1, qm::Executor::instance());
  ASSERT_EQ(e.shape, (Shape{2}));
  ASSERT_EQ(e.data[1].points.size(), 1u);
  EXPECT_TRUE(std::isnan(e.data[1].points[0].value));
}

TEST(PcfMean, TransposedViewReducesLikeItsCopy) {
  qm::Tensor<P64> base({2, 3}, P64());
  // Values that are inexact in binary, such as 1 / 3, let a different order of addition show in
  // the exact comparisons below. For k = 0 the first two points share time 0.
  for (int k = 0; k < 6; ++k) base.data[k] = make({{0, 1.0 / (k + 1)}, {0.5 * k, 3.0 * k}, {4, 1.0 / 3}});
  qm::Tensor<P64> view = base;
  view.shape = {3, 2};
  view.strides = {1, 3};
  view.contiguous = false;
  const qm::Tensor<P64> copy = view.copy();
  for (std::uint64_t dim : {0, 1}) {
    const auto a = qm::mean(view, dim, qm::Executor::instance()).to_vector();
    const auto b = qm::mean(copy, dim, qm::Executor::instance()).to_vector();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      ASSERT_EQ(a[k].points.size(), b[k].points.size());
      for (std::size_t j = 0; j < a[k].points.size(); ++j) {
        EXPECT_EQ(a[k].points[j].time, b[k].points[j].time);
        EXPECT_EQ(a[k].points[j].value, b[k].points[j].value);
      }
    }
  }
}

TEST(TensorEval, SerialAndParallelAgreeAndFailAlike) {
  ThresholdGuard guard;
  qm::Tensor<P64> pcfs({3, 2}, P64());
  // The last two points share time 2.5, and the later one counts: Pcf 5 is 35 there, not 25.
  for (std::size_t k = 0; k < 6; ++k)
    pcfs.data[k] = make({{0, double(k)}, {1, 10.0 + k}, {2.5, 20.0 + k}, {2.5, 30.0 + k}});
  qm::Tensor<double> times({2, 2}, 0.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The times are out of order, and the results must come back in this order. NaN gives the value
  // of the last point, as if it lay after every point.
  const std::vector<double> ts{2.5, nan, 0.0, 1.5};
  for (std::size_t k = 0; k < 4; ++k) times.data[k] = ts[k];

  std::vector<std::vector<double>> results;
  // Threshold 0 selects the parallel road and the largest value the serial one.
  for (std::uint64_t threshold : {std::uint64_t(0), std::numeric_limits<std::uint64_t>::max()}) {
    qm::RuntimeSettings::parallel_eval_threshold = threshold;
    qm::Tensor<double> out({3, 2, 2, 2}, -1.0);
    qm::tensor_eval(pcfs, times, out);
    results.push_back(out.to_vector());
  }
  // Comparing with == works because a NaN time does not give a NaN value, which would be unequal
  // to itself.
  EXPECT_EQ(results[0], results[1]);
  // Pcf 5 at 2.5, NaN, 0, 1.5.
  EXPECT_EQ(std::vector<double>(results[0].begin() + 20, results[0].end()),
            (std::vector<double>{35, 35, 5, 15}));

  times.data[3] = -1.0;
  for (std::uint64_t threshold : {std::uint64_t(0), std::numeric_limits<std::uint64_t>::max()}) {
    qm::RuntimeSettings::parallel_eval_threshold = threshold;
    qm::Tensor<double> out({3, 2, 2, 2}, -1.0);
    EXPECT_EQ(qm_test::message_of([&] { qm::tensor_eval(pcfs, times, out); }), "Cannot evaluate PCF before time 0.");
  }
}

// Enough times for the sort to merge several rounds and for the parallel
// evaluation to cut each Pcf's sweep into blocks: every value is the one
// bisection gives for its own time, NaN and repeated times included.
TEST(TensorEval, ManyTimesMatchOneByOneEvaluation) {
  ThresholdGuard guard;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 120.0);
  qm::Tensor<P64> pcfs({3}, P64());
  for (std::size_t k = 0; k < 3; ++k) {
    P64::point_vector pts{{0.0, -1.0}};
    // Points lie at multiples of 0.5, so the whole-number times made below can fall exactly on a
    // jump. The last point is at 101.5 or earlier, so times up to 120 also reach past the end.
    for (int j = 1; j < 200; ++j) pts.push_back({j * 0.5 + k, double(j * 7 % 13 + k)});
    pcfs.data[k] = P64(pts);
  }
  const std::size_t n = 300007;
  qm::Tensor<double> times({n}, 0.0);
  for (std::size_t m = 0; m < n; ++m) {
    const double t = u(rng);
    times.data[m] = m % 97 == 0 ? std::numeric_limits<double>::quiet_NaN() : m % 5 == 0 ? std::floor(t) : t;
  }
  for (std::uint64_t threshold : {std::uint64_t(0), std::numeric_limits<std::uint64_t>::max()}) {
    qm::RuntimeSettings::parallel_eval_threshold = threshold;
    // No Pcf here takes the value -7 (they take -1 and 0 to 14), so an element left unwritten
    // counts as wrong.
    qm::Tensor<double> out({3, n}, -7.0);
    qm::tensor_eval(pcfs, times, out);
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < 3; ++k)
      for (std::size_t m = 0; m < n; ++m)
        wrong += out.data[k * n + m] != qm::value_at(pcfs.data[k], times.data[m]);
    EXPECT_EQ(wrong, 0u) << "threshold " << threshold;
  }
}

TEST(TensorEval, ParallelVisitFailureArrivesAfterEveryVisitEnded) {
  ThresholdGuard guard;
  qm::RuntimeSettings::parallel_eval_threshold = 0;
  // Long Pcfs everywhere but one position, whose Pcf has no points (only a
  // corrupted file could make one) and so cannot be evaluated.
  P64::point_vector many;
  for (int k = 0; k < 20000; ++k) many.push_back({double(k), double(k)});
  qm::Tensor<P64> pcfs({64}, P64(many));
  pcfs.data[40].points.clear();
  qm::Tensor<double> times({200}, 1e9);
  qm::Tensor<double> out({64, 200}, -1.0);
  EXPECT_THROW(qm::tensor_eval(pcfs, times, out), std::domain_error);
  // The intact Pcfs are 19999 at time 1e9, so a visit still writing after the throw would replace
  // a -1 and make the second copy differ.
  const auto snapshot = out.to_vector();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(out.to_vector(), snapshot);
}

}  // namespace
