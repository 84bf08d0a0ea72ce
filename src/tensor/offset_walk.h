#pragma once
// Row-major walks that hand storage positions instead of multi-indices: an
// odometer keeps one running position per operand, so no element costs a
// multiplication per axis. The order of visits is the order of qm::walk; the
// walks poll for interrupts as qm::walk does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "module/interrupt_poll.h"
#include "tensor/tensor.h"
#include "tensor/walk_row.h"

namespace qm::detail {

// The step between neighbouring elements of each axis as the addressing
// sees it: a flat view is addressed at offset + i whatever its strides hold.
template <class E>
const std::vector<std::int64_t>& addressing_strides(const Tensor<E>& t) {
  static const std::vector<std::int64_t> unit{1};
  return t.view_kind == ViewKind::Flat ? unit : t.strides;
}


// Steps the outer axes (all but the last) of an odometer and moves every
// running position with them; false once the first axis wraps.
template <class Positions, class StrideOf>
bool advance_outer(std::vector<std::size_t>& index, const std::vector<std::size_t>& shape,
                   Positions& base, std::size_t operands, StrideOf stride) {
  for (std::size_t a = index.size(); a-- > 0;) {
    for (std::size_t k = 0; k < operands; ++k) base[k] += stride(k, a);
    if (++index[a] < shape[a]) return true;
    for (std::size_t k = 0; k < operands; ++k)
      base[k] -= stride(k, a) * static_cast<std::int64_t>(shape[a]);
    index[a] = 0;
  }
  return false;
}

// For every multi-index i of `shape`, in row-major order, calls
// f(p_0, ..., p_{K-1}) with p_k = offsets[k] + sum_j i[j] * strides[k][j].
// No call when an extent is 0; one call for the empty shape. strides[k] must
// have one entry per axis. When f returns bool, false ends the walk.
// The elements are counted with `poll`, which f may count the work inside
// each element with too; the form without one polls with its own.
template <std::size_t K, class F>
void walk_offsets(const std::vector<std::size_t>& shape,
                  const std::array<const std::int64_t*, K>& strides,
                  std::array<std::int64_t, K> base, InterruptPoll& poll, F&& f) {
  for (std::size_t extent : shape)
    if (extent == 0) return;
  const std::size_t nd = shape.size();
  constexpr bool stoppable =
      std::is_same_v<decltype(std::apply(f, base)), bool>;
  if (nd == 0) {
    std::apply(f, base);
    return;
  }
  const WalkRow<K> row = walk_row<K>(shape, [&](std::size_t k, std::size_t a) { return strides[k][a]; });
  const std::size_t n = row.length;
  const std::array<std::int64_t, K>& step = row.step;
  std::vector<std::size_t> index(row.outer_axes, 0);
  for (;;) {
    std::array<std::int64_t, K> p = base;
    // The next m elements of the row; false when f ended the walk.
    const auto visit = [&](std::size_t m) {
      for (std::size_t i = 0; i < m; ++i) {
        if constexpr (stoppable) {
          if (!std::apply(f, p)) return false;
        } else {
          std::apply(f, p);
        }
        for (std::size_t k = 0; k < K; ++k) p[k] += step[k];
      }
      return true;
    };
    if (poll.take(n)) {
      if (!visit(n)) return;
    } else {
      for (std::size_t rest = n; rest > 0;) {
        const std::size_t m = poll.span(rest);
        if (!visit(m)) return;
        poll.count(m);
        rest -= m;
      }
    }
    if (!advance_outer(index, shape, base, K,
                       [&](std::size_t k, std::size_t a) { return strides[k][a]; }))
      return;
  }
}

template <std::size_t K, class F>
void walk_offsets(const std::vector<std::size_t>& shape,
                  const std::array<const std::int64_t*, K>& strides,
                  std::array<std::int64_t, K> base, F&& f) {
  InterruptPoll poll;
  walk_offsets<K>(shape, strides, base, poll, std::forward<F>(f));
}

// walk_offsets with a number of operands known only at run time: f receives
// the array of their storage positions. The elements are counted with `poll`.
template <class F>
void walk_offsets_n(const std::vector<std::size_t>& shape,
                    const std::vector<std::vector<std::int64_t>>& strides,
                    std::vector<std::int64_t> base, InterruptPoll& poll, F&& f) {
  for (std::size_t extent : shape)
    if (extent == 0) return;
  const std::size_t nd = shape.size();
  const std::size_t k_count = base.size();
  if (nd == 0) {
    f(static_cast<const std::int64_t*>(base.data()));
    return;
  }
  const std::size_t last = nd - 1;
  std::vector<std::size_t> index(last, 0);
  std::vector<std::int64_t> p(k_count);
  for (;;) {
    p = base;
    for (std::size_t i = 0; i < shape[last]; ++i) {
      f(static_cast<const std::int64_t*>(p.data()));
      for (std::size_t k = 0; k < k_count; ++k) p[k] += strides[k][last];
      poll.count(1);
    }
    if (!advance_outer(index, shape, base, k_count,
                       [&](std::size_t k, std::size_t a) { return strides[k][a]; }))
      return;
  }
}

// One axis of a selection: the positions it visits on the indexed tensor,
// or every position when `positions` is null.
struct AxisMap {
  const std::vector<std::size_t>* positions = nullptr;
};

// For every multi-index r of `shape` (the selection), in row-major order,
// calls f(p, q): p is the storage position in the indexed tensor of the
// index t with t[a] = positions[a][r[a]] on mapped axes and r[a] elsewhere;
// q is the position of r in the plain operand (the result or the values).
// The elements are counted with `poll`, which f may count the work inside
// each element with too.
template <class F>
void walk_mapped(const std::vector<std::size_t>& shape, const std::vector<AxisMap>& maps,
                 const std::int64_t* mapped_strides, std::int64_t mapped_offset,
                 const std::int64_t* plain_strides, std::int64_t plain_offset, InterruptPoll& poll,
                 F&& f) {
  for (std::size_t extent : shape)
    if (extent == 0) return;
  const std::size_t nd = shape.size();
  if (nd == 0) {
    f(mapped_offset, plain_offset);
    return;
  }
  const auto contribution = [&](std::size_t a, std::size_t i) -> std::int64_t {
    const std::size_t pos = maps[a].positions ? (*maps[a].positions)[i] : i;
    return static_cast<std::int64_t>(pos) * mapped_strides[a];
  };
  const std::size_t last = nd - 1;
  const std::size_t n = shape[last];
  const std::vector<std::size_t>* last_map = maps[last].positions;
  const std::int64_t ms = mapped_strides[last];
  const std::int64_t ps = plain_strides[last];
  std::vector<std::size_t> index(last, 0);
  std::int64_t p_base = mapped_offset;
  std::int64_t q_base = plain_offset;
  for (std::size_t a = 0; a < last; ++a) p_base += contribution(a, 0);
  for (;;) {
    poll.for_each_piece(n, [&](std::size_t lo, std::size_t hi) {
      const auto first = static_cast<std::int64_t>(lo);
      if (last_map) {
        const std::size_t* pos = last_map->data();
        std::int64_t q = q_base + first * ps;
        for (std::size_t i = lo; i < hi; ++i, q += ps)
          f(p_base + static_cast<std::int64_t>(pos[i]) * ms, q);
      } else if (ms == 1 && ps == 1) {
        for (std::size_t i = lo; i < hi; ++i)
          f(p_base + static_cast<std::int64_t>(i), q_base + static_cast<std::int64_t>(i));
      } else {
        std::int64_t p = p_base + first * ms, q = q_base + first * ps;
        for (std::size_t i = lo; i < hi; ++i, p += ms, q += ps) f(p, q);
      }
    });
    std::size_t a = last;
    for (;;) {
      if (a == 0) return;
      --a;
      p_base -= contribution(a, index[a]);
      q_base += plain_strides[a];
      if (++index[a] < shape[a]) {
        p_base += contribution(a, index[a]);
        break;
      }
      q_base -= plain_strides[a] * static_cast<std::int64_t>(shape[a]);
      index[a] = 0;
      p_base += contribution(a, 0);
    }
  }
}

}  // namespace qm::detail
