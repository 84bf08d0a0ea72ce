#pragma once
// A square symmetric matrix with zero diagonal and nonnegative entries, kept
// as its strict lower triangle packed by rows: entry (i, j), i > j, lies at
// i(i-1)/2 + j. Copies share the packed array.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>

#include "matrix/packed_triangle.h"

namespace qm {

namespace detail {
[[noreturn]] void throw_negative_distance();
[[noreturn]] void throw_nonzero_diagonal();
}  // namespace detail

template <class T>
class DistanceMatrix {
public:
  using value_type = T;

  DistanceMatrix() : DistanceMatrix(0) {}

  explicit DistanceMatrix(std::size_t n, T fill = T(0))
      : data_(detail::allocate_packed<T>(detail::triangle_count(n, false, sizeof(T)))), n_(n) {
    if (fill < T(0)) detail::throw_negative_distance();
    if (!(fill == T(0) && !std::signbit(fill))) std::fill_n(data_.get(), storage_count(), fill);
  }

  std::size_t size() const noexcept { return n_; }
  std::size_t storage_count() const noexcept { return n_ == 0 ? 0 : n_ * (n_ - 1) / 2; }

  // The shared packed array, and its first entry, for bulk readers and writers.
  const std::shared_ptr<T[]>& data() const noexcept { return data_; }
  T* storage() const noexcept { return data_.get(); }

  void check_index(std::size_t i, std::size_t j) const {
    if (std::max(i, j) >= n_) detail::throw_matrix_index("DistanceMatrix", i, j, n_);
  }

  // Packed position of (i, j), i != j, without any check.
  static std::size_t packed_position(std::size_t i, std::size_t j) noexcept {
    const std::size_t hi = std::max(i, j), lo = std::min(i, j);
    return hi * (hi - 1) / 2 + lo;
  }

  T get(std::size_t i, std::size_t j) const {
    check_index(i, j);
    if (i == j) return T(0);
    return data_[packed_position(i, j)];
  }

  void set(std::size_t i, std::size_t j, T value) {
    check_index(i, j);
    if (value < T(0)) detail::throw_negative_distance();
    if (i == j) {
      if (!(value == T(0))) detail::throw_nonzero_diagonal();
      return;
    }
    data_[packed_position(i, j)] = value;
  }

  friend bool operator==(const DistanceMatrix& a, const DistanceMatrix& b) {
    return a.n_ == b.n_ && std::equal(a.storage(), a.storage() + a.storage_count(), b.storage());
  }

private:
  std::shared_ptr<T[]> data_;
  std::size_t n_;
};

extern template class DistanceMatrix<float>;
extern template class DistanceMatrix<double>;

}  // namespace qm
