#pragma once
// The row-major walk over a shape, handed out as runs along the last axis.
// Each run gives the storage position of its first element in every operand
// and the step along the last axis, so inner loops can be written over
// pointers while the visit order stays that of the element-by-element walk.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/interrupt_poll.h"
#include "tensor/walk_row.h"

namespace qm {

template <std::size_t N>
using RunPositions = std::array<std::int64_t, N>;

// Calls run(first, step, n) for every run of `shape` in row-major order: not
// at all when an extent is 0, once with n = 1 for a 0-d shape. strides[i] are
// the strides of operand i (one per axis) and base[i] its offset. Axes that
// walk as one row make one run (tensor/walk_row.h); a long row comes in
// several runs, between which the walk polls for interrupts.
template <std::size_t N, class Run>
void for_each_run(const std::vector<std::size_t>& shape,
                  const std::array<const std::vector<std::int64_t>*, N>& strides,
                  const RunPositions<N>& base, Run&& run) {
  for (std::size_t extent : shape)
    if (extent == 0) return;
  const std::size_t rank = shape.size();
  InterruptPoll poll;
  if (rank == 0) {
    run(base, RunPositions<N>{}, std::size_t{1});
    poll.count(1);
    return;
  }
  const detail::WalkRow<N> row =
      detail::walk_row<N>(shape, [&](std::size_t i, std::size_t a) { return (*strides[i])[a]; });
  const RunPositions<N>& step = row.step;
  const std::size_t n = row.length;
  // Positions move in unsigned arithmetic: negative strides wrap to the right
  // place without signed overflow.
  std::array<std::uint64_t, N> pos;
  for (std::size_t i = 0; i < N; ++i) pos[i] = static_cast<std::uint64_t>(base[i]);
  std::vector<std::size_t> index(row.outer_axes, 0);
  for (;;) {
    RunPositions<N> first;
    for (std::size_t i = 0; i < N; ++i) first[i] = static_cast<std::int64_t>(pos[i]);
    if (poll.take(n)) {
      run(first, step, n);
    } else {
      for (std::size_t lo = 0; lo < n;) {
        const std::size_t m = poll.span(n - lo);
        run(first, step, m);
        poll.count(m);
        lo += m;
        for (std::size_t i = 0; i < N; ++i)
          first[i] = static_cast<std::int64_t>(static_cast<std::uint64_t>(first[i]) +
                                               m * static_cast<std::uint64_t>(step[i]));
      }
    }
    std::size_t k = row.outer_axes;
    for (;;) {
      if (k == 0) return;
      --k;
      if (++index[k] < shape[k]) {
        for (std::size_t i = 0; i < N; ++i) pos[i] += static_cast<std::uint64_t>((*strides[i])[k]);
        break;
      }
      for (std::size_t i = 0; i < N; ++i)
        pos[i] -= static_cast<std::uint64_t>((*strides[i])[k]) * (shape[k] - 1);
      index[k] = 0;
    }
  }
}

}  // namespace qm
