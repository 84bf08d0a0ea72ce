/*
 * Seeds generators from the system's random device and holds the process-wide one, which is built
 * from the device on first use even when that use is seed_global_generator.
 */
#include "random/random_generator.h"

#include <random>

namespace qm {

template <class Engine>
RandomGenerator<Engine>::RandomGenerator() {
  std::random_device device("default");
  seed_word = static_cast<std::uint64_t>(static_cast<std::uint32_t>(device()));
}

template class RandomGenerator<Xoroshiro128pp>;

RandomGenerator<Xoroshiro128pp>& global_random_generator() {
  static RandomGenerator<Xoroshiro128pp> generator;
  return generator;
}

void seed_global_generator(std::uint64_t s) { global_random_generator().seed(s); }

}  // namespace qm
