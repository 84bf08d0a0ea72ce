#pragma once
// Job that computes one value per pair of a collection of Pcfs on the CPU
// pool and stores it in a packed matrix: distances of the pairs i < j, or
// with IncludeDiagonal inner products of the pairs i <= j. Rows run in
// parallel; a stop request skips the rows not yet begun; progress is counted
// in pairs, once per row. Pcfs that all share one time grid take the
// shared-grid road (matrix/shared_grid.h), other Pcfs are walked from flat
// copies several pairs at once (matrix/flat_pcfs.h), with the same results.
// The job's copy of its inputs is freed when the run ends.

#include <algorithm>
#include <cstddef>
#include <future>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "matrix/flat_pcfs.h"
#include "matrix/pair_value_fwd.h"
#include "matrix/row_loop.h"
#include "matrix/shared_grid.h"
#include "module/interrupt_poll.h"
#include "module/release_on_pool.h"
#include "module/stoppable_task.h"

namespace qm {

template <class Op, class It, class Matrix, bool IncludeDiagonal>
class CpuPairwiseIntegrationTask final : public StoppableTask<void> {
public:
  using pcf_type = std::remove_cvref_t<decltype(*std::declval<It>())>;

  // Copies every Pcf of [begin, end) (or lays out their values, on one
  // grid) and shares the storage of `result`. Polls for interrupts as it
  // goes: it runs on the caller's thread.
  CpuPairwiseIntegrationTask(It begin, It end, Matrix result, Op op = Op{})
      : result_(std::move(result)), op_(std::move(op)) {
    if constexpr (Road::enabled) {
      if (begin != end) grid_ = Grid::make(*begin, begin, end);
      if (grid_) {
        count_ = grid_->size();
        return;
      }
    }
    if constexpr (Flat::enabled) {
      std::vector<const pcf_type*> pcfs;
      pcfs.reserve(static_cast<std::size_t>(std::distance(begin, end)));
      InterruptPoll poll;
      for (; begin != end; ++begin) {
        pcfs.push_back(&*begin);
        poll.count(1);
      }
      flat_.emplace(pcfs);
      count_ = pcfs.size();
      return;
    }
    const ReleasedOnPoolIfUnwinding unwinding(pcfs_);
    pcfs_.reserve(static_cast<std::size_t>(std::distance(begin, end)));
    InterruptPoll poll;
    for (; begin != end; ++begin) {
      pcfs_.push_back(*begin);
      poll.count(1);
    }
    count_ = pcfs_.size();
  }

  // Whether the job takes the shared-grid road.
  bool on_shared_grid() const noexcept { return grid_.has_value(); }

  static constexpr const char* description() {
    return IncludeDiagonal ? "Computing kernel matrix." : "Computing distance matrix.";
  }

protected:
  std::future<void> run_async(Executor& executor) override {
    const std::size_t n = count_;
    // n(n±1) is even, so halving after the product loses nothing; the matrix
    // of order n already exists, so the count fits.
    const std::size_t total = IncludeDiagonal ? n * (n + 1) / 2 : (n == 0 ? 0 : n * (n - 1) / 2);
    begin_step(total, description(), "integral");
    return detail::submit_row_loop(
        executor, n, [this](std::size_t begin, std::size_t end) { compute_rows(begin, end); },
        [this] { release(); });
  }

private:
  // Rows [begin, end); on the shared grid a few rows at a time, each block
  // still whole rows between stop checks, counted row by row.
  void compute_rows(std::size_t begin, std::size_t end) {
    if constexpr (Road::enabled) {
      if (grid_) {
        grid_->rows_in_blocks(
            op_, begin, end, count_, [this](std::size_t i, auto* out) { grid_->values_of(i, out); },
            [](std::size_t i) { return IncludeDiagonal ? i : i + 1; },
            [this](std::size_t i, std::size_t j, auto value) { result_.set(i, j, value); },
            [this] { return stop_requested(); }, [this](std::size_t n) { add_completed(n); });
        return;
      }
    }
    for (std::size_t i = begin; i < end; ++i) compute_row(i);
  }

  // The k-th row handed out. Flat copies: row n - 1 - k against the columns
  // before it, the longest rows first, so that a row's values land side by
  // side in the packed lower triangle (pairs still walked lower index first).
  void compute_row(std::size_t k) {
    if (stop_requested()) return;
    const std::size_t m = count_;
    if constexpr (Flat::enabled) {
      const std::size_t i = m - 1 - k;
      const std::size_t j_end = IncludeDiagonal ? i + 1 : i;
      flat_->template pair_values<true>(
          op_, i, 0, j_end, [this, i](std::size_t j, auto value) { result_.set(i, j, value); });
      add_completed(j_end);
      return;
    }
    const std::size_t i = k;
    const std::size_t j0 = IncludeDiagonal ? i : i + 1;
    for (std::size_t j = j0; j < m; ++j)
      result_.set(i, j, PairValue<Op>::compute(op_, pcfs_[i], pcfs_[j]));
    add_completed(m - j0);
  }

  // The run is over: the copies go now, not with the job; a later run
  // finds nothing left to compute.
  void release() noexcept {
    count_ = 0;
    grid_.reset();
    flat_.reset();
    pcfs_ = {};
  }

  using Road = detail::SharedGridRoad<Op, pcf_type>;
  using Grid = typename Road::holder::value_type;
  using Flat = detail::FlatRoad<Op, pcf_type>;

  std::vector<pcf_type> pcfs_;
  typename Road::holder grid_;
  typename Flat::holder flat_;
  std::size_t count_ = 0;
  Matrix result_;
  Op op_;
};

}  // namespace qm
