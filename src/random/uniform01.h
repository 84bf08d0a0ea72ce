#pragma once
// A uniform variate in [0, 1) from one engine output.

#include <cstdint>
#include <limits>

namespace qm {

// The output converted to T with round-to-nearest, times 2^-64 (exact). An
// output that rounds up to 2^64 would give 1: it gives the largest T below 1
// instead. Consumes exactly one output.
template <class T, class Engine>
T uniform01(Engine& engine) {
  const std::uint64_t r = engine.next();
  const T u = static_cast<T>(r) * static_cast<T>(0x1p-64);
  constexpr T below_one = T(1) - std::numeric_limits<T>::epsilon() / 2;
  return u < T(1) ? u : below_one;
}

}  // namespace qm
