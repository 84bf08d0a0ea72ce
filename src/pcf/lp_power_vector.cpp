#include "pcf/lp_power_vector.h"

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QM_LANE_POWER 1
#endif

namespace qm::detail {

#if QM_LANE_POWER

namespace {

using quad = __float128;

constexpr int kLogBits = 7, kExpBits = 7;
constexpr int kLogSize = 1 << kLogBits, kExpSize = 1 << kExpBits;
// z = d / 2^k lies in [asdouble(kLogOffset), 2 * asdouble(kLogOffset)),
// about [0.68, 1.36), split into kLogSize intervals by its top bits.
constexpr std::uint64_t kLogOffset = 0x3fe6955500000000ull;

// log v for v near 1 in quad precision: 2 atanh((v - 1) / (v + 1)).
quad quad_log(quad v) {
  const quad u = (v - 1) / (v + 1), u2 = u * u;
  quad term = u, sum = 0;
  for (int n = 1; n < 200; n += 2) {
    const quad next = sum + term / n;
    if (next == sum) break;
    sum = next;
    term *= u2;
  }
  return 2 * sum;
}

quad quad_exp(quad x) {  // |x| < 1
  quad term = 1, sum = 1;
  for (int n = 1; n < 200; ++n) {
    term *= x / n;
    const quad next = sum + term;
    if (next == sum) break;
    sum = next;
  }
  return sum;
}

struct Split {
  double hi, lo;
};
Split split(quad v) {
  const double hi = double(v);
  return {hi, double(v - hi)};
}

// The tables and constants of the kernel, computed once at load time in
// quad precision (about 113 bits, more than the double-double they feed).
struct Tables {
  // Rows read whole by each lane: {1/c, log c high, log c low, unused} and
  // {2^(j/128) high, low}.
  alignas(64) double log_rows[kLogSize][4];
  alignas(64) double exp_rows[kExpSize][2];
  double ln2_hi, ln2_lo;        // ln2_hi has 42 bits: k * ln2_hi is exact
  double ln2n_hi, ln2n_lo;      // ln2 / kExpSize
  double inv_ln2n;              // kExpSize / ln2

  Tables() {
    const quad ln2 = quad_log(2);
    const double ln2_d = double(ln2);
    ln2_hi = std::bit_cast<double>(std::bit_cast<std::uint64_t>(ln2_d) & ~std::uint64_t(0x7ff));
    ln2_lo = double(ln2 - ln2_hi);
    const Split n = split(ln2 / kExpSize);
    ln2n_hi = n.hi;
    ln2n_lo = n.lo;
    inv_ln2n = double(kExpSize / ln2);
    for (int i = 0; i < kLogSize; ++i) {
      const double lo = std::bit_cast<double>(kLogOffset + (std::uint64_t(i) << (52 - kLogBits)));
      const double hi =
          std::bit_cast<double>(kLogOffset + (std::uint64_t(i + 1) << (52 - kLogBits)));
      double inv = 1.0;
      if (!(lo <= 1.0 && 1.0 < hi)) {  // the interval of 1 keeps r = z - 1, log c = 0
        int e;
        const double m = std::frexp(2.0 / (lo + hi), &e);  // [0.5, 1)
        inv = std::ldexp(std::nearbyint(m * 256) / 256, e);
      }
      log_rows[i][0] = inv;
      log_rows[i][3] = 0;
      const Split l = split(-quad_log(quad(inv)));
      log_rows[i][1] = l.hi;
      log_rows[i][2] = l.lo;
    }
    for (int j = 0; j < kExpSize; ++j) {
      const Split e = split(quad_exp(ln2 * j / kExpSize));
      exp_rows[j][0] = e.hi;
      exp_rows[j][1] = e.lo;
    }
  }
};

const Tables kTables;

#define QM_AVX2_FMA __attribute__((target("avx2,fma")))

QM_AVX2_FMA inline __m256d dup(double v) { return _mm256_set1_pd(v); }
QM_AVX2_FMA inline __m256i dup_bits(std::uint64_t v) {
  return _mm256_set1_epi64x(static_cast<long long>(v));
}
// The rows of four lanes' indices, as columns: a 4 x 4 transpose of the
// log rows, a 4 x 2 one of the exp rows (plain loads: faster than the
// gather instruction on the CPUs measured).
QM_AVX2_FMA inline void read_log_rows(const double (*rows)[4], __m256i index, __m256d& c0,
                                      __m256d& c1, __m256d& c2) {
  alignas(32) std::int64_t k[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(k), index);
  const __m256d r0 = _mm256_load_pd(rows[k[0]]), r1 = _mm256_load_pd(rows[k[1]]);
  const __m256d r2 = _mm256_load_pd(rows[k[2]]), r3 = _mm256_load_pd(rows[k[3]]);
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  c0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  c1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  c2 = _mm256_permute2f128_pd(t0, t2, 0x31);
}
QM_AVX2_FMA inline void read_exp_rows(const double (*rows)[2], __m256i index, __m256d& c0,
                                      __m256d& c1) {
  alignas(32) std::int64_t k[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(k), index);
  const __m256d r02 =
      _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(rows[k[0]])), _mm_load_pd(rows[k[2]]), 1);
  const __m256d r13 =
      _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(rows[k[1]])), _mm_load_pd(rows[k[3]]), 1);
  c0 = _mm256_unpacklo_pd(r02, r13);
  c1 = _mm256_unpackhi_pd(r02, r13);
}

