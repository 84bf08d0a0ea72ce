#pragma once
// The pair integrals of one Pcf against many, several walks advanced in one
// loop. A single walk is one dependency chain (load, compare, move a cursor,
// load again); K independent walks in lockstep keep the core busy. Each lane
// runs exactly the steps of walk_rectangles and sums its own pair in time
// order, so every integral is bit-identical to the one-pair walk.
//
// The walks read Pcfs laid out flat (matrix/flat_pcfs.h): a Pcf is a run of
// times followed by +infinity, its values `delta` elements after its times.
// The sentinel stands for "no next point": it compares above every time
// below the end of time, so a Pcf on its last point lets the other one move
// alone, and two Pcfs on their last points end the walk, as in the walk's
// own tail loops.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "pcf/pcf.h"
#include "pcf/rectangle_walk.h"

namespace qm {

// For each column handed out by next_column(id) (the time of the column's
// first piece to walk, i.e. the piece holding time 0, and its id; nullptr
// when there are no more columns) calls store(id, integral), where the
// integral is the sum from 0 over the rectangles of (row, column) of
// op(row value, column value) * (right - left). `row` is the row's first
// piece to walk, `row_last` its last point; `park` a one-point Pcf (time 0)
// of the same layout for idle lanes. Columns finish out of order.
//
// With RowSecond the row takes the place of g and each column that of f,
// so a pair is walked as (column, row): a job that walks row i against the
// columns j < i still walks each pair with the lower index first.
//
// The lanes are written out by a fold over their indices, so that their
// cursors and sums stay in registers; the rare end of a pair is handled
// after the step of all lanes.
template <std::size_t K, bool RowSecond = false, class T, class Op, class NextColumn,
          class Store>
QM_ALWAYS_INLINE void lockstep_integrals(const Op& op, const T* row, const T* row_last,
                                         std::ptrdiff_t delta, const T* park,
                                         NextColumn&& next_column, Store&& store) {
  constexpr T b = end_time<T>();
  static_assert(K <= 32);
  const T* f[K];
  const T* g[K];
  T left[K];
  T sum[K];
  T last[K];  // the integral of a lane whose pair just ended
  std::size_t id[K];
  bool busy[K];
  std::size_t active = 0;
  auto take = [&](auto lane) QM_LAMBDA_INLINE {
    constexpr std::size_t k = decltype(lane)::value;
    std::size_t next_id = 0;
    const T* column = next_column(next_id);
    busy[k] = column != nullptr;
    id[k] = next_id;
    const T* mine = busy[k] ? row : row_last;
    const T* other = busy[k] ? column : park;
    f[k] = RowSecond ? other : mine;
    g[k] = RowSecond ? mine : other;
    left[k] = T(0);
    sum[k] = T(0);
    return busy[k];
  };
  unsigned ended = 0;
  auto step = [&](auto lane) QM_LAMBDA_INLINE {
    constexpr std::size_t k = decltype(lane)::value;
    const T fv = f[k][delta];
    const T gv = g[k][delta];
    const T nf = f[k][1];
    const T ng = g[k][1];
    const T next = ng < nf ? ng : nf;
    if (!(next < b)) [[unlikely]] {
      last[k] = sum[k] + op(fv, gv) * (b - left[k]);
      ended |= 1u << k;
      return;
    }
    sum[k] += op(fv, gv) * (next - left[k]);
    left[k] = next;
    f[k] += !(ng < nf);
    g[k] += !(nf < ng);
  };
  auto finish = [&](auto lane) QM_LAMBDA_INLINE {
    constexpr std::size_t k = decltype(lane)::value;
    if (!(ended & (1u << k)) || !busy[k]) return;
    store(id[k], last[k]);
    active -= !take(lane);
  };
  auto each_lane = [](auto&& fn) QM_LAMBDA_INLINE {
    [&]<std::size_t... k>(std::index_sequence<k...>) QM_LAMBDA_INLINE {
      (fn(std::integral_constant<std::size_t, k>{}), ...);
    }(std::make_index_sequence<K>{});
  };
  each_lane([&](auto lane) QM_LAMBDA_INLINE { active += take(lane); });
  if constexpr (LaneOperation<Op>) {
    // The steps record each lane's input and width; the terms of a run of
    // steps are taken in one call, then added to each lane's sum in order
    // (the sum of the one-pair walk). A run ends early when a working lane's
    // pair ends, before that lane takes its next pair.
    constexpr std::size_t kRun = 16;
    T input[kRun][K], width[kRun][K], term[kRun][K];
    std::size_t steps = 0;
    auto record = [&](auto lane) QM_LAMBDA_INLINE {
      constexpr std::size_t k = decltype(lane)::value;
      const T nf = f[k][1];
      const T ng = g[k][1];
      const T next = ng < nf ? ng : nf;
      input[steps][k] = op.lane_input(f[k][delta], g[k][delta]);
      if (!(next < b)) [[unlikely]] {
        width[steps][k] = b - left[k];
        ended |= 1u << k;
        return;
      }
      width[steps][k] = next - left[k];
      left[k] = next;
      f[k] += !(ng < nf);
      g[k] += !(nf < ng);
    };
    auto add = [&](auto lane) QM_LAMBDA_INLINE {
      constexpr std::size_t k = decltype(lane)::value;
      T s = sum[k];
      for (std::size_t n = 0; n < steps; ++n) s += term[n][k] * width[n][k];
      sum[k] = last[k] = s;
    };
    while (active != 0) {
      ended = 0;
      each_lane(record);
      ++steps;
      unsigned working = 0;
      if (ended != 0) [[unlikely]]
        each_lane([&](auto lane) QM_LAMBDA_INLINE {
          constexpr std::size_t k = decltype(lane)::value;
          working |= unsigned(busy[k]) << k;
        });
      if ((ended & working) != 0 || steps == kRun) {
        op.lane_terms(&input[0][0], steps * K, &term[0][0]);
        each_lane(add);
        steps = 0;
        if ((ended & working) != 0) each_lane(finish);
      }
    }
  } else {
    while (active != 0) {
      ended = 0;
      each_lane(step);
      if (ended != 0) [[unlikely]]
        each_lane(finish);
    }
  }
}

}  // namespace qm
