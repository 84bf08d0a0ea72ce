/*
 * Checked access runs through index(), which maps (i, j) and (j, i) to one slot, so a single write
 * keeps the matrix symmetric. Bulk code can take storage() with storage_count() instead and gets
 * no bounds check.
 */
#pragma once
// A square symmetric matrix kept as its lower triangle with the diagonal,
// packed by rows: entry (i, j), i >= j, lies at i(i+1)/2 + j. Copies share
// the packed array.

#include <algorithm>
#include <cstddef>
#include <memory>

#include "matrix/packed_triangle.h"

namespace qm {

template <class T>
class SymmetricMatrix {
public:
  using value_type = T;

  SymmetricMatrix() : SymmetricMatrix(0) {}

  explicit SymmetricMatrix(std::size_t n)
      : data_(detail::allocate_packed<T>(detail::triangle_count(n, true, sizeof(T)))), n_(n) {}

  SymmetricMatrix(std::size_t n, T fill) : SymmetricMatrix(n) {
    std::fill_n(data_.get(), storage_count(), fill);
  }

  std::size_t size() const noexcept { return n_; }
  std::size_t storage_count() const noexcept { return n_ * (n_ + 1) / 2; }

  const std::shared_ptr<T[]>& data() const noexcept { return data_; }
  T* storage() const noexcept { return data_.get(); }

  // The larger index picks the row: (1, 3) and (3, 1) both give 3 * 4 / 2 + 1 = 7. Bounds are left
  // to index().
  static std::size_t packed_position(std::size_t i, std::size_t j) noexcept {
    const std::size_t hi = std::max(i, j), lo = std::min(i, j);
    return hi * (hi + 1) / 2 + lo;
  }

  std::size_t index(std::size_t i, std::size_t j) const {
    // Indices are unsigned, so testing the larger one covers both.
    if (std::max(i, j) >= n_) detail::throw_matrix_index("SymmetricMatrix", i, j, n_);
    return packed_position(i, j);
  }

  T get(std::size_t i, std::size_t j) const { return data_[index(i, j)]; }
  void set(std::size_t i, std::size_t j, T value) { data_[index(i, j)] = value; }

  // Compares elements, not array identity. Sizes are tested first, so std::equal never reads past
  // the end of b.
  friend bool operator==(const SymmetricMatrix& a, const SymmetricMatrix& b) {
    return a.n_ == b.n_ && std::equal(a.storage(), a.storage() + a.storage_count(), b.storage());
  }

private:
  std::shared_ptr<T[]> data_;
  std::size_t n_;
};

extern template class SymmetricMatrix<float>;
extern template class SymmetricMatrix<double>;

}  // namespace qm
