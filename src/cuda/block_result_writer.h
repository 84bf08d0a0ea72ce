#pragma once
// Puts the values of one finished block into the run's result: a packed
// distance matrix, a packed symmetric matrix or a dense cross tensor. The
// cells a packed matrix does not store (upper triangle, and for distances the
// diagonal) are skipped and must hold zero, which the kernel leaves there.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "cuda/cuda_block_scheduler.h"
#include "cuda/triangle_skip_mode.h"
#include "matrix/distance_matrix.h"
#include "matrix/packed_triangle.h"
#include "matrix/symmetric_matrix.h"
#include "tensor/tensor.h"

namespace qm {

// The cross result as an n x m matrix: cell (i, j) at storage offset + i*cols + j.
template <class T>
struct DenseMatrixView {
  Tensor<T> tensor;
  std::size_t cols = 0;
};

namespace detail {

template <class Matrix>
struct PackedTraits;

template <class T>
struct PackedTraits<DistanceMatrix<T>> {
  static constexpr const char* kind = "DistanceMatrix";
  static constexpr const char* scatter_name = "distance matrix";
  static constexpr bool with_diagonal = false;
};

template <class T>
struct PackedTraits<SymmetricMatrix<T>> {
  static constexpr const char* kind = "SymmetricMatrix";
  static constexpr const char* scatter_name = "symmetric matrix";
  static constexpr bool with_diagonal = true;
};

[[noreturn]] inline void throw_nonzero_skipped(std::size_t i, std::size_t j, const char* name) {
  throw std::logic_error("Non-zero value at skipped position (" + std::to_string(i) + ", " +
                         std::to_string(j) + ") in " + name + " scatter");
}

}  // namespace detail

template <class Matrix, TriangleSkipMode Mode>
struct BlockResultWriter {
  Matrix matrix;

  // Visits the cells row by row; the first cell it cannot accept throws, and
  // the cells before it keep their new values.
  template <class T>
  void scatter(const T* block, const BlockInfo& info) {
    if (info.row_count == 0 || info.col_count == 0) return;
    if constexpr (Mode == TriangleSkipMode::None) {
      T* base = matrix.tensor.data.get() + matrix.tensor.offset;
      for (std::size_t r = 0; r < info.row_count; ++r) {
        const std::size_t i = info.row_start + r;
        std::copy_n(block + r * info.col_count, info.col_count,
                    base + i * matrix.cols + info.col_start);
      }
    } else {
      scatter_packed(block, info);
    }
  }

private:
  template <class T>
  void scatter_packed(const T* block, const BlockInfo& info) {
    using Traits = detail::PackedTraits<Matrix>;
    const std::size_t n = matrix.size();
    T* storage = matrix.storage();
    for (std::size_t r = 0; r < info.row_count; ++r) {
      const std::size_t i = info.row_start + r;
      const T* row = block + r * info.col_count;
      // Stored columns of row i: j < i (distances) or j <= i (kernels).
      const std::size_t stored_end = Traits::with_diagonal ? i + 1 : i;
      const std::size_t j_end = info.col_start + info.col_count;
      const std::size_t split = std::clamp(stored_end, std::size_t(info.col_start), j_end);
      if (split > info.col_start) {
        if (i >= n) detail::throw_matrix_index(Traits::kind, i, info.col_start, n);
        // The stored run of row i is contiguous in the packed triangle.
        T* dst = storage + (Traits::with_diagonal ? i * (i + 1) / 2 : i * (i - 1) / 2) +
                 info.col_start;
        const std::size_t count = split - info.col_start;
        bool negative = false;  // one vectorisable pass decides the common case
        if constexpr (!Traits::with_diagonal)
          for (std::size_t c = 0; c < count; ++c) negative |= row[c] < T(0);
        if (!negative) {
          std::copy_n(row, count, dst);
        } else {
          for (std::size_t c = 0; c < count; ++c) {
            if (row[c] < T(0)) detail::throw_negative_distance();
            dst[c] = row[c];
          }
        }
      }
      for (std::size_t j = split; j < j_end; ++j)
        if (!(row[j - info.col_start] == T(0)))
          detail::throw_nonzero_skipped(i, j, Traits::scatter_name);
    }
  }
};

}  // namespace qm