// Error-free sum a + b = s + e.
QM_AVX2_FMA inline void two_sum(__m256d a, __m256d b, __m256d& s, __m256d& e) {
  s = _mm256_add_pd(a, b);
  const __m256d bb = _mm256_sub_pd(s, a);
  e = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, bb)), _mm256_sub_pd(b, bb));
}
// The same when |a| >= |b| or a = 0.
QM_AVX2_FMA inline void fast_two_sum(__m256d a, __m256d b, __m256d& s, __m256d& e) {
  s = _mm256_add_pd(a, b);
  e = _mm256_add_pd(_mm256_sub_pd(a, s), b);
}

// x[u]^p on U groups of four lanes (x >= 0 or NaN, any p), each statement
// for all groups before the next: the groups' long chains of dependent
// operations then overlap. Lanes in the safe range are marked in keep[u]
// (all bits set); the others hold no meaningful value.
#define QM_EACH(...)                                \
  _Pragma("GCC unroll 8") for (int u = 0; u < U; ++u) { \
    __VA_ARGS__;                                    \
  }
template <int U>
QM_AVX2_FMA inline __attribute__((always_inline)) void power_groups(const __m256d* x, __m256d p,
                                                                   __m256d* out, __m256d* keep) {
  const Tables& t = kTables;
  const __m256d one = dup(1.0), shift = dup(0x1.8p52), zero = _mm256_setzero_pd();
  const __m256d p_positive = _mm256_cmp_pd(p, zero, _CMP_GT_OQ);
  constexpr std::uint64_t kNormalEnd = 0x8000000000000000ull + 0x7fe0000000000000ull;
  const __m256i log_mask = dup_bits(kLogSize - 1), exp_mask = dup_bits(kExpSize - 1);
  __m256d k[U], z[U], r[U], s3[U], lo[U], y_hi[U], y_lo[U], s[U], w[U], m[U];
  __m256d inv_c[U], log_c_hi[U], log_c_lo[U];
  __m256i i[U], tmp[U], ni[U], j[U];
  // log x = k ln2 + log c + log1p(r)
  QM_EACH(tmp[u] = _mm256_sub_epi64(_mm256_castpd_si256(x[u]), dup_bits(kLogOffset)))
  QM_EACH(i[u] = _mm256_and_si256(_mm256_srli_epi64(tmp[u], 52 - kLogBits), log_mask))
  // k = tmp >> 52 (arithmetic), as a double: moved into [0, 2048) first
  QM_EACH(const __m256i kb =
              _mm256_srli_epi64(_mm256_add_epi64(tmp[u], dup_bits(1024ull << 52)), 52);
          k[u] = _mm256_sub_pd(
              _mm256_castsi256_pd(_mm256_or_si256(kb, dup_bits(0x4330000000000000ull))),
              dup(0x1p52 + 1024)))
  QM_EACH(z[u] = _mm256_castsi256_pd(_mm256_sub_epi64(
              _mm256_castpd_si256(x[u]), _mm256_and_si256(tmp[u], dup_bits(0xfffull << 52)))))
  QM_EACH(read_log_rows(t.log_rows, i[u], inv_c[u], log_c_hi[u], log_c_lo[u]))
  QM_EACH(r[u] = _mm256_fmsub_pd(z[u], inv_c[u], one))  // exact
  QM_EACH(
      const __m256d k_hi = _mm256_mul_pd(k[u], dup(t.ln2_hi));  // exact
      __m256d s1, e1, s2, e2, e3;
      fast_two_sum(k_hi, log_c_hi[u], s1, e1);  // |log c| < ln2 / 2
      const __m256d ar = _mm256_mul_pd(r[u], dup(-0.5));
      const __m256d ar2 = _mm256_mul_pd(r[u], ar);            // -r^2 / 2 ...
      const __m256d ar2_lo = _mm256_fmsub_pd(r[u], ar, ar2);  // ... exactly, with this
      fast_two_sum(r[u], ar2, s2, e2);                        // r^2 / 2 < |r|
      two_sum(s1, s2, s3[u], e3);
      lo[u] = _mm256_add_pd(_mm256_add_pd(e1, e2), e3);
      lo[u] = _mm256_add_pd(lo[u], _mm256_fmadd_pd(k[u], dup(t.ln2_lo), ar2_lo));
      lo[u] = _mm256_add_pd(lo[u], log_c_lo[u]))
  // log1p(r) - r + r^2 / 2, |r| < 2^-7: terms up to r^9
  QM_EACH(
      __m256d q = dup(1.0 / 9);
      q = _mm256_fmadd_pd(q, r[u], dup(-1.0 / 8));
      q = _mm256_fmadd_pd(q, r[u], dup(1.0 / 7));
      q = _mm256_fmadd_pd(q, r[u], dup(-1.0 / 6));
      q = _mm256_fmadd_pd(q, r[u], dup(1.0 / 5));
      q = _mm256_fmadd_pd(q, r[u], dup(-1.0 / 4));
      q = _mm256_fmadd_pd(q, r[u], dup(1.0 / 3));
      const __m256d r3 = _mm256_mul_pd(_mm256_mul_pd(r[u], r[u]), r[u]);
      lo[u] = _mm256_fmadd_pd(r3, q, lo[u]))
  // y = p log x in double-double
  QM_EACH(__m256d l_hi, l_lo; fast_two_sum(s3[u], lo[u], l_hi, l_lo);
          y_hi[u] = _mm256_mul_pd(p, l_hi);
          y_lo[u] = _mm256_fmadd_pd(p, l_lo, _mm256_fmsub_pd(p, l_hi, y_hi[u])))
  // exp y = 2^(n / 128) exp(s), n = round(y 128 / ln2)
  QM_EACH(const __m256d nz = _mm256_fmadd_pd(y_hi[u], dup(t.inv_ln2n), shift);
          const __m256d n = _mm256_sub_pd(nz, shift); ni[u] = _mm256_castpd_si256(nz);
          j[u] = _mm256_and_si256(ni[u], exp_mask);
          s[u] = _mm256_fnmadd_pd(n, dup(t.ln2n_hi), y_hi[u]);
          s[u] = _mm256_fnmadd_pd(n, dup(t.ln2n_lo), s[u]);
          s[u] = _mm256_add_pd(s[u], y_lo[u]))
  // exp(s) - 1, |s| < 2^-8.4
  QM_EACH(w[u] = dup(1.0 / 120); w[u] = _mm256_fmadd_pd(w[u], s[u], dup(1.0 / 24));
          w[u] = _mm256_fmadd_pd(w[u], s[u], dup(1.0 / 6));
          w[u] = _mm256_fmadd_pd(w[u], s[u], dup(0.5));
          w[u] = _mm256_fmadd_pd(_mm256_mul_pd(s[u], s[u]), w[u], s[u]))
  QM_EACH(__m256d e_hi, e_lo; read_exp_rows(t.exp_rows, j[u], e_hi, e_lo);
          m[u] = _mm256_add_pd(e_hi, _mm256_fmadd_pd(e_hi, w[u], e_lo)))
  // times 2^(n >> 7), an exact move of the exponent while the result is
  // normal; the low bits of nz hold n
  QM_EACH(
      const __m256i scale = _mm256_slli_epi64(_mm256_sub_epi64(ni[u], j[u]), 52 - kExpBits);
      const __m256d result =
          _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(m[u]), scale));
      // Safe: x a positive normal number (or 0, whose power is 0 for p > 0),
      // y inside the range of normal results. x's bits moved by 2^63 - 2^52
      // put the positive normal numbers, and them alone, below kNormalEnd.
      const __m256d is_zero = _mm256_and_pd(_mm256_cmp_pd(x[u], zero, _CMP_EQ_OQ), p_positive);
      const __m256i moved =
          _mm256_add_epi64(_mm256_castpd_si256(x[u]), dup_bits(0x8000000000000000ull - (1ull << 52)));
      const __m256d x_ok = _mm256_castsi256_pd(_mm256_cmpgt_epi64(dup_bits(kNormalEnd), moved));
      const __m256d y_ok =
          _mm256_cmp_pd(_mm256_andnot_pd(dup(-0.0), y_hi[u]), dup(708.0), _CMP_LE_OQ);
      keep[u] = _mm256_or_pd(is_zero, _mm256_and_pd(x_ok, y_ok));
      out[u] = _mm256_andnot_pd(is_zero, result))
}

