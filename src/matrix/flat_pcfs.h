#pragma once
// A matrix job's private copy of its Pcfs, laid out flat for the lockstep
// walk (pcf/lockstep_walk.h): all times in one array, all values in a second
// array of the same length right after it, each Pcf's times followed by a
// +infinity sentinel. One allocation instead of one per Pcf, the same size
// as copies of the Pcfs, and read front to back by the walks.
//
// A last one-point Pcf (time 0, value 0) parks the idle lanes of a walk.

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "matrix/helped_loop.h"
#include "matrix/pair_value.h"
#include "module/interrupt_poll.h"
#include "pcf/lockstep_walk.h"
#include "pcf/pcf.h"

namespace qm::detail {

// Walks advanced together by the matrix jobs: more lanes than this run out
// of registers.
inline constexpr std::size_t kLockstepLanes = 4;

template <class T>
class FlatPcfs {
public:
  FlatPcfs() = default;

  // Lays out *pcfs[0], *pcfs[1], ... in that order, with the help of idle
  // pool workers.
  explicit FlatPcfs(const std::vector<const Pcf<T, T>*>& pcfs) {
    const std::size_t n = pcfs.size();
    first_.resize(n + 2);
    start_.resize(n + 1);
    std::size_t total = 0;
    InterruptPoll poll;
    for (std::size_t k = 0; k < n; ++k) {
      first_[k] = total;
      const std::size_t size = pcfs[k]->points.size();
      if (size > std::numeric_limits<std::size_t>::max() / 4 - total) throw std::bad_alloc();
      total += size + 1;
      poll.count(1);
    }
    first_[n] = total;
    total += 2;  // the parking Pcf
    first_[n + 1] = total;
    if (total > std::numeric_limits<std::size_t>::max() / (2 * sizeof(T))) throw std::bad_alloc();
    data_.reset(static_cast<T*>(allocate_pages(2 * total * sizeof(T))));
    delta_ = total;
    T* times = data_.get();
    T* values = times + delta_;
    // Pieces of about kPiecePoints points, laid out in parallel; the
    // calling thread polls between its pieces.
    constexpr std::size_t kPiecePoints = std::size_t(1) << 16;
    const std::size_t per_piece = std::max<std::size_t>(1, kPiecePoints * n / std::max<std::size_t>(1, total));
    helped_loop((n + per_piece - 1) / per_piece, [&](std::size_t piece) {
      const std::size_t end = std::min(n, (piece + 1) * per_piece);
      InterruptPoll piece_poll;
      for (std::size_t k = piece * per_piece; k < end; ++k) {
        const auto& pts = pcfs[k]->points;
        T* t = times + first_[k];
        T* v = values + first_[k];
        piece_poll.for_each_piece(pts.size(), [&](std::size_t lo, std::size_t hi) {
          for (std::size_t p = lo; p < hi; ++p) {
            t[p] = pts[p].time;
            v[p] = pts[p].value;
          }
        });
        piece_poll.count(1);
        t[pts.size()] = std::numeric_limits<T>::infinity();
        v[pts.size()] = T(0);
        start_[k] = pts.empty() ? 0 : find_start_piece(pts.data(), pts.size(), T(0));
      }
    });
    times[first_[n]] = T(0);
    values[first_[n]] = T(0);
    times[first_[n] + 1] = std::numeric_limits<T>::infinity();
    values[first_[n] + 1] = T(0);
    start_[n] = 0;
    count_ = n;
  }

  std::size_t size() const noexcept { return count_; }
  bool empty_pcf(std::size_t k) const noexcept { return first_[k + 1] - first_[k] == 1; }
  // The piece of Pcf k holding time 0, where its walks start.
  const T* start(std::size_t k) const noexcept { return data_.get() + first_[k] + start_[k]; }
  // The last point of Pcf k (not empty).
  const T* last(std::size_t k) const noexcept { return data_.get() + first_[k + 1] - 2; }
  const T* park() const noexcept { return data_.get() + first_[count_]; }
  // Distance from a time to its value.
  std::ptrdiff_t delta() const noexcept { return static_cast<std::ptrdiff_t>(delta_); }

  // For each p in [p_begin, p_end), the value of the pair (Pcf row, Pcf p),
  // walked as (Pcf p, Pcf row) with RowSecond: store(p, value), in no
  // particular order. Aligned to a cache line, so that its walk runs at one
  // speed whatever else moves in the module.
  template <bool RowSecond = false, class Op, class Store>
  [[gnu::aligned(64)]] void pair_values(const Op& op, std::size_t row, std::size_t p_begin,
                                        std::size_t p_end, Store&& store) const {
    if (empty_pcf(row)) {  // nothing to walk: every integral is 0
      for (std::size_t p = p_begin; p < p_end; ++p) store(p, PairValue<Op>::finish(op, T(0)));
      return;
    }
    std::size_t p = p_begin;
    auto next_column = [&](std::size_t& id) -> const T* {
      for (; p < p_end; ++p) {
        if (!empty_pcf(p)) {
          id = p;
          return start(p++);
        }
        store(p, PairValue<Op>::finish(op, T(0)));
      }
      return nullptr;
    };
    lockstep_integrals<kLockstepLanes, RowSecond>(
        op, start(row), last(row), delta(), park(), next_column,
        [&](std::size_t id, T integral) { store(id, PairValue<Op>::finish(op, integral)); });
  }

  // Frees the copy; nothing may be read afterwards.
  void release() noexcept {
    data_.reset();
    first_ = {};
    start_ = {};
  }

private:
  struct FreeDelete {
    void operator()(T* p) const noexcept { std::free(p); }
  };

  std::unique_ptr<T[], FreeDelete> data_;
  std::size_t delta_ = 0;
  std::size_t count_ = 0;
  std::vector<std::size_t> first_;  // where each Pcf's times begin
  std::vector<std::size_t> start_;  // its start piece, from first_
};

// Whether a job over elements P with operation Op walks flat copies, and the
// member that holds them when it does.
template <class Op, class P>
struct FlatRoad {
  static constexpr bool enabled = false;
  struct None {
    void release() noexcept {}
  };
  using holder = std::optional<None>;
};

template <class Op, class T>
  requires(std::is_floating_point_v<T> &&
           std::is_base_of_v<IntegralPairValue<Op, T>, PairValue<Op>>)
struct FlatRoad<Op, Pcf<T, T>> {
  static constexpr bool enabled = true;
  using holder = std::optional<FlatPcfs<T>>;
};

}  // namespace qm::detail
