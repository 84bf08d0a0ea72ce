// The four-lane power kernels of the Lp terms. For any p, against powl (long double, 11
// more bits than double) over inputs from the subnormals to the largest
// numbers and exponents from 1e-3 to 1e4: within one ulp of the correctly
// rounded power, the ends as the library power gives them, and a lane the
// same bits whatever the other lanes hold. For whole p, the bits of the
// scalar road.
//
// QM_LANE_POWER_SAMPLES sets the number of samples per type (default 300000).

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

#include "pcf/lp_power.h"
#include "pcf/lp_power_vector.h"

namespace {

template <class T>
class LanePowerTest : public ::testing::Test {};
using Types = ::testing::Types<float, double>;
TYPED_TEST_SUITE(LanePowerTest, Types);

template <class T>
using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

// Random inputs of every kind: d with uniform random bits (so every binade,
// subnormals included, is drawn alike), d near 1, small whole d, exact 0,
// and exponents log-uniform, near whole numbers, or huge, so that many
// results overflow or fall into the subnormals.
template <class T>
struct Sampler {
  std::mt19937_64 rng{20261217};
  std::uniform_real_distribution<double> unit{0.0, 1.0};

  T d() {
    switch (rng() % 8) {
      case 0:
        return T(1 + (unit(rng) - 0.5) * std::ldexp(1.0, -int(rng() % 40)));
      case 1:
        return T(double(rng() % 64));
      default:  // positive bits: every binade alike
        return std::bit_cast<T>(Bits<T>(rng() >> (65 - 8 * sizeof(T))));
    }
  }
  T p() {
    switch (rng() % 6) {
      case 0:
        return T(double(1 + rng() % 20) + (unit(rng) - 0.5) * 1e-6);
      case 1:
        return T(std::exp(unit(rng) * std::log(1e4)));  // up to 1e4
      default:
        return T(std::exp((unit(rng) * 2 - 1) * std::log(1e3)));
    }
  }
};

// The distance in ulps from ours to the correctly rounded power, the latter
// found by rounding powl's value: correct except when that value lies within
// 2^-11 ulp of a midpoint, where the bound below still holds for ours.
template <class T>
long double ulps_from(T ours, long double exact) {
  const T rounded = T(exact);
  if (ours == rounded) return 0;
  if (!std::isfinite(ours) || !std::isfinite(rounded)) return 1e9;
  const T next = std::nextafter(rounded, ours);
  return std::fabs(static_cast<long double>(ours) - static_cast<long double>(rounded)) /
         std::fabs(static_cast<long double>(next) - static_cast<long double>(rounded));
}

std::size_t sample_count() {
  const char* text = std::getenv("QM_LANE_POWER_SAMPLES");
  return text ? std::strtoull(text, nullptr, 10) : 300000;
}

TYPED_TEST(LanePowerTest, WithinOneUlpOfTheCorrectlyRoundedPower) {
  using T = TypeParam;
  if (!qm::detail::lane_power_supported()) GTEST_SKIP() << "no AVX2 and FMA here";
  Sampler<T> s;
  const std::size_t count = sample_count();
  long double worst = 0, worst_real = 0;
  std::size_t off_range = 0;
  constexpr std::size_t L = qm::detail::kPowerLanes;
  for (std::size_t n = 0; n < count; n += L) {
    const T p = s.p();
    std::array<T, L> d, ours;
    for (auto& x : d) x = s.d();
    qm::detail::lane_power_block(d.data(), L, p, ours.data());
    for (std::size_t k = 0; k < L; ++k) {
      const long double exact = std::pow(static_cast<long double>(d[k]), static_cast<long double>(p));
      const T library = std::pow(d[k], p);
      if (!(std::isfinite(library) && library > 0)) {
        // 0, overflow, NaN: as the library gives it
        ++off_range;
        ASSERT_EQ(std::bit_cast<Bits<T>>(ours[k]), std::bit_cast<Bits<T>>(library))
            << "d = " << d[k] << " p = " << p;
        continue;
      }
      const long double e = ulps_from(ours[k], exact);
      ASSERT_LE(e, 1.0L) << "d = " << d[k] << " p = " << p << " ours " << ours[k];
      worst = std::max(worst, e);
      if (std::isnormal(ours[k])) {
        const T next = std::nextafter(ours[k], exact > ours[k] ? std::numeric_limits<T>::max() : T(0));
        worst_real = std::max(worst_real, std::fabs(exact - ours[k]) /
                                              std::fabs(static_cast<long double>(next) - ours[k]));
      }
    }
  }
  std::cout << "  " << count << " samples (" << off_range << " zero, overflowing or NaN): "
            << double(worst) << " ulp from the correctly rounded power at most, "
            << double(worst_real) << " ulp from powl\n";
}

TYPED_TEST(LanePowerTest, EndsAsTheLibraryGivesThem) {
  using T = TypeParam;
  if (!qm::detail::lane_power_supported()) GTEST_SKIP() << "no AVX2 and FMA here";
  using lim = std::numeric_limits<T>;
  const T ds[] = {T(0),          T(-0.0),        lim::denorm_min(), lim::min() / 3, lim::min(),
                  lim::max(),    lim::infinity(), lim::quiet_NaN(),  T(1),           T(2)};
  const T ps[] = {T(1e-3), T(0.7), T(2.5), T(7.25), T(1e4), lim::max(), T(-1.5)};
  for (T p : ps)
    for (T d : ds) {
      const T library = std::pow(d, p);
      const T ours = qm::detail::lane_power_one(d, p);
      if (std::isnan(library)) {
        EXPECT_TRUE(std::isnan(ours)) << d << "^" << p;
      } else if (std::isinf(library) || library == 0 || d == T(1)) {
        EXPECT_EQ(std::bit_cast<Bits<T>>(ours), std::bit_cast<Bits<T>>(library)) << d << "^" << p;
      } else {
        EXPECT_LE(ulps_from(ours, std::pow(static_cast<long double>(d), static_cast<long double>(p))),
                  1.0L)
            << d << "^" << p;
      }
    }
}

// A term's bits do not depend on its lane or on its neighbours (ordinary,
// zero, NaN and off-range values side by side), nor on the call: the walks
// take runs of terms (in place of their inputs), the plain walk one.
TYPED_TEST(LanePowerTest, LaneBitsIndependentOfNeighbours) {
  using T = TypeParam;
  if (!qm::detail::lane_power_supported()) GTEST_SKIP() << "no AVX2 and FMA here";
  using lim = std::numeric_limits<T>;
  const T pool[] = {T(0.3), T(0), lim::quiet_NaN(), lim::max(), T(17.5), lim::denorm_min(),
                    T(1e-3), T(1), T(2.75)};
  constexpr std::size_t L = qm::detail::kPowerLanes;
  for (T p : {T(1.25), T(2.5), T(9.5)})
    for (std::size_t start = 0; start < std::size(pool); ++start) {
      std::array<T, L> d, out;
      for (std::size_t k = 0; k < L; ++k) d[k] = pool[(start + 3 * k) % std::size(pool)];
      qm::detail::lane_power_block(d.data(), L, p, out.data());
      for (std::size_t k = 0; k < L; ++k)
        EXPECT_EQ(std::bit_cast<Bits<T>>(out[k]),
                  std::bit_cast<Bits<T>>(qm::detail::lane_power_one(d[k], p)))
            << d[k] << "^" << p << " in lane " << k;
    }
  for (T p : {T(1.25), T(9.5)})
    for (std::size_t n : {std::size_t(3), std::size_t(37)}) {
      std::vector<T> d(n);
      for (std::size_t k = 0; k < n; ++k) d[k] = pool[(5 * k) % std::size(pool)];
      std::vector<T> run = d;
      qm::detail::lane_power_block(run.data(), n, p, run.data());
      for (std::size_t k = 0; k < n; ++k)
        EXPECT_EQ(std::bit_cast<Bits<T>>(run[k]),
                  std::bit_cast<Bits<T>>(qm::detail::lane_power_one(d[k], p)))
            << d[k] << "^" << p << " at " << k << " of a run of " << n;
    }
}

// Whole exponents: the runs give the scalar road's bits, in its safe range
// (every binade from 2^-1000 to 2^1000, so its ends are crossed both ways)
// and off it (0, subnormal, infinite, NaN).
TEST(WholePowerRuns, BitsOfTheScalarRoad) {
  if (!qm::detail::lane_power_supported()) GTEST_SKIP() << "no AVX2 and FMA here";
  using lim = std::numeric_limits<double>;
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(1.0, 2.0);
  std::vector<double> d;
  for (int n = 0; n < 20000; ++n) d.push_back(std::ldexp(unit(rng), int(rng() % 2001) - 1000));
  for (double v : {0.0, lim::denorm_min(), lim::min(), 0x1p-900, 0x1p900, lim::max(),
                   lim::infinity(), lim::quiet_NaN(), 1.0})
    d.insert(d.begin() + std::ptrdiff_t(rng() % d.size()), v);
  d.resize(d.size() - 3);  // a length off the lane count
  std::vector<double> runs(d.size());
  for (unsigned e = 2; e <= 16; ++e) {
    qm::detail::whole_power_block(d.data(), d.size(), e, runs.data());
    for (std::size_t k = 0; k < d.size(); ++k) {
      const double scalar = qm::lp_road::DoubleWhole{}(d[k], double(e));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(runs[k]), std::bit_cast<std::uint64_t>(scalar))
          << d[k] << "^" << e;
    }
  }
}

}  // namespace
