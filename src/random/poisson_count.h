#pragma once
// Poisson-distributed counts (unsigned 64-bit) from one element's engine.
// Below a mean of 12: the product of uniforms. From 12 on: Devroye's
// rejection method (Non-Uniform Random Variate Generation, 1986, X.3, with
// the errata's weight 1/78 for x = 1), as the GNU standard library writes
// it, but drawing this library's uniforms and normals so the counts are the
// same on every platform.

#include <cstdint>

#include "random/xoroshiro128pp.h"

namespace qm {

class PoissonCount {
public:
  // mean: finite, >= 0 and below 2^63 (callers check).
  explicit PoissonCount(double mean);

  // Consumes the engine's outputs; a fresh standard normal serves the draw.
  std::uint64_t draw(Xoroshiro128pp& engine) const;

private:
  std::uint64_t draw_product(Xoroshiro128pp& engine) const;
  std::uint64_t draw_rejection(Xoroshiro128pp& engine) const;

  double mean_;
  // exp(-mean) below 12, log(mean) from 12 on.
  double lm_thr_ = 0;
  // Constants of the rejection method (mean >= 12 only).
  double lfm_ = 0, sm_ = 0, d_ = 0, scx_ = 0, one_cx_ = 0, c2b_ = 0, cb_ = 0;
};

}  // namespace qm
