// Distance and kernel functions on real Pcfs, checked against sums over a
// common integer grid (every piece has width 1 and the last value is 0).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "matrix/distance_functions.h"
#include "matrix/kernel_functions.h"
#include "pcf/lp_exponent.h"
#include "pcf/lp_power.h"
#include "module/runtime_settings.h"
#include "tensor/element_types.h"

namespace {

template <class T>
using PcfT = qm::Pcf<T, T>;

// Pcf with value v[k] on [k, k + 1) and 0 from v.size() on.
template <class T>
PcfT<T> grid_pcf(const std::vector<T>& v) {
  typename PcfT<T>::point_vector pts;
  for (std::size_t k = 0; k < v.size(); ++k) pts.push_back({T(k), v[k]});
  // This closing point ends the function: without it the last value would continue beyond v.size()
  // and the integrals would not be finite. An empty v gives the single point (0, 0), the zero
  // function.
  pts.push_back({T(v.size()), T(0)});
  return PcfT<T>(pts);
}

// A row-major tensor holding `elems`.
template <class E>
qm::Tensor<E> make_tensor(const std::vector<std::size_t>& shape, const std::vector<E>& elems) {
  // Slots beyond the end of elems keep the default element. An empty shape has one slot, so a
  // 0-dimensional tensor takes one element.
  qm::Tensor<E> t(shape, E());
  for (std::size_t k = 0; k < elems.size(); ++k) t.data[k] = elems[k];
  return t;
}

template <class T>
std::vector<std::vector<T>> random_values(std::size_t n, std::size_t m, unsigned seed) {
  std::mt19937 gen(seed);
  // After the division by 4 the values are quarters from -2 to 2. Products are then multiples of
  // 1/16, which float also holds exactly, so the tests may compare sums with EXPECT_EQ.
  std::uniform_int_distribution<int> d(-8, 8);  // small integers: every sum is exact
  std::vector<std::vector<T>> out(n, std::vector<T>(m));
  for (auto& row : out)
    for (auto& x : row) x = T(d(gen)) / 4;
  return out;
}

using qm_test::wait_done;

template <class T>
class DistanceTest : public ::testing::Test {};
using ValueTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(DistanceTest, ValueTypes);

TYPED_TEST(DistanceTest, MatricesMatchGridSums) {
  using T = TypeParam;
  const std::size_t n = 23, m = 9;
  const auto vals = random_values<T>(n, m, 7);
  std::vector<PcfT<T>> pcfs;
  for (const auto& v : vals) pcfs.push_back(grid_pcf(v));
  const auto tensor = make_tensor<PcfT<T>>({n}, pcfs);

  // The three calls return with their jobs possibly still running, so the results may be read only
  // after the wait below.
  auto l1 = qm::pdist_l1(tensor);
  auto lp = qm::pdist_lp(tensor, T(3));
  auto kernel = qm::l2_kernel(tensor);
  for (auto* job : {l1.job.get(), lp.job.get(), kernel.job.get()}) wait_done(*job);
  // The kernel counts the diagonal too: 23 * 24 / 2 = 276 cells, where the distances would have
  // 253 pairs.
  EXPECT_EQ(kernel.job->work_completed(), n * (n + 1) / 2);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      // Every piece has width 1, so each integral is a plain sum over the grid, accumulated in
      // double for both value types.
      double s1 = 0, s3 = 0, dot = 0;
      for (std::size_t k = 0; k < m; ++k) {
        const double d = std::abs(double(vals[i][k]) - double(vals[j][k]));
        s1 += d, s3 += d * d * d, dot += double(vals[i][k]) * double(vals[j][k]);
      }
      EXPECT_EQ(kernel.result.get(i, j), T(dot));
      // The diagonal matters only for the kernel, where it is the integral of the square.
      if (i == j) continue;
      EXPECT_EQ(l1.result.get(i, j), T(s1));
      // A cube root is rounded, so this check has a relative tolerance; the sums above are exact.
      EXPECT_NEAR(lp.result.get(i, j), std::cbrt(s3), 1e-5 * std::cbrt(s3));
    }
}

