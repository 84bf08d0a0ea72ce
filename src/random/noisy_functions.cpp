#include "random/noisy_functions.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "module/interrupt_poll.h"
#include "module/interruptible_sort.h"
#include "random/normal_distribution.h"
#include "random/uniform01.h"
#include "tensor/seeded_walk.h"

namespace qm {

namespace {

template <class T>
struct NoiseConstants;
template <>
struct NoiseConstants<float> {
  static constexpr float stddev = 0.1f;
  static constexpr float two_pi = 6.2831855f;
};
template <>
struct NoiseConstants<double> {
  static constexpr double stddev = 0.1;
  static constexpr double two_pi = 6.283185307179586;
};

// One element's Pcf is built in scratch of its own and then replaces the
// element whole, so an interrupt (which may come while a long element is
// drawn or sorted) leaves every element either as it was or finished.
template <class T, class Wave>
void noisy_fill(Tensor<Pcf<T, T>>& out, std::uint64_t n_points,
                RandomGenerator<Xoroshiro128pp>* generator, Wave wave) {
  if (generator == nullptr) generator = &global_random_generator();
  if (n_points == 0) throw std::invalid_argument("n_points must be >= 1");
  using C = NoiseConstants<T>;
  std::vector<T> times;
  std::vector<T> noise;
  walk(out, *generator, [&](const std::vector<std::size_t>& index, Xoroshiro128pp& engine) {
    InterruptPoll poll;
    // Grown by the draws, not zeroed first: that would touch hundreds of
    // megabytes between two polls.
    times.clear();
    noise.clear();
    times.reserve(n_points);
    noise.reserve(n_points);
    poll.for_each_piece(n_points, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t k = lo; k < hi; ++k) times.push_back(uniform01<T>(engine));
    });
    NormalDistribution<T> normal(T(0), C::stddev);
    poll.for_each_piece(n_points, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t k = lo; k < hi; ++k) noise.push_back(normal.draw(engine));
    });
    interruptible_sort(times.begin(), times.end());
    times[0] = T(0);
    typename Pcf<T, T>::point_vector points;
    points.reserve(n_points);
    poll.for_each_piece(n_points, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t k = lo; k < hi; ++k)
        points.push_back({times[k], wave(times[k] * C::two_pi) + noise[k]});
    });
    points.back().value = T(0);
    out.element(index).points = std::move(points);
  });
}

}  // namespace

template <class T>
void noisy_sin(Tensor<Pcf<T, T>>& out, std::uint64_t n_points,
               RandomGenerator<Xoroshiro128pp>* generator) {
  noisy_fill(out, n_points, generator, [](T x) { return std::sin(x); });
}

template <class T>
void noisy_cos(Tensor<Pcf<T, T>>& out, std::uint64_t n_points,
               RandomGenerator<Xoroshiro128pp>* generator) {
  noisy_fill(out, n_points, generator, [](T x) { return std::cos(x); });
}

template void noisy_sin<float>(Tensor<Pcf<float, float>>&, std::uint64_t, RandomGenerator<Xoroshiro128pp>*);
template void noisy_sin<double>(Tensor<Pcf<double, double>>&, std::uint64_t, RandomGenerator<Xoroshiro128pp>*);
template void noisy_cos<float>(Tensor<Pcf<float, float>>&, std::uint64_t, RandomGenerator<Xoroshiro128pp>*);
template void noisy_cos<double>(Tensor<Pcf<double, double>>&, std::uint64_t, RandomGenerator<Xoroshiro128pp>*);

}  // namespace qm
