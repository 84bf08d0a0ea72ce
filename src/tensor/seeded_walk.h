#pragma once
// The seeded tensor walks: like qm::walk and qm::parallel_walk_async, but
// every element also gets an engine of its own. The walk reserves one stream
// seed per element from the generator (one for a 0-d tensor, none when an
// extent is 0) on the calling thread, and the element at row-major position
// i gets Engine(base + i). Results depend only on the generator's state and
// the positions, never on the worker count.

#include <cstddef>
#include <cstdint>
#include <future>
#include <utility>
#include <vector>

#include "module/executor.h"
#include "random/random_generator.h"
#include "tensor/tensor.h"
#include "tensor/walk.h"

namespace qm {

// Calls f(index, engine) for every element in row-major order on the calling
// thread. Throws std::bad_alloc before reserving when the element count
// overflows.
template <class E, class Engine, class F>
void walk(const Tensor<E>& tensor, RandomGenerator<Engine>& generator, F&& f) {
  const std::uint64_t base = generator.reserve(detail::checked_element_count(tensor.shape));
  std::uint64_t i = 0;
  walk(tensor, [&](const std::vector<std::size_t>& index) {
    Engine engine(base + i++);
    f(index, engine);
  });
}

namespace detail {

// The parallel seeded walk, handing g(index, flat, engine) the row-major
// position as well.
template <class E, class Engine, class G>
std::future<void> seeded_parallel_walk_impl(const Tensor<E>& tensor,
                                            RandomGenerator<Engine>& generator, G g,
                                            Executor& executor) {
  const std::uint64_t base = generator.reserve(checked_element_count(tensor.shape));
  return parallel_walk_impl(
      tensor,
      [base, g = std::move(g)](const std::vector<std::size_t>& index, std::size_t flat) {
        Engine engine(base + flat);
        g(index, flat, engine);
      },
      executor);
}

}  // namespace detail

// Calls f(index, engine) for every element on the executor's CPU pool and
// returns the walk's future (first failure included). The generator is
// advanced before anything runs; the workers never touch it. What f refers
// to must outlive the future; f must not touch Python objects.
template <class E, class Engine, class F>
std::future<void> parallel_walk_async(const Tensor<E>& tensor, RandomGenerator<Engine>& generator,
                                      F f, Executor& executor = Executor::instance()) {
  return detail::seeded_parallel_walk_impl(
      tensor, generator,
      [f = std::move(f)](const std::vector<std::size_t>& index, std::size_t, Engine& engine) {
        f(index, engine);
      },
      executor);
}

}  // namespace qm
