#pragma once
// Noisy samples of sin(2 pi t) and cos(2 pi t) on [0, 1): test data for the
// distance, kernel and reduction functions. Each element of `out` is
// replaced by a Pcf of n_points points at sorted uniform times (the first
// moved to 0), valued at the wave plus normal noise (sd 0.1), the last value
// 0. Runs on the calling thread; a null generator means the process-wide one.

#include <cstdint>

#include "pcf/pcf.h"
#include "random/random_generator.h"
#include "tensor/tensor.h"

namespace qm {

// n_points 0: std::invalid_argument "n_points must be >= 1", with the
// generator and `out` unchanged.
template <class T>
void noisy_sin(Tensor<Pcf<T, T>>& out, std::uint64_t n_points,
               RandomGenerator<Xoroshiro128pp>* generator);
template <class T>
void noisy_cos(Tensor<Pcf<T, T>>& out, std::uint64_t n_points,
               RandomGenerator<Xoroshiro128pp>* generator);

}  // namespace qm
