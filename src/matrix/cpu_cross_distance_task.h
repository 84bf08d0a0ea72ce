#pragma once
// Job that computes the distance of every Pcf of one collection (rows) to
// every Pcf of another (columns) on the CPU pool, writing row r into
// out[r * ny, (r + 1) * ny). It works on its own copies of both collections,
// so the caller may change its Pcfs while the job runs. `Result` is the
// handle that keeps the storage behind `out` alive. When all Pcfs of both
// collections share one time grid the job takes the shared-grid road
// (matrix/shared_grid.h), otherwise it walks flat copies several pairs at
// once (matrix/flat_pcfs.h), with the same results. The copies are freed
// when the run ends.

#include <algorithm>
#include <cstddef>
#include <future>
#include <utility>
#include <vector>

#include "matrix/flat_pcfs.h"
#include "matrix/pair_value_fwd.h"
#include "matrix/row_loop.h"
#include "matrix/shared_grid.h"
#include "module/release_on_pool.h"
#include "module/stoppable_task.h"

namespace qm {

template <class Op, class Pcf, class Result>
class CpuCrossDistanceTask final : public StoppableTask<void> {
public:
  using value_type = typename Pcf::value_type;

  CpuCrossDistanceTask(std::vector<Pcf> xs, std::vector<Pcf> ys, Result result, value_type* out,
                       Op op = Op{})
      : xs_(std::move(xs)), ys_(std::move(ys)), result_(std::move(result)), out_(out),
        op_(std::move(op)), nx_(xs_.size()), ny_(ys_.size()) {
    // Laying the copies out polls: interrupted, the copies go to the pool.
    const ReleasedOnPoolIfUnwinding unwinding_xs(xs_), unwinding_ys(ys_);
    if constexpr (Road::enabled) {
      if (!xs_.empty() && !ys_.empty()) {
        const Pcf& ref = xs_.front();
        if (Grid::all_with_times_of(ref, xs_.begin(), xs_.end()))
          grid_ = Grid::make(ref, ys_.begin(), ys_.end());
        if (grid_) {
          release_on_pool(std::move(ys_));  // the panels hold their values now
          return;
        }
      }
    }
    if constexpr (Flat::enabled) {
      // Rows first, then columns, in one layout.
      std::vector<const Pcf*> pcfs;
      pcfs.reserve(nx_ + ny_);
      for (const Pcf& f : xs_) pcfs.push_back(&f);
      for (const Pcf& f : ys_) pcfs.push_back(&f);
      flat_.emplace(pcfs);
      release_on_pool(std::move(xs_));
      release_on_pool(std::move(ys_));
    }
  }

  // Whether the job takes the shared-grid road.
  bool on_shared_grid() const noexcept { return grid_.has_value(); }

protected:
  std::future<void> run_async(Executor& executor) override {
    // The caller's result holds nx * ny elements, so the product fits.
    begin_step(nx_ * ny_, "Computing cross-distances.", "integral");
    return detail::submit_row_loop(
        executor, nx_, [this](std::size_t begin, std::size_t end) { compute_rows(begin, end); },
        [this] { release(); });
  }

private:
  // Rows [begin, end); on the shared grid a few rows at a time, each block
  // still whole rows between stop checks, counted row by row.
  void compute_rows(std::size_t begin, std::size_t end) {
    if constexpr (Road::enabled) {
      if (grid_) {
        grid_->rows_in_blocks(
            op_, begin, end, ny_,
            [this](std::size_t r, value_type* out) { grid_->values_of(xs_[r], out); },
            [](std::size_t) { return std::size_t{0}; },
            [this](std::size_t r, std::size_t j, value_type value) { out_[r * ny_ + j] = value; },
            [this] { return stop_requested(); }, [this](std::size_t n) { add_completed(n); });
        return;
      }
    }
    for (std::size_t r = begin; r < end; ++r) compute_row(r);
  }

  void compute_row(std::size_t r) {
    if (stop_requested()) return;
    const std::size_t ny = ny_;
    value_type* row = out_ + r * ny;
    if constexpr (Flat::enabled) {
      flat_->pair_values(op_, r, nx_, nx_ + ny,
                         [row, this](std::size_t p, value_type value) { row[p - nx_] = value; });
      add_completed(ny);
      return;
    }
    for (std::size_t j = 0; j < ny; ++j) row[j] = PairValue<Op>::compute(op_, xs_[r], ys_[j]);
    add_completed(ny);
  }

  // The run is over: the copies go now, not with the job; a later run
  // finds nothing left to compute.
  void release() noexcept {
    nx_ = 0;
    xs_ = {};
    ys_ = {};
    grid_.reset();
    flat_.reset();
  }

  using Road = detail::SharedGridRoad<Op, Pcf>;
  using Grid = typename Road::holder::value_type;
  using Flat = detail::FlatRoad<Op, Pcf>;

  std::vector<Pcf> xs_;
  std::vector<Pcf> ys_;
  typename Road::holder grid_;
  typename Flat::holder flat_;
  Result result_;
  value_type* out_;
  Op op_;
  std::size_t nx_;
  std::size_t ny_;
};

}  // namespace qm