TYPED_TEST(DistanceTest, FirstAxisOfHigherRanks) {
  using T = TypeParam;
  const auto vals = random_values<T>(6, 4, 3);
  std::vector<PcfT<T>> pcfs;
  for (const auto& v : vals) pcfs.push_back(grid_pcf(v));
  const auto flat = make_tensor<PcfT<T>>({3}, {pcfs[0], pcfs[2], pcfs[4]});
  const auto wide = make_tensor<PcfT<T>>({3, 2}, pcfs);  // elements (k, 0) are 0, 2, 4
  auto a = qm::pdist_l1(flat);
  auto b = qm::pdist_l1(wide);
  auto c = qm::l2_kernel(flat);
  auto d = qm::l2_kernel(wide);
  for (auto* job : {a.job.get(), b.job.get(), c.job.get(), d.job.get()}) wait_done(*job);
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(c.result, d.result);
  EXPECT_EQ(b.result.size(), 3u);
  // A transposed view: the first axis then steps by 1 through storage.
  auto t = wide;
  // Swapping the axes of {3, 2} swaps its strides {2, 1} as well. Item k of the first axis,
  // element (k, 0), is now storage slot k, so entry (1, 0) compares pcfs[0] and pcfs[1]. The
  // contiguous flag has to be cleared by hand along with the strides.
  t.shape = {2, 3};
  t.strides = {1, 2};
  t.contiguous = false;
  auto e = qm::pdist_l1(t);
  wait_done(*e.job);
  EXPECT_EQ(e.result.get(1, 0), qm::lp_distance_l1(pcfs[0], pcfs[1]));
  // A reversed first axis: a negative step from the last element.
  auto rev = flat;
  // Item k now reads storage slot 2 - k, so the items are pcfs[4], pcfs[2], pcfs[0].
  rev.offset = 2;
  rev.strides = {-1};
  rev.contiguous = false;
  auto r = qm::pdist_l1(rev);
  auto rk = qm::l2_kernel(rev);
  wait_done(*r.job);
  wait_done(*rk.job);
  EXPECT_EQ(r.result.get(1, 0), qm::lp_distance_l1(pcfs[4], pcfs[2]));
  EXPECT_EQ(r.result.get(2, 0), qm::lp_distance_l1(pcfs[4], pcfs[0]));
  // Item 0 of the reversed view is item 2 of flat, so its diagonal entry moves from (2, 2) to (0,
  // 0).
  EXPECT_EQ(rk.result.get(0, 0), c.result.get(2, 2));
}

TYPED_TEST(DistanceTest, DegenerateInputs) {
  using T = TypeParam;
  const PcfT<T> f = grid_pcf<T>({1, 2});
  // A 0-dimensional tensor has no first axis to take items from.
  EXPECT_THROW(qm::pdist_l1(make_tensor<PcfT<T>>({}, {f})), std::invalid_argument);
  EXPECT_THROW(qm::l2_kernel(make_tensor<PcfT<T>>({}, {f})), std::invalid_argument);
  try {
    // Shape (3, 0) asks for three items but has no element (k, 0) to read for them, so it is
    // rejected, and the message must name the shape.
    qm::pdist_lp(make_tensor<PcfT<T>>({3, 0}, {}), T(2));
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("(3, 0)"), std::string::npos);
  }
  // With a first extent of 0 there are no items at all, whatever the other extents are. That is
  // valid input, and the job is already finished when the call returns, as the zero wait shows.
  for (const std::vector<std::size_t>& shape : {std::vector<std::size_t>{0}, {0, 4}, {0, 0}}) {
    auto r = qm::pdist_l1(make_tensor<PcfT<T>>(shape, {}));
    EXPECT_TRUE(r.job->wait_for(0));
    EXPECT_EQ(r.result.size(), 0u);
    auto k = qm::l2_kernel(make_tensor<PcfT<T>>(shape, {}));
    EXPECT_TRUE(k.job->wait_for(0));
    EXPECT_EQ(k.result.size(), 0u);
  }
  auto one = qm::pdist_l1(make_tensor<PcfT<T>>({1}, {f}));
  wait_done(*one.job);
  // One function makes no pairs, so the job has no work, yet it still carries its description.
  EXPECT_EQ(one.job->work_total(), 0u);
  EXPECT_EQ(one.job->work_step_desc(), "Computing distance matrix.");
  auto k1 = qm::l2_kernel(make_tensor<PcfT<T>>({1}, {f}));
  wait_done(*k1.job);
  // The integral of the square of (1, 2) is 1 + 4 = 5.
  EXPECT_EQ(k1.result.get(0, 0), T(5));
}

