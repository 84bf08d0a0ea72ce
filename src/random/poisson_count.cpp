/*
 * Draws by one of two methods, picked by the same kLarge test in the constructor and in draw().
 * The constructor works out what depends on the mean alone, so draw() is const and keeps nothing
 * between calls. lm_thr_ holds a different quantity for each method, so the two tests must agree.
 */
#include "random/poisson_count.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <math.h>  // lgamma_r

#include "random/normal_distribution.h"
#include "random/uniform01.h"

namespace qm {

namespace {

constexpr double kLarge = 12;

// lgamma writes the sign to a global, which would race between workers.
double log_gamma(double x) {
  int sign = 0;
  return ::lgamma_r(x, &sign);
}

}  // namespace

PoissonCount::PoissonCount(double mean) : mean_(mean) {
  if (mean < kLarge) {
    lm_thr_ = std::exp(-mean);
    return;
  }
  const double m = std::floor(mean);
  lm_thr_ = std::log(mean);
  lfm_ = log_gamma(m + 1);
  sm_ = std::sqrt(m);
  const double pi_4 = 0.7853981633974483096156608458198757L;
  const double dx = std::sqrt(2 * m * std::log(32 * m / pi_4));
  // For a mean of 12, dx is about 12.19, so m is the smaller and d_ is 12; cx is then 36.
  d_ = std::round(std::max<double>(6.0, std::min(m, dx)));
  const double cx = 2 * m + d_;
  scx_ = std::sqrt(cx / 2);
  one_cx_ = 1 / cx;
  c2b_ = std::sqrt(pi_4 * cx) * std::exp(one_cx_);
  cb_ = 2 * cx * std::exp(-d_ * one_cx_ * (1 + d_ / 2)) / d_;
}

std::uint64_t PoissonCount::draw(Xoroshiro128pp& engine) const {
  return mean_ < kLarge ? draw_product(engine) : draw_rejection(engine);
}

// Counts the uniforms that can be multiplied before the product falls to exp(-mean) or below. A
// mean of 0 gives the threshold 1, which the first uniform is already under, so the count is 0.
std::uint64_t PoissonCount::draw_product(Xoroshiro128pp& engine) const {
  std::uint64_t x = 0;
  double prod = 1.0;
  do {
    prod *= uniform01<double>(engine);
    x += 1;
  } while (prod > lm_thr_);
  return x - 1;
}

std::uint64_t PoissonCount::draw_rejection(Xoroshiro128pp& engine) const {
  NormalDistribution<double> normal(0.0, 1.0);
  auto uniform = [&engine] { return uniform01<double>(engine); };

  const double naf = (1 - std::numeric_limits<double>::epsilon()) / 2;
  // Candidates of 2^64 and more cannot be stored and are rejected.
  const double thr = static_cast<double>(std::numeric_limits<std::uint64_t>::max()) + naf;
  const double m = std::floor(mean_);
  const double spi_2 = 1.2533141373155002512078826424055226L;  // sqrt(pi / 2)
  const double c1 = sm_ * spi_2;
  const double c2 = c2b_ + c1;
  const double c3 = c2 + 1;
  const double c4 = c3 + 1;
  const double w178 = 0.0128205128205128205128205128205128L;  // 1 / 78
  const double e178 = 1.0129030479320018583185514777512983L;  // e^(1 / 78)
  const double c5 = c4 + e178;
  const double c = cb_ + c5;
  const double two_cx = 2 * (2 * m + d_);

  double x = 0;
  bool reject = true;
  do {
    // u chooses a piece in proportion to its width; x is the candidate's distance from m.
    const double u = c * uniform();
    const double e = -std::log(1.0 - uniform());
    double w = 0.0;
    if (u <= c1) {
      const double n = normal.draw(engine);
      const double y = -std::abs(n) * sm_ - 1;
      x = std::floor(y);
      w = -n * n / 2;
      // continue jumps to the loop test with reject still true, so a new candidate is drawn.
      if (x < -m) continue;
    } else if (u <= c2) {
      const double n = normal.draw(engine);
      const double y = 1 + std::abs(n) * scx_;
      x = std::ceil(y);
      w = y * (2 - y) * one_cx_;
      if (x > d_) continue;
    } else if (u <= c3) {
      x = -1;
    } else if (u <= c4) {
      x = 0;
    } else if (u <= c5) {
      x = 1;
      w = w178;
    } else {
      const double v = -std::log(1.0 - uniform());
      const double y = d_ + v * two_cx / d_;
      x = std::ceil(y);
      w = -d_ * one_cx_ * (1 + y / 2);
    }
    // Compares logarithms: m + x is kept when w - e is at most the log of its probability relative
    // to that of m. For x = 0 the test is -e > 0, which never holds, so m is kept.
    reject = w - e - x * lm_thr_ > lfm_ - log_gamma(x + m + 1);
    reject |= x + m >= thr;
  } while (reject);
  // x + m is whole, and naf is just under one half, so truncation gives x + m back.
  return static_cast<std::uint64_t>(x + m + naf);
}

}  // namespace qm
