#pragma once
// The road of the matrix jobs for collections whose Pcfs all have one time
// array. The walk over two such Pcfs visits the same rectangles for every
// pair, so the rectangles (their widths and the point each one reads) are
// found once per job, and each pair integral becomes a sum over the grid
// that runs for a whole panel of pairs at once (matrix/shared_grid_kernel.h),
// each pair summed in the walk's order so the results stay bit-identical.
//
// The values are laid out once per job, panel by panel: a panel holds
// kSharedGridLanes<T> Pcfs, their values at each grid point side by side.
// The panels take the place of the job's copies of the Pcfs; the road is
// only taken when they are no larger than those copies (or small anyway).

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "matrix/helped_loop.h"
#include "matrix/pair_value.h"
#include "matrix/shared_grid_kernel.h"
#include "module/interrupt_poll.h"
#include "pcf/interruptible_walk.h"
#include "pcf/pair_integrals.h"
#include "pcf/pcf.h"

namespace qm::detail {

// The lane sums of a pair operation; `enabled` marks the operations that
// take the shared-grid road.
template <class Op>
struct SharedGridSums {
  static constexpr bool enabled = false;
};

template <class T>
struct SharedGridSums<OperationL1Dist<T, T>> {
  static constexpr bool enabled = std::is_floating_point_v<T>;
  static void run(const OperationL1Dist<T, T>&, const T* a, const T* panel, const T* w,
                  std::size_t count, T* sums) {
    shared_grid_sums_l1(a, panel, w, count, sums);
  }
  static void block(const OperationL1Dist<T, T>&, const T* const* rows, const T* panel,
                    const T* w, std::size_t count, T* sums) {
    shared_grid_block_sums_l1(rows, panel, w, count, sums);
  }
};

template <class T>
struct SharedGridSums<OperationL2InnerProduct<T, T>> {
  static constexpr bool enabled = std::is_floating_point_v<T>;
  static void run(const OperationL2InnerProduct<T, T>&, const T* a, const T* panel, const T* w,
                  std::size_t count, T* sums) {
    shared_grid_sums_product(a, panel, w, count, sums);
  }
  static void block(const OperationL2InnerProduct<T, T>&, const T* const* rows, const T* panel,
                    const T* w, std::size_t count, T* sums) {
    shared_grid_block_sums_product(rows, panel, w, count, sums);
  }
};

// The lanes call the operation itself (the power has no inline lane form
// that rounds like the scalar one), or, on roads whose terms are taken in
// runs, take a grid point's terms in one call; still no walk.
template <class T, class Road>
struct SharedGridSums<OperationLpDist<T, T, Road>> {
  static constexpr bool enabled = std::is_floating_point_v<T>;
  static void run(const OperationLpDist<T, T, Road>& op, const T* a, const T* panel, const T* w,
                  std::size_t count, T* sums) {
    constexpr std::size_t lanes = kSharedGridLanes<T>;
    T s[lanes];
    std::copy_n(sums, lanes, s);
    if constexpr (LaneOperation<OperationLpDist<T, T, Road>>) {
      T terms[lanes];
      for (std::size_t v = 0; v < count; ++v) {
        for (std::size_t l = 0; l < lanes; ++l) terms[l] = op.lane_input(a[v], panel[v * lanes + l]);
        op.lane_terms(terms, lanes, terms);
        for (std::size_t l = 0; l < lanes; ++l) s[l] += terms[l] * w[v];
      }
    } else {
      for (std::size_t v = 0; v < count; ++v)
        for (std::size_t l = 0; l < lanes; ++l) s[l] += op(a[v], panel[v * lanes + l]) * w[v];
    }
    std::copy_n(s, lanes, sums);
  }
  static void block(const OperationLpDist<T, T, Road>& op, const T* const* rows, const T* panel,
                    const T* w, std::size_t count, T* sums) {
    for (std::size_t r = 0; r < kSharedGridRows; ++r)
      if (rows[r] != nullptr) run(op, rows[r], panel, w, count, sums + r * kSharedGridLanes<T>);
  }
};

// A collection of Pcf<T, T> on one grid, ready for the lane sums.
template <class T>
class SharedGridPcfs {
public:
  using pcf_type = Pcf<T, T>;
  static constexpr std::size_t lanes = kSharedGridLanes<T>;

