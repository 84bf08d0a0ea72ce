/*
 * Converts tensors of numbers, Pcfs and point clouds to another element type. The named casts at
 * the end pair a source and target type with a small converter object and hand both to one of
 * three templates. Each template allocates a result of the source's shape, walks the source by
 * index and writes through a pointer that advances one slot per visit, so the walk must visit
 * indices in row-major order.
 */
#include "tensor/cast.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "pcf/value_arithmetic.h"
#include "tensor/element_work.h"
#include "tensor/walk.h"

namespace qm {

namespace convert {

float double_to_float(double x) {
  // Out-of-range double to float is undefined in C++: round by hand there.
  // Finite values at or beyond the midpoint between the largest float and
  // 2^128 round to infinity (the tie goes to the even 2^128).
  constexpr double kMax = std::numeric_limits<float>::max();
  // The largest float is 2^128 - 2^104, so the midpoint is 2^128 - 2^103, which a double holds
  // exactly.
  constexpr double kMidpoint = 0x1.ffffffp127;
  // NaN fails every comparison below, so it is handled first; its sign and payload are dropped.
  if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
  const double magnitude = std::fabs(x);
  if (magnitude > kMax) {
    // Only the narrow band between kMax and the midpoint rounds back to the largest float; 3.5e38
    // lies beyond it and becomes infinity. The sign is put back afterwards because the tests use
    // the magnitude.
    const float big = magnitude >= kMidpoint ? std::numeric_limits<float>::infinity()
                                             : std::numeric_limits<float>::max();
    return std::signbit(x) ? -big : big;
  }
  return static_cast<float>(x);
}

}  // namespace convert

namespace {

// Rules A, B and E are plain conversions, defined for every value in C++20
// (integer conversions are modular).
template <class To>
struct Plain {
  // The source type is deduced at each call, so one functor serves several sources: Plain<int>
  // turns the unsigned value 4294967295 into -1.
  template <class From>
  To operator()(From x) const {
    return static_cast<To>(x);
  }
};

struct ToFloat {
  float operator()(double x) const { return convert::double_to_float(x); }
};

// A float source widens to double exactly on the way in, so the float and double casts share one
// truncation rule.
template <class Int>
struct ToInt {
  Int operator()(double x) const { return double_to_integer<Int>(x); }
};

// Callers name only To; From and Convert are deduced from the arguments.
template <class To, class From, class Convert>
Tensor<To> cast_numeric(const Tensor<From>& src, Convert convert) {
  Tensor<To> result(src.shape, To{});
  To* dst = result.data.get();  // fresh row-major storage from position 0
  // The offset is computed from the index, so a strided or otherwise non-contiguous source is read
  // correctly while the result is filled densely.
  walk(src, [&](const std::vector<std::size_t>& index) {
    *dst++ = convert(src.data[src.view_element_offset(index)]);
  });
  return result;
}

// A time that wrapped would break the order of a Pcf's times, on which every
// Pcf operation relies: it is refused. Values carry no invariant and wrap.
struct Int32Time {
  int operator()(long t) const {
    // Both bounds are inclusive: 2147483647 passes and 2147483648 throws. The exception leaves the
    // cast before a result is returned, and the source is only read.
    if (t < std::numeric_limits<int>::min() || t > std::numeric_limits<int>::max())
      throw std::invalid_argument("Pcf time " + std::to_string(t) + " does not fit in int32");
    return static_cast<int>(t);
  }
};

// Times and values have separate converters. When convert_time is omitted, a new Convert is
// value-initialised instead of copying convert, so a converter carrying state must be passed for
// both.
template <class To, class From, class Convert, class ConvertTime = Convert>
Tensor<Pcf<To, To>> cast_pcfs(const Tensor<Pcf<From, From>>& src, Convert convert,
                              ConvertTime convert_time = {}) {
  using Target = Pcf<To, To>;
  Tensor<Target> result(src.shape, Target());
  Target* dst = result.data.get();
  walk(src, [&](const std::vector<std::size_t>& index) {
    const auto& points = src.data[src.view_element_offset(index)].points;
    typename Target::point_vector converted;
    // The final size is known, so the appends below never reallocate.
    converted.reserve(points.size());
    InterruptPoll poll;  // one Pcf may hold millions of points
    // Points are appended, not stored by position, so the pieces must arrive in ascending order
    // without overlap to keep the times in order.
    poll.for_each_piece(points.size(), [&](std::size_t lo, std::size_t hi) {
      for (std::size_t k = lo; k < hi; ++k) converted.push_back({convert_time(points[k].time), convert(points[k].value)});
    });
    (dst++)->points = std::move(converted);
  });
  return result;
}

// Here the converter takes a whole inner tensor. The casts passed in allocate their results, so
// each output cloud has storage separate from its source.
template <class To, class From, class Convert>
Tensor<Tensor<To>> cast_point_clouds(const Tensor<Tensor<From>>& src, Convert inner_cast) {
  Tensor<Tensor<To>> result(src.shape, Tensor<To>());
  Tensor<To>* dst = result.data.get();
  walk(src, [&](const std::vector<std::size_t>& index) {
    *dst++ = inner_cast(src.data[src.view_element_offset(index)]);
  });
  return result;
}

}  // namespace

Tensor<double> cast_f32_f64(const Tensor<float>& src) { return cast_numeric<double>(src, Plain<double>{}); }
Tensor<double> cast_i32_f64(const Tensor<int>& src) { return cast_numeric<double>(src, Plain<double>{}); }
Tensor<double> cast_i64_f64(const Tensor<long>& src) { return cast_numeric<double>(src, Plain<double>{}); }
Tensor<float> cast_f64_f32(const Tensor<double>& src) { return cast_numeric<float>(src, ToFloat{}); }
Tensor<float> cast_i32_f32(const Tensor<int>& src) { return cast_numeric<float>(src, Plain<float>{}); }
Tensor<float> cast_i64_f32(const Tensor<long>& src) { return cast_numeric<float>(src, Plain<float>{}); }
Tensor<long> cast_i32_i64(const Tensor<int>& src) { return cast_numeric<long>(src, Plain<long>{}); }
Tensor<long> cast_f64_i64(const Tensor<double>& src) { return cast_numeric<long>(src, ToInt<long>{}); }
Tensor<long> cast_f32_i64(const Tensor<float>& src) { return cast_numeric<long>(src, ToInt<long>{}); }
Tensor<long> cast_u32_i64(const Tensor<unsigned int>& src) { return cast_numeric<long>(src, Plain<long>{}); }
Tensor<long> cast_u64_i64(const Tensor<unsigned long>& src) { return cast_numeric<long>(src, Plain<long>{}); }
// Narrowing keeps the low 32 bits: 4294967297 becomes 1, with no range check.
Tensor<int> cast_i64_i32(const Tensor<long>& src) { return cast_numeric<int>(src, Plain<int>{}); }
Tensor<int> cast_f64_i32(const Tensor<double>& src) { return cast_numeric<int>(src, ToInt<int>{}); }
Tensor<int> cast_f32_i32(const Tensor<float>& src) { return cast_numeric<int>(src, ToInt<int>{}); }
Tensor<int> cast_u32_i32(const Tensor<unsigned int>& src) { return cast_numeric<int>(src, Plain<int>{}); }
Tensor<int> cast_u64_i32(const Tensor<unsigned long>& src) { return cast_numeric<int>(src, Plain<int>{}); }
Tensor<unsigned long> cast_u32_u64(const Tensor<unsigned int>& src) { return cast_numeric<unsigned long>(src, Plain<unsigned long>{}); }
Tensor<unsigned long> cast_i32_u64(const Tensor<int>& src) { return cast_numeric<unsigned long>(src, Plain<unsigned long>{}); }
Tensor<unsigned long> cast_i64_u64(const Tensor<long>& src) { return cast_numeric<unsigned long>(src, Plain<unsigned long>{}); }
Tensor<unsigned int> cast_u64_u32(const Tensor<unsigned long>& src) { return cast_numeric<unsigned int>(src, Plain<unsigned int>{}); }
Tensor<unsigned int> cast_i32_u32(const Tensor<int>& src) { return cast_numeric<unsigned int>(src, Plain<unsigned int>{}); }
Tensor<unsigned int> cast_i64_u32(const Tensor<long>& src) { return cast_numeric<unsigned int>(src, Plain<unsigned int>{}); }

Tensor<Pcf64> cast_pcf32_pcf64(const Tensor<Pcf32>& src) { return cast_pcfs<double>(src, Plain<double>{}); }
Tensor<Pcf32> cast_pcf64_pcf32(const Tensor<Pcf64>& src) { return cast_pcfs<float>(src, ToFloat{}); }
Tensor<Pcf64i> cast_pcf32i_pcf64i(const Tensor<Pcf32i>& src) { return cast_pcfs<long>(src, Plain<long>{}); }
// Only the times go through the range check: a point with time 5 and value 4294967297 becomes time
// 5, value 1.
Tensor<Pcf32i> cast_pcf64i_pcf32i(const Tensor<Pcf64i>& src) { return cast_pcfs<int>(src, Plain<int>{}, Int32Time{}); }

// The numeric cast is passed as a plain function, so inner tensors follow exactly the same
// conversion rule as top-level ones.
Tensor<Tensor<double>> cast_pcloud32_pcloud64(const Tensor<Tensor<float>>& src) {
  return cast_point_clouds<double>(src, cast_f32_f64);
}
Tensor<Tensor<float>> cast_pcloud64_pcloud32(const Tensor<Tensor<double>>& src) {
  return cast_point_clouds<float>(src, cast_f64_f32);
}

}  // namespace qm
