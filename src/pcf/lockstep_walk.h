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

#include "pcf/pcf.h"
#include "pcf/rectangle_walk.h"

namespace qm {

// For each column handed out by next_column(g, id) (g: the time of the
// column's first piece to walk, i.e. the piece holding time 0; false when
// there are no more columns) calls store(id, integral), where the integral is
// the sum from 0 over the rectangles of (row, column) of
// op(row value, column value) * (right - left). `row` is the row's first
// piece to walk, `row_last` its last point; `park` a one-point Pcf (time 0)
// of the same layout for idle lanes. Columns finish out of order.
template <std::size_t K, class T, class Op, class NextColumn, class Store>
QM_ALWAYS_INLINE void lockstep_integrals(const Op& op, const T* row, const T* row_last,
                                         std::ptrdiff_t delta, const T* park,
                                         NextColumn&& next_column, Store&& store) {
  constexpr T b = end_time<T>();
  const T* f[K];
  const T* g[K];
  T left[K];
  T sum[K];
  std::size_t id[K];
  bool busy[K];
  std::size_t active = 0;
  auto take = [&](std::size_t k) {
    busy[k] = next_column(g[k], id[k]);
    f[k] = busy[k] ? row : row_last;
    if (!busy[k]) g[k] = park;
    left[k] = T(0);
    sum[k] = T(0);
    return busy[k];
  };
  for (std::size_t k = 0; k < K; ++k) active += take(k);
  while (active != 0) {
#pragma GCC unroll 16
    for (std::size_t k = 0; k < K; ++k) {
      const T fv = f[k][delta];
      const T gv = g[k][delta];
      const T nf = f[k][1];
      const T ng = g[k][1];
      const T next = ng < nf ? ng : nf;
      if (!(next < b)) [[unlikely]] {
        if (busy[k]) {
          store(id[k], sum[k] + op(fv, gv) * (b - left[k]));
          active -= !take(k);
        }
        continue;
      }
      sum[k] += op(fv, gv) * (next - left[k]);
      left[k] = next;
      f[k] += !(ng < nf);
      g[k] += !(nf < ng);
    }
  }
}

}  // namespace qm