  // The Pcfs of [begin, end) laid out for the lane sums, or nothing when
  // they do not all have the times of `ref` or those times are unusual. A
  // job does this before it starts, on its caller's thread: it polls for
  // interrupts as it goes.
  template <class It>
  static std::optional<SharedGridPcfs> make(const pcf_type& ref, It begin, It end) {
    if (!usable_times(ref)) return std::nullopt;
    std::vector<const pcf_type*> pcfs;
    InterruptPoll poll;
    for (; begin != end; ++begin) {
      pcfs.push_back(&*begin);
      poll.count(1);
    }
    SharedGridPcfs out;
    if (!out.find_rectangles(ref) || !out.fits(pcfs.size(), ref.points.size()) ||
        !out.lay_out(ref, pcfs))
      return std::nullopt;
    return out;
  }

  // True when every Pcf of [begin, end) has the times of `ref`. Polls.
  template <class It>
  static bool all_with_times_of(const pcf_type& ref, It begin, It end) {
    InterruptPoll poll;
    return std::all_of(begin, end, [&](const pcf_type& f) {
      poll.count(1 + f.points.size());
      return same_times(ref, f);
    });
  }

  std::size_t size() const noexcept { return count_; }
  // Number of rectangles of every pair.
  std::size_t rectangles() const noexcept { return widths_.size(); }

  // The values of Pcf p (of this collection) at the rectangles, into out.
  void values_of(std::size_t p, T* out) const {
    const T* panel = panel_of(p / lanes) + p % lanes;
    for (std::size_t v = 0; v < widths_.size(); ++v) out[v] = panel[v * lanes];
  }
  // The same for a Pcf with the grid's times.
  void values_of(const pcf_type& f, T* out) const {
    for (std::size_t v = 0; v < widths_.size(); ++v) out[v] = f.points[first_ + v].value;
  }

  // For each p in [p_begin, p_end), the value of the pair (f, Pcf p), where
  // f has the values `a` at the rectangles: store(p, value).
  template <class Op, class Store>
  void pair_values(const Op& op, const T* a, std::size_t p_begin, std::size_t p_end,
                   Store&& store) const {
    alignas(64) T sums[lanes];
    for (std::size_t q = p_begin / lanes; q * lanes < p_end; ++q) {
      const std::size_t q_begin = q * lanes, q_end = std::min(q_begin + lanes, p_end);
      std::fill_n(sums, lanes, T(0));
      SharedGridSums<Op>::run(op, a, panel_of(q), widths_.data(), widths_.size(), sums);
      for (std::size_t p = std::max(q_begin, p_begin); p < q_end; ++p)
        store(p, PairValue<Op>::finish(op, sums[p - q_begin]));
    }
  }

  // Up to kSharedGridRows rows at once: row r < used has its values written
  // by values_of_row(r, out) and the range [p_begin[r], p_end):
  // store(r, p, value).
  template <class Op, class RowValues, class Store>
  void row_block_values(const Op& op, std::size_t used, RowValues&& values_of_row,
                        const std::size_t* p_begin, std::size_t p_end, Store&& store) const {
    constexpr std::size_t R = kSharedGridRows;
    const std::size_t count = widths_.size();
    std::vector<T> a(std::min(used, R) * count);
    if (used == 1) {  // one row alone: the narrower kernel wastes nothing
      values_of_row(0, a.data());
      pair_values(op, a.data(), p_begin[0], p_end,
                  [&store](std::size_t p, T value) { store(0, p, value); });
      return;
    }
    // Rows past the used ones: the first row again up to the end of its
    // register group, then none, so the sums skip the empty groups.
    constexpr std::size_t G = kSharedGridTileRows;
    const std::size_t groups_end = (used + G - 1) / G * G;
    const T* rows[R];
    std::size_t begins[R];
    for (std::size_t r = 0; r < R; ++r) {
      rows[r] = r < used ? a.data() + r * count : r < groups_end ? a.data() : nullptr;
      begins[r] = r < used ? p_begin[r] : p_end;
      if (r < used) values_of_row(r, a.data() + r * count);
    }
    block_pair_values(op, rows, begins, p_end, store);
  }

