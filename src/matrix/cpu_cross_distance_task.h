#pragma once
// Job that computes the distance of every Pcf of one collection (rows) to
// every Pcf of another (columns) on the CPU pool, writing row r into
// out[r * ny, (r + 1) * ny). It works on its own copies of both collections,
// so the caller may change its Pcfs while the job runs. `Result` is the
// handle that keeps the storage behind `out` alive. When all Pcfs of both
// collections share one time grid the job takes the shared-grid road
// (matrix/shared_grid.h), with the same results.

#include <algorithm>
#include <cstddef>
#include <future>
#include <utility>
#include <vector>

#include "matrix/pair_value_fwd.h"
#include "matrix/row_loop.h"
#include "matrix/shared_grid.h"
#include "module/stoppable_task.h"

namespace qm {

template <class Op, class Pcf, class Result>
class CpuCrossDistanceTask final : public StoppableTask<void> {
public:
  using value_type = typename Pcf::value_type;

  CpuCrossDistanceTask(std::vector<Pcf> xs, std::vector<Pcf> ys, Result result, value_type* out,
                       Op op = Op{})
      : xs_(std::move(xs)), ys_(std::move(ys)), result_(std::move(result)), out_(out),
        op_(std::move(op)) {
    if constexpr (Road::enabled) {
      if (xs_.empty() || ys_.empty()) return;
      const Pcf& ref = xs_.front();
      if (!Grid::all_with_times_of(ref, xs_.begin(), xs_.end())) return;
      grid_ = Grid::make(ref, ys_.begin(), ys_.end());
      if (grid_) ys_ = {};  // the panels hold their values now
    }
  }

  // Whether the job takes the shared-grid road.
  bool on_shared_grid() const noexcept { return grid_.has_value(); }

protected:
  std::future<void> run_async(Executor& executor) override {
    // The caller's result holds nx * ny elements, so the product fits.
    begin_step(xs_.size() * ny(), "Computing cross-distances.", "integral");
    return detail::submit_row_loop(executor, xs_.size(), [this](std::size_t r) { compute_row(r); });
  }

private:
  void compute_row(std::size_t r) {
    if (stop_requested()) return;
    const std::size_t ny = this->ny();
    value_type* row = out_ + r * ny;
    if constexpr (Road::enabled) {
      if (grid_) {
        std::vector<value_type> a(grid_->rectangles());
        grid_->values_of(xs_[r], a.data());
        grid_->pair_values(op_, a.data(), 0, ny,
                           [row](std::size_t j, value_type value) { row[j] = value; });
        add_completed(ny);
        return;
      }
    }
    for (std::size_t j = 0; j < ny; ++j) row[j] = PairValue<Op>::compute(op_, xs_[r], ys_[j]);
    add_completed(ny);
  }

  using Road = detail::SharedGridRoad<Op, Pcf>;
  using Grid = typename Road::holder::value_type;

  std::size_t ny() const noexcept {
    if constexpr (Road::enabled)
      if (grid_) return grid_->size();
    return ys_.size();
  }

  std::vector<Pcf> xs_;
  std::vector<Pcf> ys_;
  typename Road::holder grid_;
  Result result_;
  value_type* out_;
  Op op_;
};

}  // namespace qm
