#pragma once
// Homogeneous Poisson point processes in an axis-parallel box: every element
// of a point-cloud tensor becomes a (count, dim) tensor of points, count
// Poisson-distributed with mean rate * volume, each point uniform in
// [lo, hi]. The elements are drawn on the CPU pool into private slots; the
// calling thread then moves them into `out` in row-major order, so an `out`
// that reaches one element twice (zero strides) is written
// deterministically, the last position winning.

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "module/executor.h"
#include "random/random_generator.h"
#include "tensor/tensor.h"

namespace qm::pp {

// One sampling, split so that a caller can release a lock while it waits:
// the constructor checks the arguments, reserves one stream seed per element
// of `out` and launches the work; wait() blocks; store() writes `out`.
template <class T>
class PoissonRun {
public:
  // Throws std::invalid_argument, in this order: "lo and hi must have length
  // equal to dim", "rate must be finite and non-negative", per dimension
  // "lo and hi must be finite in every dimension" then "lo must be <= hi in
  // every dimension", "rate * volume is not finite (the sampling region is
  // too large)", "rate * volume is too large to sample" (a mean of 2^63 or
  // more). The generator and `out` are unchanged on any of them, and on an
  // interrupt while the slots for the results are set up. Keeps a handle of
  // its own on `out`.
  PoissonRun(const Tensor<Tensor<T>>& out, std::uint64_t dim, T rate, std::vector<T> lo,
             std::vector<T> hi, RandomGenerator<Xoroshiro128pp>& generator, Executor& executor);

  // Blocks until every element is drawn; rethrows the first failure (for
  // example std::bad_alloc for a point cloud too large), after which `out`
  // is left as it was.
  void wait();
  // Moves the drawn point clouds into `out` in row-major order, never
  // stopped half-way. Call once, after wait() returned normally. `pause`,
  // when given, is called every kStorePause elements (a caller may let other
  // threads run there).
  void store(void (*pause)() = nullptr);

  static constexpr std::size_t kStorePause = std::size_t(1) << 16;

  struct State;

private:
  Tensor<Tensor<T>> out_;
  std::shared_ptr<State> state_;
  std::future<void> done_;
};

// Checks, samples and stores, blocking the calling thread.
template <class T>
void sample_poisson(Tensor<Tensor<T>>& out, std::uint64_t dim, T rate, std::vector<T> lo,
                    std::vector<T> hi, RandomGenerator<Xoroshiro128pp>& generator,
                    Executor& executor);

extern template class PoissonRun<float>;
extern template class PoissonRun<double>;

}  // namespace qm::pp