  // Rows [begin, end) in blocks of kSharedGridRows, each block whole rows:
  // row i has its values written by values_of_row(i, out) and covers
  // [first(i), p_end): store(i, p, value). stop() is asked before each block;
  // done(n) counts each of its rows' n cells once the block is stored.
  template <class Op, class RowValues, class First, class Store, class Stop, class Done>
  void rows_in_blocks(const Op& op, std::size_t begin, std::size_t end, std::size_t p_end,
                      RowValues&& values_of_row, First&& first, Store&& store, Stop&& stop,
                      Done&& done) const {
    constexpr std::size_t R = kSharedGridRows;
    for (std::size_t i = begin; i < end; i += R) {
      if (stop()) return;
      const std::size_t used = std::min(R, end - i);
      std::size_t p_begin[R];
      for (std::size_t r = 0; r < used; ++r) p_begin[r] = first(i + r);
      row_block_values(
          op, used, [&](std::size_t r, T* out) { values_of_row(i + r, out); }, p_begin, p_end,
          [&](std::size_t r, std::size_t p, T value) { store(i + r, p, value); });
      for (std::size_t r = 0; r < used; ++r) done(p_end - p_begin[r]);
    }
  }

  // The same for kSharedGridRows Pcfs at once, f_r with the values rows[r]
  // and the range [p_begin[r], p_end) (empty when p_begin[r] >= p_end):
  // store(r, p, value). Each panel is read once for all of them.
  template <class Op, class Store>
  void block_pair_values(const Op& op, const T* const* rows, const std::size_t* p_begin,
                         std::size_t p_end, Store&& store) const {
    constexpr std::size_t R = kSharedGridRows;
    alignas(64) T sums[R * lanes];
    const std::size_t first = *std::min_element(p_begin, p_begin + R);
    for (std::size_t q = first / lanes; q * lanes < p_end; ++q) {
      const std::size_t q_begin = q * lanes, q_end = std::min(q_begin + lanes, p_end);
      std::fill_n(sums, R * lanes, T(0));
      SharedGridSums<Op>::block(op, rows, panel_of(q), widths_.data(), widths_.size(), sums);
      for (std::size_t r = 0; r < R; ++r)
        for (std::size_t p = std::max(q_begin, p_begin[r]); p < q_end; ++p)
          store(r, p, PairValue<Op>::finish(op, sums[r * lanes + (p - q_begin)]));
    }
  }

private:
  SharedGridPcfs() = default;

  struct FreeDelete {
    void operator()(T* p) const noexcept { std::free(p); }
  };

  static bool usable_times(const pcf_type& ref) {
    if (ref.points.empty()) return false;
    InterruptPoll poll;
    return std::all_of(ref.points.begin(), ref.points.end(), [&poll](const auto& pt) {
      poll.count(1);
      return std::isfinite(pt.time) && pt.time < end_time<T>();
    });
  }

  static bool same_times(const pcf_type& ref, const pcf_type& f) {
    if (&ref == &f) return true;
    if (f.points.size() != ref.points.size()) return false;
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    for (std::size_t k = 0; k < f.points.size(); ++k)
      if (std::bit_cast<Bits>(f.points[k].time) != std::bit_cast<Bits>(ref.points[k].time))
        return false;
    return true;
  }

