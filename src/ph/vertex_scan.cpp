/*
 * Tests distances against a diameter, in AVX2 blocks of eight where the processor has them and one
 * by one otherwise, with equal results either way. The scan walks its candidates downward and
 * returns at the first one that passes in every row; the mask packs one row into 64-bit words.
 * Both AVX2 paths compare through the same helper and hand what is left after their last full
 * block to the plain code.
 */
#include "ph/vertex_scan.h"

#include <immintrin.h>

namespace qm::ph {

namespace {

// Bit k set when rows[i][w + k] is not above diam, for k < 8.
__attribute__((target("avx2"))) inline unsigned not_above8(const double* row, std::int64_t w,
                                                           __m256d d) noexcept {
  // "Not greater, unordered" is also true for NaN, which matches !(x > diam) in the plain loops; a
  // less-or-equal compare would drop NaN.
  const int lo = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(row + w), d, _CMP_NGT_UQ));
  const int hi = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(row + w + 4), d, _CMP_NGT_UQ));
  return static_cast<unsigned>(lo | (hi << 4));
}

// R fixes count for the common dimensions, so the row loops unroll.
template <int R>
__attribute__((target("avx2"))) std::int64_t scan_avx2(const double* const* rows,
                                                       std::int64_t count, std::int64_t top,
                                                       std::int64_t stop, double diam) noexcept {
  const std::int64_t n_rows = R > 0 ? R : count;
  const __m256d d = _mm256_set1_pd(diam);
  std::int64_t w = top;
  // The bound keeps all eight loads above stop: with top 10 and stop 0 one block covers 3 .. 10,
  // and 2 and 1 are left to the tail.
  for (; w - 7 > stop; w -= 8) {  // the candidates w - 7 .. w
    unsigned in = not_above8(rows[0], w - 7, d);
    for (std::int64_t i = 1; in != 0 && i < n_rows; ++i) in &= not_above8(rows[i], w - 7, d);
    // The highest set bit is the largest candidate: for in = 0b00100100, clz is 26, so the result
    // is w - 7 + 5.
    if (in != 0) return w - 7 + (31 - __builtin_clz(in));
  }
  return last_vertex_within_each<R>(rows, count, w, stop, diam);
}

// The mask without AVX2, and the tail of the AVX2 one.
void mask_plain(const double* row, std::size_t count, double diam, std::uint64_t* bits) noexcept {
  for (std::size_t i = 0; i * 64 < count; ++i) {
    std::uint64_t word = 0;
    for (std::size_t w = i * 64; w < count && w < i * 64 + 64; ++w)
      word |= std::uint64_t(!(row[w] > diam)) << (w % 64);
    bits[i] = word;
  }
}

__attribute__((target("avx2"))) void mask_avx2(const double* row, std::size_t count, double diam,
                                               std::uint64_t* bits) noexcept {
  const __m256d d = _mm256_set1_pd(diam);
  const std::size_t full = count / 64;
  for (std::size_t i = 0; i < full; ++i) {
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < 64; k += 8)
      word |= std::uint64_t(not_above8(row, static_cast<std::int64_t>(i * 64 + k), d)) << k;
    bits[i] = word;
  }
  // The tail starts on a word boundary, so bit positions counted from the shifted row still agree:
  // for count 130, entries 128 and 129 become bits 0 and 1 of bits[2].
  if (full * 64 < count) mask_plain(row + full * 64, count - full * 64, diam, bits + full);
}

template <int R>
std::int64_t scan(const double* const* rows, std::int64_t count, std::int64_t top,
                  std::int64_t stop, double diam) noexcept {
  // AVX2 code may run only after this check, which is made once per R and then remembered.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? scan_avx2<R>(rows, count, top, stop, diam)
              : last_vertex_within_each<R>(rows, count, top, stop, diam);
}

}  // namespace

void mask_within(const double* row, std::size_t count, double diam, std::uint64_t* bits) noexcept {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    mask_avx2(row, count, diam, bits);
  } else {
    mask_plain(row, count, diam, bits);
  }
}

std::int64_t last_vertex_within(const double* const* rows, std::int64_t count, std::int64_t top,
                                std::int64_t stop, double diam) noexcept {
  switch (count) {
    case 2: return scan<2>(rows, count, top, stop, diam);
    case 3: return scan<3>(rows, count, top, stop, diam);
    case 4: return scan<4>(rows, count, top, stop, diam);
    // R = 0 makes the row loops read count at run time.
    default: return scan<0>(rows, count, top, stop, diam);
  }
}

}  // namespace qm::ph
