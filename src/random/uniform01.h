#pragma once
// A uniform variate in [0, 1) from one engine output.

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace qm {

namespace detail {

// The unsigned 64-bit value rounded to nearest (ties to even), as a plain
// conversion gives it, but without the branch on the top bit that compilers
// emit there: with random outputs that branch is mispredicted half the time.
// Above 2^63 the value is halved with its lowest bit kept as a sticky bit,
// which the rounding to 24 or 53 bits cannot tell from the full value.
template <class T>
T round_u64(std::uint64_t r) {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  static_assert(sizeof(T) == sizeof(Bits));
  const T low = static_cast<T>(static_cast<std::int64_t>(r));
  const T high = static_cast<T>(static_cast<std::int64_t>((r >> 1) | (r & 1))) * T(2);
  const Bits take_high = Bits(0) - static_cast<Bits>(r >> 63);
  return std::bit_cast<T>((std::bit_cast<Bits>(high) & take_high) |
                          (std::bit_cast<Bits>(low) & ~take_high));
}

}  // namespace detail

// The output rounded to T, times 2^-64 (exact). An output that rounds up to
// 2^64 would give 1: it gives the largest T below 1 instead. Consumes exactly
// one output.
template <class T, class Engine>
T uniform01(Engine& engine) {
  const T u = detail::round_u64<T>(engine.next()) * static_cast<T>(0x1p-64);
  constexpr T below_one = T(1) - std::numeric_limits<T>::epsilon() / 2;
  return u < T(1) ? u : below_one;
}

}  // namespace qm
