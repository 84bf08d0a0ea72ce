#pragma once
// Small distance tables for the persistence tests: from a full matrix, of
// points on a line, the unit square, a random cloud, and a table spread
// into a square; and a parallel loop on threads of its own.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ph/item_persistence.h"
#include "ph/ripser_computation.h"

namespace qm_test {

inline qm::ph::PackedDistances packed(const std::vector<std::vector<double>>& d) {
  qm::ph::PackedDistances t;
  t.rows = qm::ph::PackedDistances::row_starts(d.size());
  for (std::size_t i = 1; i < d.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) t.distances.push_back(d[i][j]);
  return t;
}

inline qm::ph::PackedDistances on_line(const std::vector<double>& x) {
  std::vector<std::vector<double>> d(x.size(), std::vector<double>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < x.size(); ++j) d[i][j] = std::abs(x[i] - x[j]);
  return packed(d);
}

inline qm::ph::PackedDistances unit_square() {
  const double s = std::sqrt(2.0);
  return packed({{0, 1, s, 1}, {1, 0, 1, s}, {s, 1, 0, 1}, {1, s, 1, 0}});
}

// A cloud in R^3 whose distances have many ties (coordinates on a grid of
// `steps`, 0 for none) and whose first `copies` points repeat point 0.
inline qm::ph::PackedDistances cloud(std::size_t n, unsigned seed, int steps, std::size_t copies) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(3 * n);
  for (double& v : x) v = steps ? std::round(u(gen) * steps) / steps : u(gen);
  for (std::size_t i = 1; i <= copies; ++i) std::copy_n(x.begin(), 3, x.begin() + 3 * i);
  return qm::ph::euclidean_distances(x.data(), n, 3);
}

// The n x n symmetric matrix, rows contiguous, zero diagonal.
inline std::vector<double> square_of(const qm::ph::PackedDistances& t) {
  const std::size_t n = t.size();
  std::vector<double> sq(n * n, 0.0);
  for (std::size_t i = 1; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j)
      sq[i * n + j] = sq[j * n + i] = t.distances[t.rows[i] + j];
  return sq;
}

// A parallel loop over the calling thread and three of its own, one index
// at a time; the first failure is rethrown once all have ended.
inline void on_threads(std::size_t begin, std::size_t end,
                       const std::function<void(std::size_t, std::size_t)>& body) {
  std::atomic<std::size_t> next{begin};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  const auto run = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < end;) body(i, i + 1);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(run);
  run();
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qm_test