// Loads and stores of U groups of four lanes; out may be d (the library
// power of the lanes off the safe range reads d before any store).
template <int U>
QM_AVX2_FMA inline __attribute__((always_inline)) void power_span(const double* d, double p,
                                                                 double* out) {
  __m256d x[U], r[U], keep[U];
  for (int u = 0; u < U; ++u) x[u] = _mm256_loadu_pd(d + 4 * u);
  power_groups<U>(x, dup(p), r, keep);
  int masks = 0;
  for (int u = 0; u < U; ++u) masks |= (_mm256_movemask_pd(keep[u]) ^ 0xf) << (4 * u);
  if (masks != 0) [[unlikely]]
    for (int u = 0; u < U; ++u)
      for (int k = 0; k < 4; ++k)
        if (masks & (1 << (4 * u + k))) r[u][k] = std::pow(d[4 * u + k], p);
  for (int u = 0; u < U; ++u) _mm256_storeu_pd(out + 4 * u, r[u]);
}
template <int U>
QM_AVX2_FMA inline __attribute__((always_inline)) void power_span(const float* d, float p,
                                                                 float* out) {
  __m256d x[U], r[U], keep[U];
  for (int u = 0; u < U; ++u) x[u] = _mm256_cvtps_pd(_mm_loadu_ps(d + 4 * u));
  power_groups<U>(x, dup(double(p)), r, keep);
  __m128 f[U];
  int masks = 0;
  for (int u = 0; u < U; ++u) {
    f[u] = _mm256_cvtpd_ps(r[u]);
    masks |= (_mm256_movemask_pd(keep[u]) ^ 0xf) << (4 * u);
  }
  if (masks != 0) [[unlikely]]
    for (int u = 0; u < U; ++u)
      for (int k = 0; k < 4; ++k)
        if (masks & (1 << (4 * u + k))) f[u][k] = std::pow(d[4 * u + k], p);
  for (int u = 0; u < U; ++u) _mm_storeu_ps(out + 4 * u, f[u]);
}

