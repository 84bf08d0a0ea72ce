#pragma once
// The row loop of the CPU matrix jobs: rows handed out from one cursor in
// chunks that shrink as the rows run out (large chunks first, single rows at
// the end), so that rows of unequal cost still balance over the workers.
// After a row fails no further chunk is taken; the first failure propagates.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "module/executor.h"

namespace qm::detail {

// Size of the next chunk when `remaining` rows are left for `workers`.
inline std::size_t guided_chunk(std::size_t remaining, std::size_t workers) {
  return std::max<std::size_t>(1, remaining / (2 * std::max<std::size_t>(1, workers)));
}

// Runs row(i) for every i in [0, n) on the pool, or row(begin, end) for the
// chunks when row takes a range of rows. Must run inside the pool's work (a
// submitted function).
template <class Row>
void guided_row_loop(CpuPool& pool, std::size_t n, Row&& row) {
  if (n == 0) return;
  const std::size_t workers = pool.num_workers();
  std::atomic<std::size_t> cursor{0};
  std::atomic<bool> failed{false};
  pool.parallel_for(0, std::min(workers, n), [&](std::size_t) {
    while (!failed.load(std::memory_order_relaxed)) {
      std::size_t begin = cursor.load(std::memory_order_relaxed);
      std::size_t end;
      do {
        if (begin >= n) return;
        end = begin + std::min(n - begin, guided_chunk(n - begin, workers));
      } while (!cursor.compare_exchange_weak(begin, end, std::memory_order_relaxed));
      try {
        if constexpr (std::is_invocable_v<Row&, std::size_t, std::size_t>)
          row(begin, end);
        else
          for (std::size_t i = begin; i < end; ++i) row(i);
      } catch (...) {
        failed.store(true, std::memory_order_relaxed);
        throw;
      }
    }
  });
}

// Submits the row loop over [0, n) to the executor's CPU pool, then calls
// end() on the worker once the loop is over, whether it failed or not. The
// run holds the pool's shared handle for as long as it uses the pool, and so
// does this function until submit() has returned: the run may end, and a
// replaced pool be freed, while the submitting thread is still enqueuing.
template <class Row, class End>
std::future<void> submit_row_loop(Executor& executor, std::size_t n, Row row, End end) {
  const std::shared_ptr<CpuPool> pool = executor.cpu();
  return pool->submit([pool, n, row, end] {
    struct AtEnd {
      const End& end;
      ~AtEnd() { end(); }
    } at_end{end};
    guided_row_loop(*pool, n, row);
  });
}

template <class Row>
std::future<void> submit_row_loop(Executor& executor, std::size_t n, Row row) {
  return submit_row_loop(executor, n, std::move(row), [] {});
}

}  // namespace qm::detail
