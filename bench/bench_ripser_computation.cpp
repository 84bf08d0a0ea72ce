// Time of one persistence computation (Vietoris-Rips, mod 2) of uniform
// random points in R^3, straight through the C++ computation: no Python, no
// job. Usage:
//   bench_ripser_computation [points] [max_dim] [repeats] [collapse] [workers] [seed]
// collapse is auto (default), on or off; with workers above 1 the
// computation runs on a pool of that many workers and splits its work.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "module/executor.h"
#include "ph/item_persistence.h"
#include "ph/ripser_computation.h"

int main(int argc, char** argv) {
  using qm::ph::RipserComputation;
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  const std::uint64_t max_dim = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::string how = argc > 4 ? argv[4] : "auto";
  const std::size_t workers = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 1;
  const unsigned long seed = argc > 6 ? std::strtoul(argv[6], nullptr, 10) : 2026;
  const auto collapse = how == "on"    ? RipserComputation::Collapse::on
                        : how == "off" ? RipserComputation::Collapse::off
                                       : RipserComputation::Collapse::automatic;
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(3 * n);
  for (double& v : x) v = u(gen);

  const qm::ph::PackedDistances table = qm::ph::euclidean_distances(x.data(), n, 3);
  const double threshold = qm::ph::minimax_radius(table);
  qm::CpuPool pool(workers);
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    RipserComputation c(table, max_dim, threshold);
    if (workers > 1)
      c.split_work([&pool](std::size_t begin, std::size_t end,
                           const std::function<void(std::size_t, std::size_t)>& body) {
        pool.parallel_for_ranges(begin, end, body);
      });
    pool.submit([&] { c.run_filtration(RipserComputation::Layout::automatic, collapse); }).get();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu points, max_dim %llu, collapse %s, %zu workers: %.4f s (pairs:", n,
                static_cast<unsigned long long>(max_dim), how.c_str(), workers, secs);
    for (std::uint64_t d = 0; d <= max_dim; ++d) std::printf(" %zu", c.barcode(d).size());
    std::printf(")\n");
  }
}
