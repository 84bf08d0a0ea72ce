#include "random/sample_poisson.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "module/blocking_wait.h"
#include "module/interrupt_poll.h"
#include "module/release_on_pool.h"
#include "random/poisson_count.h"
#include "random/uniform01.h"
#include "tensor/element_work.h"
#include "tensor/seeded_walk.h"

namespace qm::pp {

namespace {

// The mean rate * volume, computed in T, after the argument checks.
template <class T>
T checked_mean(std::uint64_t dim, T rate, const std::vector<T>& lo, const std::vector<T>& hi) {
  if (lo.size() != dim || hi.size() != dim)
    throw std::invalid_argument("lo and hi must have length equal to dim");
  if (!std::isfinite(rate) || rate < T(0))
    throw std::invalid_argument("rate must be finite and non-negative");
  for (std::size_t d = 0; d < dim; ++d) {
    if (!std::isfinite(lo[d]) || !std::isfinite(hi[d]))
      throw std::invalid_argument("lo and hi must be finite in every dimension");
    if (lo[d] > hi[d]) throw std::invalid_argument("lo must be <= hi in every dimension");
  }
  T volume = T(1);
  for (std::size_t d = 0; d < dim; ++d) volume = volume * (hi[d] - lo[d]);
  const T mean = rate * volume;
  if (!std::isfinite(mean))
    throw std::invalid_argument("rate * volume is not finite (the sampling region is too large)");
  // The rejection method never ends from 2^64 on, and no such count could
  // be stored anyway.
  if (static_cast<double>(mean) >= 0x1p63)
    throw std::invalid_argument("rate * volume is too large to sample");
  return mean;
}

}  // namespace

template <class T>
struct PoissonRun<T>::State {
  std::uint64_t dim;
  std::vector<T> lo;
  std::vector<T> width;  // hi - lo per dimension, rounded to T
  PoissonCount count;
  std::vector<std::optional<Tensor<T>>> slots;  // by row-major position

  // An interrupted run drops millions of drawn clouds: freed on the pool.
  ~State() { release_on_pool(std::move(slots)); }

  void draw(std::size_t flat, Xoroshiro128pp& engine) {
    const std::uint64_t n = count.draw(engine);
    // One allocation at the final shape; n * dim is checked.
    Tensor<T> cloud(std::vector<std::size_t>{n, dim}, T(0));
    T* p = cloud.data.get();
    const std::size_t total = n * dim;
    for (std::size_t k = 0; k < total; k += dim)
      for (std::size_t d = 0; d < dim; ++d) p[k + d] = std::fma(width[d], uniform01<T>(engine), lo[d]);
    slots[flat] = std::move(cloud);
    // The walk counts the cloud; its allocations and draws count as well.
    detail::count_element_work(kCloudWork + total);
  }

  // A cloud's tensor and shape cost about as much as this many numbers.
  static constexpr std::size_t kCloudWork = 64;
};

template <class T>
PoissonRun<T>::PoissonRun(const Tensor<Tensor<T>>& out, std::uint64_t dim, T rate,
                          std::vector<T> lo, std::vector<T> hi,
                          RandomGenerator<Xoroshiro128pp>& generator, Executor& executor)
    : out_(out) {
  const T mean = checked_mean(dim, rate, lo, hi);
  executor.cpu()->check_not_on_this_pool();
  std::vector<T> width(dim);
  for (std::size_t d = 0; d < dim; ++d) width[d] = hi[d] - lo[d];
  state_ = std::make_shared<State>(State{dim, std::move(lo), std::move(width),
                                         PoissonCount(static_cast<double>(mean)), {}});
  // Millions of slots take a while to set up: that polls for interrupts,
  // before the generator is advanced. Each slot is counted by the words of
  // fresh memory it takes.
  const std::size_t count = detail::checked_element_count(out_.shape);
  state_->slots.reserve(count);
  constexpr std::size_t kSlotWords = sizeof(state_->slots[0]) / sizeof(std::uint64_t);
  constexpr std::size_t kSlotsAtOnce = 4096;
  InterruptPoll poll;
  for (std::size_t made = 0; made < count;) {
    const std::size_t n = std::min(count - made, kSlotsAtOnce);
    state_->slots.resize(made + n);
    made += n;
    poll.count(n * kSlotWords);
  }
  done_ = detail::seeded_parallel_walk_impl(
      out_, generator,
      [state = state_](const std::vector<std::size_t>&, std::size_t flat, Xoroshiro128pp& engine) {
        state->draw(flat, engine);
      },
      executor);
}

template <class T>
void PoissonRun<T>::wait() {
  wait_and_rethrow(std::move(done_), current_blocking_wait());
}

template <class T>
void PoissonRun<T>::store(void (*pause)()) {
  const InterruptChecksHeld whole;  // out gets every result or none
  std::size_t flat = 0;
  walk(out_, [&](const std::vector<std::size_t>& index) {
    out_.element(index) = std::move(*state_->slots[flat]);
    state_->slots[flat++].reset();
    if (pause != nullptr && flat % kStorePause == 0) pause();
  });
}

template <class T>
void sample_poisson(Tensor<Tensor<T>>& out, std::uint64_t dim, T rate, std::vector<T> lo,
                    std::vector<T> hi, RandomGenerator<Xoroshiro128pp>& generator,
                    Executor& executor) {
  PoissonRun<T> run(out, dim, rate, std::move(lo), std::move(hi), generator, executor);
  run.wait();
  run.store();
}

template class PoissonRun<float>;
template class PoissonRun<double>;
template void sample_poisson<float>(Tensor<Tensor<float>>&, std::uint64_t, float, std::vector<float>,
                                    std::vector<float>, RandomGenerator<Xoroshiro128pp>&, Executor&);
template void sample_poisson<double>(Tensor<Tensor<double>>&, std::uint64_t, double,
                                     std::vector<double>, std::vector<double>,
                                     RandomGenerator<Xoroshiro128pp>&, Executor&);

}  // namespace qm::pp