TYPED_TEST(DistanceTest, CrossDistancesJoinShapes) {
  using T = TypeParam;
  const auto vals = random_values<T>(10, 5, 11);
  std::vector<PcfT<T>> pcfs;
  for (const auto& v : vals) pcfs.push_back(grid_pcf(v));
  // The first six functions form x and the last four form y, so an expected value pairs pcfs[a]
  // with pcfs[6 + c].
  auto x = make_tensor<PcfT<T>>({2, 3}, {pcfs.begin(), pcfs.begin() + 6});
  const auto y = make_tensor<PcfT<T>>({4}, {pcfs.begin() + 6, pcfs.end()});
  auto r = qm::cdist_lp(x, y, T(2));
  // The job holds its own copies: changing the caller's Pcfs now is harmless.
  for (std::size_t k = 0; k < 6; ++k) x.data[k] = PcfT<T>();
  wait_done(*r.job);
  EXPECT_EQ(r.result.shape, (std::vector<std::size_t>{2, 3, 4}));
  // Every element of x meets every element of y: 6 * 4 = 24.
  EXPECT_EQ(r.job->work_total(), 24u);
  EXPECT_EQ(r.job->work_completed(), 24u);
  EXPECT_EQ(r.job->work_step_desc(), "Computing cross-distances.");
  // The result's shape is that of x followed by that of y, so in flat storage each element of x
  // owns a run of four values.
  for (std::size_t a = 0; a < 6; ++a)
    for (std::size_t c = 0; c < 4; ++c)
      EXPECT_EQ(r.result.data[a * 4 + c], qm::lp_distance_lp(pcfs[a], pcfs[6 + c], T(2)));

  // A transposed view is read in its own row-major order.
  auto xt = x;
  // The transpose of {2, 3} with strides {3, 1}: entry (a, b) lies at storage slot b * 3 + a, the
  // index used in the expected values below.
  xt.shape = {3, 2};
  xt.strides = {1, 3};
  xt.contiguous = false;
  // The slots were overwritten with default functions above. Refilling them through x also serves
  // xt, because copying a tensor object shares its storage.
  for (std::size_t k = 0; k < 6; ++k) x.data[k] = pcfs[k];
  auto rt = qm::cdist_l1(xt, y);
  wait_done(*rt.job);
  EXPECT_EQ(rt.result.shape, (std::vector<std::size_t>{3, 2, 4}));
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t b = 0; b < 2; ++b)
      for (std::size_t c = 0; c < 4; ++c)
        EXPECT_EQ(rt.result.data[(a * 2 + b) * 4 + c],
                  qm::lp_distance_l1(pcfs[b * 3 + a], pcfs[6 + c]));

  // A 0-d input holds one Pcf; a zero extent gives a finished job.
  auto s = qm::cdist_l1(make_tensor<PcfT<T>>({}, {pcfs[0]}), y);
  wait_done(*s.job);
  // The 0-dimensional side adds no axes, so only y's shape remains.
  EXPECT_EQ(s.result.shape, (std::vector<std::size_t>{4}));
  EXPECT_EQ(s.result.data[3], qm::lp_distance_l1(pcfs[0], pcfs[9]));
  auto z = qm::cdist_l1(make_tensor<PcfT<T>>({}, {pcfs[0]}), make_tensor<PcfT<T>>({}, {pcfs[1]}));
  wait_done(*z.job);
  // Two 0-dimensional inputs give a 0-dimensional result holding one distance.
  EXPECT_TRUE(z.result.shape.empty());
  EXPECT_EQ(z.result.data[0], qm::lp_distance_l1(pcfs[0], pcfs[1]));
  auto e = qm::cdist_l1(make_tensor<PcfT<T>>({2, 0}, {}), y);
  EXPECT_TRUE(e.job->wait_for(0));
  EXPECT_EQ(e.result.shape, (std::vector<std::size_t>{2, 0, 4}));
}

