#pragma once
// Element-type casts: each returns a new row-major tensor with storage of its
// own and the source's shape, whatever the source's layout. Conversion rules:
//   A  exact widening;
//   B  integer to floating point: nearest, ties to even;
//   C  double to float: nearest, ties to even; beyond the float range gives
//      an infinity of the same sign; NaN stays NaN;
//   D  floating point to integer: truncation toward zero; NaN, infinities and
//      values whose truncation does not fit give the target's minimum;
//   E  integer to integer: the target value congruent modulo 2^width.

#include "pcf/pcf.h"
#include "tensor/tensor.h"

namespace qm {

Tensor<double> cast_f32_f64(const Tensor<float>& src);                 // A
Tensor<double> cast_i32_f64(const Tensor<int>& src);                   // A
Tensor<double> cast_i64_f64(const Tensor<long>& src);                  // B
Tensor<float> cast_f64_f32(const Tensor<double>& src);                 // C
Tensor<float> cast_i32_f32(const Tensor<int>& src);                    // B
Tensor<float> cast_i64_f32(const Tensor<long>& src);                   // B
Tensor<long> cast_i32_i64(const Tensor<int>& src);                     // E
Tensor<long> cast_f64_i64(const Tensor<double>& src);                  // D
Tensor<long> cast_f32_i64(const Tensor<float>& src);                   // D
Tensor<long> cast_u32_i64(const Tensor<unsigned int>& src);            // E
Tensor<long> cast_u64_i64(const Tensor<unsigned long>& src);           // E
Tensor<int> cast_i64_i32(const Tensor<long>& src);                     // E
Tensor<int> cast_f64_i32(const Tensor<double>& src);                   // D
Tensor<int> cast_f32_i32(const Tensor<float>& src);                    // D
Tensor<int> cast_u32_i32(const Tensor<unsigned int>& src);             // E
Tensor<int> cast_u64_i32(const Tensor<unsigned long>& src);            // E
Tensor<unsigned long> cast_u32_u64(const Tensor<unsigned int>& src);   // E
Tensor<unsigned long> cast_i32_u64(const Tensor<int>& src);            // E
Tensor<unsigned long> cast_i64_u64(const Tensor<long>& src);           // E
Tensor<unsigned int> cast_u64_u32(const Tensor<unsigned long>& src);   // E
Tensor<unsigned int> cast_i32_u32(const Tensor<int>& src);             // E
Tensor<unsigned int> cast_i64_u32(const Tensor<long>& src);            // E

// Pcfs: time and value of every point converted (A, C, E, E), point count
// and order kept; the result is not checked against the Pcf invariants.
// cast_pcf64i_pcf32i throws std::invalid_argument at the first time outside
// the int32 range (a wrapped time would break the order of times).
Tensor<Pcf64> cast_pcf32_pcf64(const Tensor<Pcf32>& src);
Tensor<Pcf32> cast_pcf64_pcf32(const Tensor<Pcf64>& src);
Tensor<Pcf64i> cast_pcf32i_pcf64i(const Tensor<Pcf32i>& src);
Tensor<Pcf32i> cast_pcf64i_pcf32i(const Tensor<Pcf64i>& src);

// Point clouds: every inner tensor cast by cast_f32_f64 / cast_f64_f32.
Tensor<Tensor<double>> cast_pcloud32_pcloud64(const Tensor<Tensor<float>>& src);
Tensor<Tensor<float>> cast_pcloud64_pcloud32(const Tensor<Tensor<double>>& src);

// The single-value conversion of rule C; rule D is qm::double_to_integer
// (pcf/value_arithmetic.h), shared with the Pcf arithmetic.
namespace convert {
float double_to_float(double x);
}  // namespace convert

}  // namespace qm
