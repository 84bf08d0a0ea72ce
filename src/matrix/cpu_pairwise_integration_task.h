#pragma once
// Job that computes one value per pair of a collection of Pcfs on the CPU
// pool and stores it in a packed matrix: distances of the pairs i < j, or
// with IncludeDiagonal inner products of the pairs i <= j. Rows run in
// parallel; a stop request skips the rows not yet begun; progress is counted
// in pairs, once per row.

#include <cstddef>
#include <future>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "matrix/pair_value_fwd.h"
#include "matrix/row_loop.h"
#include "module/stoppable_task.h"

namespace qm {

template <class Op, class It, class Matrix, bool IncludeDiagonal>
class CpuPairwiseIntegrationTask final : public StoppableTask<void> {
public:
  using pcf_type = std::remove_cvref_t<decltype(*std::declval<It>())>;

  // Copies every Pcf of [begin, end) and shares the storage of `result`.
  CpuPairwiseIntegrationTask(It begin, It end, Matrix result, Op op = Op{})
      : result_(std::move(result)), op_(std::move(op)) {
    pcfs_.reserve(static_cast<std::size_t>(std::distance(begin, end)));
    for (; begin != end; ++begin) pcfs_.push_back(*begin);
  }

  static constexpr const char* description() {
    return IncludeDiagonal ? "Computing kernel matrix." : "Computing distance matrix.";
  }

protected:
  std::future<void> run_async(Executor& executor) override {
    const std::size_t n = pcfs_.size();
    // n(n±1) is even, so halving after the product loses nothing; the matrix
    // of order n already exists, so the count fits.
    const std::size_t total = IncludeDiagonal ? n * (n + 1) / 2 : (n == 0 ? 0 : n * (n - 1) / 2);
    begin_step(total, description(), "integral");
    return detail::submit_row_loop(executor, n, [this](std::size_t i) { compute_row(i); });
  }

private:
  void compute_row(std::size_t i) {
    if (stop_requested()) return;
    const std::size_t m = pcfs_.size();
    const std::size_t j0 = IncludeDiagonal ? i : i + 1;
    for (std::size_t j = j0; j < m; ++j)
      result_.set(i, j, PairValue<Op>::compute(op_, pcfs_[i], pcfs_[j]));
    add_completed(m - j0);
  }

  std::vector<pcf_type> pcfs_;
  Matrix result_;
  Op op_;
};

}  // namespace qm