TYPED_TEST(DistanceTest, SinglePair) {
  using T = TypeParam;
  const PcfT<T> f = grid_pcf<T>({3, -1, 2}), g = grid_pcf<T>({1, 1});
  // On [2, 3) g is already 0, so the pieces differ by |3 - 1|, |-1 - 1| and |2 - 0|.
  EXPECT_EQ(qm::lp_distance_l1(f, g), T(2 + 2 + 2));
  EXPECT_EQ(qm::lp_distance_lp(f, g, T(1)), qm::lp_distance_l1(f, g));
  // The squares sum to 4 + 4 + 4 = 12, and the result is the root of that.
  EXPECT_EQ(qm::lp_distance_lp(f, g, T(2)), std::pow(T(12), T(1) / T(2)));
  EXPECT_EQ(qm::lp_distance_l1(f, f), T(0));
}

// |ours - exact| in units of ours's last place (the spacing towards exact),
// ours positive and finite.
template <class T>
long double ulp_error(T ours, long double exact) {
  // The spacing depends on the side: just below a power of two it is half of what it is just
  // above. Taking the neighbour towards the exact value measures the error in the spacing that
  // applies there.
  const T next = exact > ours ? std::nextafter(ours, std::numeric_limits<T>::infinity())
                              : std::nextafter(ours, T(0));
  return std::fabs(exact - static_cast<long double>(ours)) /
         std::fabs(static_cast<long double>(next) - static_cast<long double>(ours));
}

// The Lp term against powl in long double (11 more bits than double): less
// than 1.5 ulp from the exact power, which the correctly rounded power is
// within half an ulp of, so the two are at most one ulp apart. p = 2 is the
// product itself; double p = 3 (two roundings) comes closest to the bound.
TYPED_TEST(DistanceTest, LpTermWithinOneUlpOfTheExactPower) {
  using T = TypeParam;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> scale(-40.0, 40.0);
  for (T p : {T(2), T(3), T(4), T(5), T(7), T(16), T(0.5), T(1.5), T(1.7), T(2.5), T(3.3)}) {
    long double worst = 0;
    for (int k = 0; k < 40000; ++k) {
      // Differences of values in [0, 1), and magnitudes from 1e-17 to 1e17.
      const T d = k % 2 ? T(unit(rng)) : T(unit(rng) * std::exp(scale(rng)));
      const T ours = qm::lp_power(d, p);
      const long double exact = std::pow(static_cast<long double>(d), static_cast<long double>(p));
      if (p == T(2)) ASSERT_EQ(ours, d * d);
      // Results that underflow or overflow have no full-precision spacing to measure against, so
      // they are left out. Writing the test as a negation makes a NaN skip as well.
      if (!(ours > std::numeric_limits<T>::min() && ours < std::numeric_limits<T>::max())) continue;
      worst = std::max(worst, ulp_error(ours, exact));
    }
    std::cout << "  |d|^p, p = " << p << ": at most " << double(worst) << " ulp from powl\n";
    EXPECT_LT(worst, 1.5L) << "p = " << p;
  }
  // The ends: zero, infinity, NaN and results beyond the range.
  for (T p : {T(2), T(3), T(4), T(1.5)}) {
    EXPECT_EQ(qm::lp_power(T(0), p), T(0));
    EXPECT_EQ(qm::lp_power(std::numeric_limits<T>::infinity(), p),
              std::numeric_limits<T>::infinity());
    EXPECT_TRUE(std::isnan(qm::lp_power(std::numeric_limits<T>::quiet_NaN(), p)));
    // Even the smallest power here, 1.5, takes the largest value past the range; on the next line
    // the same power takes the smallest positive value down to zero.
    EXPECT_EQ(qm::lp_power(std::numeric_limits<T>::max(), p), std::numeric_limits<T>::infinity());
    EXPECT_EQ(qm::lp_power(std::numeric_limits<T>::denorm_min(), p), T(0));
  }
}

