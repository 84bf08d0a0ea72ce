#pragma once
// d^p for d = |f - g| >= 0, the term of every Lp pair integral: one kernel
// for the matrix jobs and the single-pair distance, so that both sum the same
// terms. A call per rectangle of the library power is most of an Lp matrix's
// time, so the common exponents take inline roads that stay within one ulp
// of the correctly rounded power (the tests measure it):
// - p = 2: the product d * d, itself correctly rounded; double p = 3, 0.5
//   and 1.5: d * d * d, sqrt(d), d * sqrt(d);
// - double, other whole p up to kExactPowerMost: binary powering on exact
//   products (error below a few 2^-106 before the one final rounding);
// - float, whole p up to kExactPowerMost: products in double (each rounding
//   at 2^-53, far below a float ulp), then rounded to float.
// Everything else (other p, double results near the ends of the range)
// calls std::pow (for float, the single-precision power), or, on CPUs with
// AVX2 and fused multiply-add, the lane kernel (pcf/lp_power_vector.h),
// whose terms the walks that advance several rectangles together take in
// runs; on such CPUs they take the double whole-p terms in runs too, with
// the same bits. Each road is a type (lp_road): the matrix jobs and the
// single pair pick the road once from p (and the CPU) and are compiled for
// it alone.

#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pcf/lp_power_vector.h"
#include "pcf/rectangle_walk.h"

namespace qm {

namespace detail {

inline constexpr int kExactPowerMost = 16;

// a * b = hi + lo exactly (Dekker's splitting; no fused multiply-add is
// assumed). Valid while the operands stay far from overflow.
QM_ALWAYS_INLINE void two_product(double a, double b, double& hi, double& lo) {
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
QM_ALWAYS_INLINE double exact_integer_power(double d, unsigned n) {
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

// Whether p is a whole number in [2, kExactPowerMost].
template <class T>
QM_ALWAYS_INLINE bool small_whole_exponent(T p) {
  return p >= T(2) && p <= T(kExactPowerMost) && p == T(int(p));
}

// The square root, correctly rounded, with no library call for the NaN or
// negative inputs (which give NaN).
QM_ALWAYS_INLINE double square_root(double d) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(d)));
#else
  return std::sqrt(d);
#endif
}

// The library power where exact_integer_power's products are not safe, out
// of line: the inline road around it keeps its registers.
[[gnu::noinline]] inline double library_power(double d, double p) { return std::pow(d, p); }

}  // namespace detail

// The roads of the term, one type each, so that a walk is compiled for one
// road alone: a road without a call keeps the walk's state in registers.
// Each is called with d >= 0 (or NaN) and the exponent p of its road.
namespace lp_road {

struct Square {  // p = 2
  template <class V>
  QM_ALWAYS_INLINE V operator()(V d, V) const { return d * d; }
};

// double p = 3 and p = 1.5: two roundings, the first at most half an ulp of
// its own result and so at most one ulp of the final one; the result stays
// below 1.5 ulp from the exact power, within one ulp of its correct
// rounding. p = 0.5 is the correctly rounded square root.
struct Cube {
  QM_ALWAYS_INLINE double operator()(double d, double) const { return d * d * d; }
};
struct Root {
  QM_ALWAYS_INLINE double operator()(double d, double) const { return detail::square_root(d); }
};
struct RootCube {  // p = 1.5
  QM_ALWAYS_INLINE double operator()(double d, double) const {
    return d * detail::square_root(d);
  }
};

// Other whole p up to kExactPowerMost.
struct DoubleWhole {
  QM_ALWAYS_INLINE double operator()(double d, double p) const {
    // Inside these bounds no splitting overflows and no partial product
    // nears the subnormals; every power between d and the result lies
    // between them.
    constexpr double lo = 0x1p-900, hi = 0x1p900;
    const double r = detail::exact_integer_power(d, unsigned(p));
    if (d >= lo && d <= hi && r >= lo && r <= hi) [[likely]]
      return r;
    return detail::library_power(d, p);
  }
};
// The same terms, which the walks that advance several rectangles together
// take in runs where the CPU runs the lane kernels.
struct DoubleWholeLanes : DoubleWhole {
  static constexpr std::size_t lanes = detail::kPowerLanes;
  using DoubleWhole::operator();
  QM_ALWAYS_INLINE void operator()(const double* d, std::size_t n, double p, double* out) const {
    detail::whole_power_block(d, n, unsigned(p), out);
  }
};
struct FloatWhole {
  QM_ALWAYS_INLINE float operator()(float d, float p) const {
    return float(detail::double_integer_power(d, unsigned(p)));
  }
};

// Any other p where the CPU runs the lane kernel. The walks that advance
// several rectangles together buffer them and take their terms in runs.
struct Lanes {
  static constexpr std::size_t lanes = detail::kPowerLanes;
  template <class V>
  QM_ALWAYS_INLINE V operator()(V d, V p) const { return detail::lane_power_one(d, p); }
  template <class V>
  QM_ALWAYS_INLINE void operator()(const V* d, std::size_t n, V p, V* out) const {
    detail::lane_power_block(d, n, p, out);
  }
};

struct Library {  // everything else
  template <class V>
  QM_ALWAYS_INLINE V operator()(V d, V p) const { return std::pow(d, p); }
};

// Any p: picks the road per call (for callers that do not pick it once).
struct Any;

}  // namespace lp_road

// Calls fn(road) with the road of exponent p, a value of one of the types
// above; the choice depends on p alone.
template <class V, class Fn>
QM_ALWAYS_INLINE decltype(auto) visit_lp_road(V p, Fn&& fn) {
  if (p == V(2)) return fn(lp_road::Square{});
  if constexpr (std::is_same_v<V, float>) {
    if (detail::small_whole_exponent(p)) return fn(lp_road::FloatWhole{});
  } else if constexpr (std::is_same_v<V, double>) {
    if (p == 3.0) return fn(lp_road::Cube{});
    if (p == 0.5) return fn(lp_road::Root{});
    if (p == 1.5) return fn(lp_road::RootCube{});
    if (detail::small_whole_exponent(p))
      return detail::lane_power_supported() ? fn(lp_road::DoubleWholeLanes{})
                                            : fn(lp_road::DoubleWhole{});
  }
  if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>)
    if (detail::lane_power_supported()) return fn(lp_road::Lanes{});
  return fn(lp_road::Library{});
}

// d^p for d >= 0 (or NaN), the Lp term; see above.
template <class V>
QM_ALWAYS_INLINE V lp_power(V d, V p) {
  return visit_lp_road(p, [d, p](auto road) -> V { return road(d, p); });
}

namespace lp_road {
struct Any {
  template <class V>
  QM_ALWAYS_INLINE V operator()(V d, V p) const { return lp_power(d, p); }
};
}  // namespace lp_road

}  // namespace qm
