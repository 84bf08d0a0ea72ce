#pragma once
// One interval of a barcode. Two plain fields and nothing else, so that a
// contiguous run of pairs is a row-major (n, 2) array of T.

namespace qm::ph {

template <class T>
struct PersistencePair {
  T birth{};
  T death{};

  // NaN is never equal; +infinity equals +infinity.
  friend bool operator==(const PersistencePair& a, const PersistencePair& b) {
    return a.birth == b.birth && a.death == b.death;
  }
};

static_assert(sizeof(PersistencePair<float>) == 2 * sizeof(float));
static_assert(sizeof(PersistencePair<double>) == 2 * sizeof(double));

}  // namespace qm::ph