TEST(LpExponent, ReprLikePython) {
  // The table covers the points where the notation changes: 0.0001 is written out but 1e-05 is
  // not, and 1e+16 takes an exponent while a 16-digit integer below it does not. The exponent has
  // at least two digits, and the sign of zero is kept.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},      {-0.0, "-0.0"},   {-1.0, "-1.0"},          {0.1, "0.1"},
      {-2.5, "-2.5"},    {1e-4, "0.0001"}, {1e-5, "1e-05"},         {-1.5e-7, "-1.5e-07"},
      {1e16, "1e+16"},   {123456789012345678.0, "1.2345678901234568e+17"},
      {1234567890123456.0, "1234567890123456.0"},                    {-1e300, "-1e+300"},
      {5e-324, "5e-324"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(qm::python_float_repr(value), text);
  // A float prints its own shortest digits.
  EXPECT_EQ(qm::python_float_repr(-0.1f), "-0.1");
  EXPECT_EQ(qm::python_float_repr(3e38f), "3e+38");
}

TEST(DistanceVerbose, OneCpuLinePerNonEmptyPairwiseCall) {
  const auto f = grid_pcf<double>({1});
  const auto two = make_tensor<qm::Pcf<double, double>>({2}, {f, f});
  const auto none = make_tensor<qm::Pcf<double, double>>({0}, {});
  // These settings are shared by the whole process, so the test sets them back before it ends;
  // otherwise later tests would print as well.
  qm::RuntimeSettings::device_verbose = true;
  qm::RuntimeSettings::cuda_threshold = 0;  // read by nothing in this build
  testing::internal::CaptureStdout();
  // Keeps the jobs alive after the calls that made them, so that they can be waited for at the
  // end.
  std::vector<std::unique_ptr<qm::StoppableTask<void>>> jobs;
  jobs.push_back(qm::pdist_l1(two).job);
  jobs.push_back(qm::pdist_lp(two, 2.0).job);
  jobs.push_back(qm::l2_kernel(two).job);
  jobs.push_back(qm::cdist_l1(two, two).job);
  jobs.push_back(qm::pdist_l1(none).job);
  jobs.push_back(qm::l2_kernel(none).job);
  // The capture ends before the jobs are waited for, so the expected lines have to be printed by
  // the calls themselves.
  const std::string out = testing::internal::GetCapturedStdout();
  qm::RuntimeSettings::device_verbose = false;
  qm::RuntimeSettings::cuda_threshold = 500;
  for (auto& j : jobs) wait_done(*j);
  // Three lines for six calls: the two distances and the kernel on two functions. The
  // cross-distance call and the two calls on empty input print nothing.
  EXPECT_EQ(out,
            "Integral computation on CPU(s)\nIntegral computation on CPU(s)\n"
            "Kernel computation on CPU(s)\n");
}

}  // namespace
