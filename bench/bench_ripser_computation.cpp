// Time of one persistence computation (Vietoris-Rips, mod 2) of uniform
// random points in R^3, straight through the C++ computation: no Python, no
// job. Usage: bench_ripser_computation [points] [max_dim] [repeats]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "ph/item_persistence.h"
#include "ph/ripser_computation.h"

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  const std::uint64_t max_dim = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  std::mt19937_64 gen(2026);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(3 * n);
  for (double& v : x) v = u(gen);

  qm::ph::PackedDistances table;
  table.rows = qm::ph::PackedDistances::row_starts(n);
  for (std::size_t i = 1; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) {
        const double d = x[3 * i + k] - x[3 * j + k];
        s += d * d;
      }
      table.distances.push_back(std::sqrt(s));
    }
  const double threshold = qm::ph::minimax_radius(table);
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    qm::ph::RipserComputation c(table, max_dim, threshold);
    c.run_filtration();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu points, max_dim %llu: %.3f s (pairs:", n,
                static_cast<unsigned long long>(max_dim), secs);
    for (std::uint64_t d = 0; d <= max_dim; ++d) std::printf(" %zu", c.barcode(d).size());
    std::printf(")\n");
  }
}
