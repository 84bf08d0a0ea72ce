#pragma once
// The row-major tensor walk: every multi-index of a tensor's shape, last axis
// fastest, handed to a callback that addresses the elements itself.
//
// qm::walk runs on the calling thread; qm::parallel_walk_async spreads the
// indices over the CPU pool and returns a future carrying the first failure.

#include <cstddef>
#include <functional>
#include <future>
#include <type_traits>
#include <utility>
#include <vector>

#include "module/executor.h"
#include "module/interrupt_poll.h"
#include "tensor/tensor.h"

namespace qm {

namespace detail {

// Steps a multi-index to the next row-major position (after the last one:
// back to the first, returning false).
inline bool next_index(std::vector<std::size_t>& index, const std::vector<std::size_t>& shape) {
  for (std::size_t k = shape.size(); k-- > 0;) {
    if (++index[k] < shape[k]) return true;
    index[k] = 0;
  }
  return false;
}

}  // namespace detail

// Calls f(index) for every multi-index of `shape` in row-major order: not at
// all when an extent is 0, once with the empty index for a 0-d shape. When f
// returns bool, false ends the walk. Polls for interrupts as it goes.
template <class F>
void walk_shape(std::vector<std::size_t> shape, F&& f) {
  for (std::size_t extent : shape)
    if (extent == 0) return;
  const std::size_t ndim = shape.size();
  std::vector<std::size_t> index(ndim, 0);
  InterruptPoll poll;
  for (;;) {
    if constexpr (std::is_same_v<std::invoke_result_t<F&, const std::vector<std::size_t>&>, bool>) {
      if (!f(static_cast<const std::vector<std::size_t>&>(index))) return;
    } else {
      f(static_cast<const std::vector<std::size_t>&>(index));
    }
    poll.count(1);
    if (!detail::next_index(index, shape)) return;
  }
}

template <class E, class F>
void walk(const Tensor<E>& tensor, F&& f) {
  walk_shape(tensor.shape, std::forward<F>(f));
}

namespace detail {

// The multi-index of row-major position `flat` of `shape`.
inline std::vector<std::size_t> unravel_index(std::size_t flat, const std::vector<std::size_t>& shape) {
  std::vector<std::size_t> index(shape.size());
  for (std::size_t k = shape.size(); k-- > 0;) {
    index[k] = flat % shape[k];
    flat /= shape[k];
  }
  return index;
}

using ParallelWalkBody = std::function<void(const std::vector<std::size_t>&, std::size_t)>;

// Visits every flat number of `shape` once on the executor's CPU pool,
// calling g(index, flat). The future is ready at once when the shape holds no
// element, and otherwise after every item has ended; it carries the first
// failure. `after`, when given, is the run's last action, on success and
// failure alike (not called for a shape without elements). Throws
// std::bad_alloc (before any item runs) when the element count overflows.
std::future<void> parallel_walk_shape(std::vector<std::size_t> shape, ParallelWalkBody g,
                                      Executor& executor, std::function<void()> after = nullptr);

template <class E, class G>
std::future<void> parallel_walk_impl(const Tensor<E>& tensor, G g, Executor& executor,
                                     std::function<void()> after = nullptr) {
  return parallel_walk_shape(tensor.shape, ParallelWalkBody(std::move(g)), executor, std::move(after));
}

}  // namespace detail

// Calls f(index) on the CPU pool for every multi-index of the tensor, in no
// particular order. The index is only valid during the call. What f refers
// to must outlive the returned future; f must not touch Python objects.
template <class E, class F>
std::future<void> parallel_walk_async(const Tensor<E>& tensor, F f,
                                      Executor& executor = Executor::instance()) {
  return detail::parallel_walk_impl(
      tensor, [f = std::move(f)](const std::vector<std::size_t>& index, std::size_t) { f(index); },
      executor);
}

}  // namespace qm