  // Runs the walk itself over two copies of the grid whose values are the
  // point positions, recording each rectangle's width and position.
  bool find_rectangles(const pcf_type& ref) {
    struct IndexPoint {
      T time;
      std::size_t value;
    };
    std::vector<IndexPoint> pts;
    pts.reserve(ref.points.size());  // grown as written: zeroing it first would go unpolled
    InterruptPoll poll;
    poll.for_each_piece(ref.points.size(), [&](std::size_t lo, std::size_t hi) {
      for (std::size_t k = lo; k < hi; ++k) pts.push_back({ref.points[k].time, k});
    });
    bool regular = true;
    widths_.reserve(pts.size());
    walk_rectangles_interruptibly(pts.data(), pts.size(), pts.data(), pts.size(), T(0),
                                  end_time<T>(), poll,
                                  [&](T left, T right, std::size_t fk, std::size_t gk) {
                                    if (widths_.empty()) first_ = fk;
                                    if (fk != gk || fk != first_ + widths_.size()) regular = false;
                                    widths_.push_back(right - left);
                                  });
    return regular && !widths_.empty();
  }

  // Whether the panels for `count` Pcfs of `points` points each stay within
  // what copies of those Pcfs take (padding a few Pcfs to a whole panel
  // could take far more), or are small anyway.
  bool fits(std::size_t count, std::size_t points) const {
    constexpr double small = double(std::size_t(1) << 24);  // bytes
    const double panels = double((count + lanes - 1) / lanes);
    const double bytes = panels * double(lanes) * double(widths_.size()) * double(sizeof(T));
    const double copies = double(count) * double(points) * double(sizeof(typename pcf_type::Point));
    return bytes <= std::max(copies, small);
  }

  // Checks the times of each panel's Pcfs just before copying their values,
  // while they are in cache; false when a Pcf is off the grid. Panels are
  // laid out in parallel.
  bool lay_out(const pcf_type& ref, const std::vector<const pcf_type*>& pcfs) {
    count_ = pcfs.size();
    const std::size_t count = widths_.size();
    const std::size_t panels = (count_ + lanes - 1) / lanes;
    const std::size_t per_panel = count * lanes;
    if (panels != 0 && per_panel > std::numeric_limits<std::size_t>::max() / sizeof(T) / panels)
      throw std::bad_alloc();
    data_.reset(static_cast<T*>(allocate_pages(panels * per_panel * sizeof(T))));
    std::atomic<bool> on_grid{true};
    helped_loop(panels, [&](std::size_t q) {
      if (!on_grid.load(std::memory_order_relaxed)) return;
      const std::size_t used = std::min(lanes, count_ - q * lanes);
      InterruptPoll poll;  // the calling thread's panels answer interrupts
      const typename pcf_type::Point* src[lanes];
      for (std::size_t l = 0; l < used; ++l) {
        const pcf_type& f = *pcfs[q * lanes + l];
        poll.count(1 + f.points.size());
        if (!same_times(ref, f)) {
          on_grid.store(false, std::memory_order_relaxed);
          return;
        }
        src[l] = f.points.data() + first_;
      }
      T* panel = data_.get() + q * per_panel;
      poll.for_each_piece(count, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t v = lo; v < hi; ++v) {
          T* dst = panel + v * lanes;
          for (std::size_t l = 0; l < used; ++l) dst[l] = src[l][v].value;
          for (std::size_t l = used; l < lanes; ++l) dst[l] = T(0);
        }
      });
    });
    if (!on_grid.load()) return false;
    return true;
  }

  const T* panel_of(std::size_t q) const noexcept {
    return data_.get() + q * widths_.size() * lanes;
  }

  std::size_t first_ = 0;     // the point the first rectangle reads
  std::vector<T> widths_;     // right - left of each rectangle, in walk order
  std::size_t count_ = 0;
  std::unique_ptr<T[], FreeDelete> data_;
};

// Whether a job over elements P with operation Op can take the road, and
// the member that holds the laid-out Pcfs when it does.
template <class Op, class P>
struct SharedGridRoad {
  static constexpr bool enabled = false;
  struct None {};
  using holder = std::optional<None>;
};

template <class Op, class T>
  requires SharedGridSums<Op>::enabled
struct SharedGridRoad<Op, Pcf<T, T>> {
  static constexpr bool enabled = true;
  using holder = std::optional<SharedGridPcfs<T>>;
};

}  // namespace qm::detail
