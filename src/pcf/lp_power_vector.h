#pragma once
// d^p for any p > 0, four terms at a time, on CPUs with AVX2 and fused
// multiply-add (chosen once at run time; the base build targets generic
// x86-64). A term is exp(p * log d), log d and the product in double-double:
// - log: d = 2^k * z, z = c * (1 + r) with 1/c from a 128-entry table
//   rounded to 8 bits, so that r = z * (1/c) - 1 is exact in one fused
//   operation; log c in double-double; log1p(r) with its first two terms
//   exact and a degree-9 tail;
// - exp: 2^(j/128) in double-double from a table, a degree-5 polynomial on
//   the remainder, the low part of p * log d folded into it.
// Before the final rounding the relative error stays near 2^-57 (a few
// hundredths of an ulp; under one ulp is what the bound needs), so each
// term is within one ulp of its correctly rounded value (the tests measure
// about 0.51 ulp from the exact power at most). Float terms are computed in
// double and rounded once more, within one float ulp. Inputs off the safe
// range (0 with p <= 0, subnormal, infinite or NaN d; results near overflow
// or the subnormals) take the library power, lane by lane.
//
// Each lane is computed by the same operations whatever its neighbours
// hold, so one term (the plain walks) and runs of terms (the walks that
// advance several rectangles together) give the same bits.

#include <cstddef>

namespace qm::detail {

// Terms per call of the lane kernel.
inline constexpr std::size_t kPowerLanes = 4;

// Whether this CPU runs the lane kernel; the same answer for the whole run.
bool lane_power_supported() noexcept;

// out[k] = d[k]^p for k < n, d[k] >= 0 or NaN (out may be d); only where
// lane_power_supported().
void lane_power_block(const double* d, std::size_t n, double p, double* out) noexcept;
void lane_power_block(const float* d, std::size_t n, float p, float* out) noexcept;

// out[k] = d[k]^e for k < n and whole e in [2, 16], with the bits of the
// scalar road for whole exponents (exact_integer_power, pcf/lp_power.h).
void whole_power_block(const double* d, std::size_t n, unsigned e, double* out) noexcept;

// One term, the same bits as its lane.
double lane_power_one(double d, double p) noexcept;
float lane_power_one(float d, float p) noexcept;

}  // namespace qm::detail