// out[k] = f(d[k]) for k < n, f one of the kernels below given as spans of
// U groups of four lanes (spans.run<U>(d, out)); out may be d.
template <class V, class Spans>
QM_AVX2_FMA void in_runs(const V* d, std::size_t n, V* out, const Spans& spans) {
  constexpr std::size_t L = kPowerLanes;
  std::size_t k = 0;
  for (; k + 4 * L <= n; k += 4 * L) spans.template run<4>(d + k, out + k);
  for (; k + L <= n; k += L) spans.template run<1>(d + k, out + k);
  if (k < n) {  // the last few, padded with ones
    V in[L] = {V(1), V(1), V(1), V(1)}, last[L];
    for (std::size_t e = k; e < n; ++e) in[e - k] = d[e];
    spans.template run<1>(in, last);
    for (std::size_t e = k; e < n; ++e) out[e] = last[e - k];
  }
}

template <class V>
struct PowerSpans {
  V p;
  template <int U>
  QM_AVX2_FMA void run(const V* d, V* out) const {
    power_span<U>(d, p, out);
  }
};

// d^e for whole e >= 2 by binary powering on double-double values, as
// exact_integer_power (pcf/lp_power.h) forms it: the exact products by fused
// multiply-add are the same numbers as its split products, every other
// operation the same, so each term has its bits. Lanes outside its safe
// range take the library power, as there.
template <int U>
QM_AVX2_FMA inline __attribute__((always_inline)) void whole_groups(const double* d,
                                                                   unsigned e, double* out) {
  __m256d x[U], hi[U], lo[U];
  QM_EACH(x[u] = _mm256_loadu_pd(d + 4 * u); hi[u] = x[u]; lo[u] = _mm256_setzero_pd())
  for (int bit = std::bit_width(e) - 2; bit >= 0; --bit) {
    QM_EACH(const __m256d h = _mm256_mul_pd(hi[u], hi[u]);
            __m256d l = _mm256_fmsub_pd(hi[u], hi[u], h);
            l = _mm256_add_pd(l, _mm256_mul_pd(_mm256_add_pd(hi[u], hi[u]), lo[u]));
            hi[u] = _mm256_add_pd(h, l); lo[u] = _mm256_sub_pd(l, _mm256_sub_pd(hi[u], h)))
    if ((e >> bit) & 1u)
      QM_EACH(const __m256d h = _mm256_mul_pd(hi[u], x[u]);
              __m256d l = _mm256_fmsub_pd(hi[u], x[u], h);
              l = _mm256_add_pd(l, _mm256_mul_pd(lo[u], x[u]));
              hi[u] = _mm256_add_pd(h, l); lo[u] = _mm256_sub_pd(l, _mm256_sub_pd(hi[u], h)))
  }
  const __m256d least = dup(0x1p-900), most = dup(0x1p900);
  int masks = 0;
  QM_EACH(const __m256d ok = _mm256_and_pd(
              _mm256_and_pd(_mm256_cmp_pd(x[u], least, _CMP_GE_OQ),
                            _mm256_cmp_pd(x[u], most, _CMP_LE_OQ)),
              _mm256_and_pd(_mm256_cmp_pd(hi[u], least, _CMP_GE_OQ),
                            _mm256_cmp_pd(hi[u], most, _CMP_LE_OQ)));
          masks |= (_mm256_movemask_pd(ok) ^ 0xf) << (4 * u))
  if (masks != 0) [[unlikely]]
    for (int u = 0; u < U; ++u)
      for (int k = 0; k < 4; ++k)
        if (masks & (1 << (4 * u + k))) hi[u][k] = std::pow(d[4 * u + k], double(e));
  QM_EACH(_mm256_storeu_pd(out + 4 * u, hi[u]))
}
#undef QM_EACH

