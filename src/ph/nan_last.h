#pragma once
// The ascending order with every NaN after every number: a strict weak
// order, so sorts that may meet NaN stay well defined.

#include <cmath>

namespace qm::ph {

template <class T>
bool nan_last_less(T a, T b) noexcept {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace qm::ph
