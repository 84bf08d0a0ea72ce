#pragma once
// The row of a row-major walk: the innermost stretch of positions that every
// operand steps through with one stride. It starts as the last axis; an
// outer axis joins it when each operand's stride on that axis equals its row
// step times the row length (a contiguous (N, 1) or (M, K) tensor walks as
// one row), and an axis of extent 1 adds nothing. The walk then steps an
// odometer over the remaining outer axes only: fewer, longer rows, the same
// positions in the same order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::detail {

template <std::size_t K>
struct WalkRow {
  std::size_t outer_axes;  // axes [0, outer_axes) are stepped by the odometer
  std::size_t length;
  std::array<std::int64_t, K> step;
};

// stride(k, a): operand k's stride on axis a. The shape has at least one
// axis and no extent 0.
template <std::size_t K, class StrideOf>
WalkRow<K> walk_row(const std::vector<std::size_t>& shape, StrideOf stride) {
  std::size_t a = shape.size() - 1;
  WalkRow<K> row{a, shape[a], {}};
  for (std::size_t k = 0; k < K; ++k) row.step[k] = stride(k, a);
  while (row.outer_axes > 0) {
    a = row.outer_axes - 1;
    if (shape[a] != 1) {
      if (row.length == 1) {
        for (std::size_t k = 0; k < K; ++k) row.step[k] = stride(k, a);
      } else {
        // Unsigned products: a stride that would overflow cannot match.
        for (std::size_t k = 0; k < K; ++k)
          if (static_cast<std::uint64_t>(stride(k, a)) !=
              static_cast<std::uint64_t>(row.step[k]) * row.length)
            return row;
      }
      row.length *= shape[a];
    }
    row.outer_axes = a;
  }
  return row;
}

}  // namespace qm::detail
