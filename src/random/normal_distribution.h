#pragma once
// Normal variates by the polar method, one value of each pair cached. The
// fused steps are explicit std::fma calls: the build turns contraction off
// everywhere else, so every compiler gives the same bits.

#include <cmath>

#include "random/uniform01.h"

namespace qm {

template <class T>
class NormalDistribution {
public:
  NormalDistribution(T mean, T stddev) noexcept : mean_(mean), stddev_(stddev) {}

  template <class Engine>
  T draw(Engine& engine) {
    if (has_cached_) {
      has_cached_ = false;
      return std::fma(cached_, stddev_, mean_);
    }
    T x, y, r2;
    do {
      x = T(2) * uniform01<T>(engine) - T(1);
      y = T(2) * uniform01<T>(engine) - T(1);
      r2 = std::fma(y, y, x * x);
    } while (r2 > T(1) || r2 == T(0));
    const T m = std::sqrt(T(-2) * std::log(r2) / r2);
    cached_ = x * m;
    has_cached_ = true;
    return std::fma(y * m, stddev_, mean_);
  }

private:
  T mean_;
  T stddev_;
  T cached_ = T(0);
  bool has_cached_ = false;
};

}  // namespace qm