struct WholeSpans {
  unsigned e;
  template <int U>
  QM_AVX2_FMA void run(const double* d, double* out) const {
    whole_groups<U>(d, e, out);
  }
};

}  // namespace

QM_AVX2_FMA void whole_power_block(const double* d, std::size_t n, unsigned e,
                                   double* out) noexcept {
  in_runs(d, n, out, WholeSpans{e});
}

QM_AVX2_FMA void lane_power_block(const double* d, std::size_t n, double p,
                                  double* out) noexcept {
  in_runs(d, n, out, PowerSpans<double>{p});
}
QM_AVX2_FMA void lane_power_block(const float* d, std::size_t n, float p, float* out) noexcept {
  in_runs(d, n, out, PowerSpans<float>{p});
}

bool lane_power_supported() noexcept {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported;
}

template <class V>
QM_AVX2_FMA V one_of(V d, V p) {
  const V in[kPowerLanes] = {d, d, d, d};
  V out[kPowerLanes];
  power_span<1>(in, p, out);
  return out[0];
}
QM_AVX2_FMA double lane_power_one(double d, double p) noexcept { return one_of(d, p); }
QM_AVX2_FMA float lane_power_one(float d, float p) noexcept { return one_of(d, p); }

#else  // no lane kernel on this platform: lane_power_supported() is false,
       // so no road calls the others; they stay defined for the linker.

bool lane_power_supported() noexcept { return false; }
double lane_power_one(double d, double p) noexcept { return std::pow(d, p); }
void lane_power_block(const double* d, std::size_t n, double p, double* out) noexcept {
  for (std::size_t k = 0; k < n; ++k) out[k] = std::pow(d[k], p);
}
void lane_power_block(const float* d, std::size_t n, float p, float* out) noexcept {
  for (std::size_t k = 0; k < n; ++k) out[k] = std::pow(d[k], p);
}
void whole_power_block(const double* d, std::size_t n, unsigned e, double* out) noexcept {
  for (std::size_t k = 0; k < n; ++k) out[k] = std::pow(d[k], double(e));
}
float lane_power_one(float d, float p) noexcept { return std::pow(d, p); }

#endif
}  // namespace qm::detail
