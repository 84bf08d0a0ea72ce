#pragma once
// d^p for d = |f - g| >= 0, the term of every Lp pair integral: one kernel
// for the matrix jobs and the single-pair distance, so that both sum the same
// terms. A call per rectangle of the library power is most of an Lp matrix's
// time, so the common exponents take inline roads that stay within one ulp
// of the correctly rounded power (the tests measure it):
// - p = 2: the product d * d, itself correctly rounded; double p = 3: d * d * d;
// - double, other whole p up to kExactPowerMost: binary powering on exact
//   products (error below a few 2^-106 before the one final rounding);
// - float, any p: computed in double (whole p by products, others by
//   log2/exp2 polynomials accurate to about 1e-13, far below a float ulp),
//   then rounded to float.
// Everything else (double with other p; zero, infinite, NaN d; results near
// the ends of the range) calls std::pow.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "pcf/rectangle_walk.h"

namespace qm {

namespace detail {

inline constexpr int kExactPowerMost = 16;

// a * b = hi + lo exactly (Dekker's splitting; no fused multiply-add is
// assumed). Valid while the operands stay far from overflow.
inline void two_product(double a, double b, double& hi, double& lo) {
  constexpr double split = 134217729.0;  // 2^27 + 1
  hi = a * b;
  double t = split * a;
  const double ah = t - (t - a), al = a - ah;
  t = split * b;
  const double bh = t - (t - b), bl = b - bh;
  lo = ((ah * bh - hi) + ah * bl + al * bh) + al * bl;
}

// a * a = hi + lo exactly, one split.
QM_ALWAYS_INLINE void two_square(double a, double& hi, double& lo) {
  constexpr double split = 134217729.0;
  hi = a * a;
  const double t = split * a;
  const double ah = t - (t - a), al = a - ah;
  lo = ((ah * ah - hi) + 2 * (ah * al)) + al * al;
}

// d^n for 2 <= n, binary powering on double-double values, rounded once.
inline double exact_integer_power(double d, unsigned n) {
  double hi = d, lo = 0;
  for (int bit = std::bit_width(n) - 2; bit >= 0; --bit) {
    double h, l;
    two_square(hi, h, l);
    l += 2 * hi * lo;
    hi = h + l;
    lo = l - (hi - h);
    if ((n >> bit) & 1u) {
      two_product(hi, d, h, l);
      l += lo * d;
      hi = h + l;
      lo = l - (hi - h);
    }
  }
  return hi;
}

// d^n for 2 <= n in plain double products (for float terms: each product
// rounds at 2^-53, far below a float ulp).
QM_ALWAYS_INLINE double double_integer_power(double d, unsigned n) {
  double r = d;
  for (int bit = std::bit_width(n) - 2; bit >= 0; --bit) {
    r *= r;
    if ((n >> bit) & 1u) r *= d;
  }
  return r;
}

// log2(x) for a positive normal double: x = 2^e * m with m in [sqrt(1/2),
// sqrt(2)), log(m) = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172.
QM_ALWAYS_INLINE double log2_positive(double x) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  int e = int(bits >> 52) - 1023;
  bits = (bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;  // m in [1, 2)
  if (bits > 0x3ff6a09e667f3bcdULL) {  // above sqrt(2): halve m
    bits -= 0x0010000000000000ULL;
    ++e;
  }
  const double m = std::bit_cast<double>(bits);
  const double s = (m - 1) / (m + 1), s2 = s * s;
  const double series =
      1 + s2 * (1.0 / 3 + s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 * (1.0 / 9 + s2 * (1.0 / 11 +
      s2 * (1.0 / 13 + s2 * (1.0 / 15 + s2 * (1.0 / 17 + s2 * (1.0 / 19)))))))));
  constexpr double two_over_ln2 = 2.8853900817779268;  // 2 / ln 2
  return double(e) + two_over_ln2 * s * series;
}

// 2^y for |y| <= 1000: 2^k * exp(f ln 2) with k the nearest integer, |f| <= 1/2.
QM_ALWAYS_INLINE double exp2_moderate(double y) {
  constexpr double round_shift = 6755399441055744.0;  // 1.5 * 2^52: rounds to an integer
  const double k = (y + round_shift) - round_shift;
  const double t = (y - k) * 0.69314718055994531;  // |t| <= 0.347
  const double poly =
      1 + t * (1 + t * (1.0 / 2 + t * (1.0 / 6 + t * (1.0 / 24 + t * (1.0 / 120 + t * (1.0 / 720 +
      t * (1.0 / 5040 + t * (1.0 / 40320 + t * (1.0 / 362880 + t * (1.0 / 3628800 +
      t * (1.0 / 39916800)))))))))));
  const double scale = std::bit_cast<double>(std::uint64_t(std::int64_t(k) + 1023) << 52);
  return poly * scale;
}

// Whether p is a whole number in [2, kExactPowerMost].
template <class T>
QM_ALWAYS_INLINE bool small_whole_exponent(T p) {
  return p >= T(2) && p <= T(kExactPowerMost) && p == T(int(p));
}

QM_ALWAYS_INLINE float float_power(float d, float p) {
  if (p == 2.0f) return d * d;
  const double x = d;
  if (small_whole_exponent(p)) return float(double_integer_power(x, unsigned(p)));
  if (!(x > 0 && x < std::numeric_limits<double>::infinity())) [[unlikely]]
    return std::pow(d, p);
  const double y = double(p) * log2_positive(x);
  // Beyond these the float result is infinite or zero; the polynomial's
  // range is kept.
  if (y > 200) return std::numeric_limits<float>::infinity();
  if (y < -200) return 0.0f;
  return float(exp2_moderate(y));
}

// The whole exponents of exact_integer_power, out of line so that the walks
// around the inline roads keep their registers.
[[gnu::noinline]] inline double double_whole_power(double d, double p) {
  // Inside these bounds no splitting overflows and no partial product nears
  // the subnormals; every power between d and the result lies between them.
  constexpr double lo = 0x1p-900, hi = 0x1p900;
  const double r = exact_integer_power(d, unsigned(p));
  if (d >= lo && d <= hi && r >= lo && r <= hi) return r;
  return std::pow(d, p);
}

// p = 3: two roundings, the first at most half an ulp of d^2 and so at most
// one ulp of d^3; the result stays within one ulp of the correctly rounded
// cube.
QM_ALWAYS_INLINE double double_power(double d, double p) {
  if (p == 2.0) return d * d;
  if (p == 3.0) return d * d * d;
  if (small_whole_exponent(p)) return double_whole_power(d, p);
  return std::pow(d, p);
}

}  // namespace detail

// d^p for d >= 0 (or NaN), the Lp term; see above.
template <class V>
QM_ALWAYS_INLINE V lp_power(V d, V p) {
  if constexpr (std::is_same_v<V, float>)
    return detail::float_power(d, p);
  else if constexpr (std::is_same_v<V, double>)
    return detail::double_power(d, p);
  else
    return std::pow(d, p);
}

}  // namespace qm
