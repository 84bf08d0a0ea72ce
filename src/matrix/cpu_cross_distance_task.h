#pragma once
// Job that computes the distance of every Pcf of one collection (rows) to
// every Pcf of another (columns) on the CPU pool, writing row r into
// out[r * ny, (r + 1) * ny). It works on its own copies of both collections,
// so the caller may change its Pcfs while the job runs. `Result` is the
// handle that keeps the storage behind `out` alive.

#include <cstddef>
#include <future>
#include <utility>
#include <vector>

#include "matrix/pair_value_fwd.h"
#include "matrix/row_loop.h"
#include "module/stoppable_task.h"

namespace qm {

template <class Op, class Pcf, class Result>
class CpuCrossDistanceTask final : public StoppableTask<void> {
public:
  using value_type = typename Pcf::value_type;

  CpuCrossDistanceTask(std::vector<Pcf> xs, std::vector<Pcf> ys, Result result, value_type* out,
                       Op op = Op{})
      : xs_(std::move(xs)), ys_(std::move(ys)), result_(std::move(result)), out_(out),
        op_(std::move(op)) {}

protected:
  std::future<void> run_async(Executor& executor) override {
    // The caller's result holds nx * ny elements, so the product fits.
    begin_step(xs_.size() * ys_.size(), "Computing cross-distances.", "integral");
    return detail::submit_row_loop(executor, xs_.size(), [this](std::size_t r) { compute_row(r); });
  }

private:
  void compute_row(std::size_t r) {
    if (stop_requested()) return;
    const std::size_t ny = ys_.size();
    value_type* row = out_ + r * ny;
    for (std::size_t j = 0; j < ny; ++j) row[j] = PairValue<Op>::compute(op_, xs_[r], ys_[j]);
    add_completed(ny);
  }

  std::vector<Pcf> xs_;
  std::vector<Pcf> ys_;
  Result result_;
  value_type* out_;
  Op op_;
};

}  // namespace qm
