#pragma once
// xoroshiro128++: the per-element engine of the counter-based generator.
// Each element of a filled tensor gets an engine of its own, seeded from one
// 64-bit stream seed through SplitMix64, so engines never share state.

#include <cstdint>

namespace qm {

class Xoroshiro128pp {
public:
  // SplitMix64 seeding: s0 = mix(x + gamma), s1 = mix(s0 + gamma). mix is a
  // bijection with mix(0) = 0, so the state is never all zero.
  explicit Xoroshiro128pp(std::uint64_t x) noexcept : s0_(mix(x + kGamma)), s1_(mix(s0_ + kGamma)) {}

  // The next output, over the full 64-bit range.
  std::uint64_t next() noexcept {
    const std::uint64_t result = rotl(s0_ + s1_, 17) + s0_;
    const std::uint64_t t = s1_ ^ s0_;
    s0_ = rotl(s0_, 49) ^ t ^ (t << 21);
    s1_ = rotl(t, 28);
    return result;
  }

  std::uint64_t s0() const noexcept { return s0_; }
  std::uint64_t s1() const noexcept { return s1_; }

  static constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ULL;

  static constexpr std::uint64_t mix(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int k) noexcept {
    return (x << k) | (x >> (64 - k));
  }

  std::uint64_t s0_;
  std::uint64_t s1_;
};

}  // namespace qm
