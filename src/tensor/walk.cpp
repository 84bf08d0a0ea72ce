#include "tensor/walk.h"

#include <memory>

namespace qm::detail {

std::future<void> parallel_walk_shape(std::vector<std::size_t> shape, ParallelWalkBody g,
                                      Executor& executor, std::function<void()> after) {
  for (std::size_t extent : shape) {
    if (extent == 0) {
      std::promise<void> done;
      done.set_value();
      return done.get_future();
    }
  }
  const std::size_t count = checked_element_count(shape);
  // The run holds the pool, so that a pool replaced meanwhile lives until the
  // run has ended; this function holds it too until submit() has returned,
  // as the run may end before the submitting thread has left the enqueue.
  const std::shared_ptr<CpuPool> pool = executor.cpu();
  return pool->submit([pool, count, shape = std::move(shape), g = std::move(g),
                       after = std::move(after)] {
    auto loop = [&](std::size_t lo, std::size_t hi) {
      // One index per chunk: unravel its first flat number, then step the
      // odometer, so no item allocates or divides.
      std::vector<std::size_t> index = unravel_index(lo, shape);
      for (std::size_t i = lo; i < hi; ++i, next_index(index, shape))
        g(static_cast<const std::vector<std::size_t>&>(index), i);
    };
    try {
      pool->parallel_for_ranges(0, count, loop);
    } catch (...) {
      if (after) after();
      throw;
    }
    if (after) after();
  });
}

}  // namespace qm::detail
