#pragma once
// The counter-based generator. It never produces numbers itself: every call
// that fills a tensor reserves one stream seed per element, and element i of
// the call gets an engine seeded from base + i. What an element receives
// depends only on the generator's state at the call and on its row-major
// position, never on the worker count or the order of the work.

#include <cstdint>

#include "random/xoroshiro128pp.h"

namespace qm {

template <class Engine>
class RandomGenerator {
public:
  using engine_type = Engine;

  // Seeds from one 32-bit value of the random device.
  RandomGenerator();
  explicit RandomGenerator(std::uint64_t seed) noexcept : seed_word(seed) {}

  // Starts the sequence of blocks again.
  void seed(std::uint64_t s) noexcept {
    seed_word = s;
    counter = 0;
  }

  // The base of a block of n consecutive stream seeds; wraps modulo 2^64.
  std::uint64_t reserve(std::uint64_t n) noexcept {
    const std::uint64_t base = seed_word + counter;
    counter += n;
    return base;
  }

  std::uint64_t seed_word = 0;
  // Stream seeds handed out since the last seeding.
  std::uint64_t counter = 0;
};

extern template class RandomGenerator<Xoroshiro128pp>;

// The process-wide generator used when Python passes no generator: seeded
// from the random device on first use, alive until process exit. Callers
// are serialised by the Python interpreter lock.
RandomGenerator<Xoroshiro128pp>& global_random_generator();
void seed_global_generator(std::uint64_t s);

}  // namespace qm
