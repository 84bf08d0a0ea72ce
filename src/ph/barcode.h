#pragma once
// A persistence barcode: the pairs of one homology dimension, in the order
// they were produced. A value: copies copy the pairs; the default is empty.

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ph/persistence_pair.h"

namespace qm::ph {

// +infinity and the largest finite value both mark a class that never dies.
template <class T>
bool is_infinite(T v) {
  return v == std::numeric_limits<T>::infinity() || v == std::numeric_limits<T>::max();
}

template <class T>
struct Barcode {
  using value_type = T;

  std::vector<PersistencePair<T>> pairs;

  Barcode() = default;
  explicit Barcode(std::vector<PersistencePair<T>> p) : pairs(std::move(p)) {}

  // Same number of pairs, equal position by position.
  friend bool operator==(const Barcode& a, const Barcode& b) { return a.pairs == b.pairs; }

  // Whether the two barcodes hold the same pairs up to order and tolerance:
  // sorted pair by pair, |a - b| <= atol + rtol * |b| with b taken from
  // `other` (so the relation is not symmetric), infinite values match only
  // infinite ones, NaN matches nothing. With atol == rtol == 0 values must
  // be equal.
  bool is_isomorphic_to(const Barcode& other, double atol, double rtol) const;

  // "{[0, 1), [0.5, oo)}": a line break after every tenth pair.
  std::string to_string() const;
};

extern template struct Barcode<float>;
extern template struct Barcode<double>;

}  // namespace qm::ph
