// Time of one persistence computation (Vietoris-Rips, mod 2) straight
// through the C++ computation: no Python, no job. Usage:
//   bench_ripser_computation [points] [max_dim] [repeats] [collapse] [workers] [seed] [family]
// collapse is auto (default), on or off; with workers above 1 the
// computation runs on a pool of that many workers and splits its work.
// Prints the wall time and the processor time of the whole process.
// family: cube (uniform in [0, 1]^3, the default), sphere3 and sphere5
// (uniform on the unit sphere of R^3, R^5), polygon (the regular polygon),
// circle (uniform on the unit circle plus noise 0.05), torus (radii 2 and
// 1 in R^3 plus noise 0.05), or the path of a file of points: raw doubles,
// row after row (bench_persistence.py writes them), with as many
// coordinates as fit `points` rows.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "module/executor.h"
#include "ph/item_persistence.h"
#include "ph/ripser_computation.h"

namespace {

// n points of the family, and their dimension.
std::vector<double> family_points(const std::string& family, std::size_t n, unsigned long seed,
                                  std::size_t& dim) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  constexpr double kTwoPi = 2 * std::numbers::pi;
  std::vector<double> x;
  if (family == "sphere3" || family == "sphere5") {
    dim = family == "sphere3" ? 3 : 5;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<double> p(dim);
      double norm = 0;
      for (double& v : p) norm += (v = g(gen)) * v;
      for (double& v : p) x.push_back(v / std::sqrt(norm));
    }
  } else if (family == "polygon" || family == "circle") {
    dim = 2;
    for (std::size_t i = 0; i < n; ++i) {
      const bool noisy = family == "circle";
      const double t = kTwoPi * (noisy ? u(gen) : static_cast<double>(i) / static_cast<double>(n));
      x.push_back(std::cos(t) + (noisy ? 0.05 * g(gen) : 0.0));
      x.push_back(std::sin(t) + (noisy ? 0.05 * g(gen) : 0.0));
    }
  } else if (family == "torus") {
    dim = 3;
    for (std::size_t i = 0; i < n; ++i) {
      const double a = kTwoPi * u(gen), b = kTwoPi * u(gen);
      x.push_back((2 + std::cos(b)) * std::cos(a) + 0.05 * g(gen));
      x.push_back((2 + std::cos(b)) * std::sin(a) + 0.05 * g(gen));
      x.push_back(std::sin(b) + 0.05 * g(gen));
    }
  } else if (family == "cube") {
    dim = 3;
    for (std::size_t i = 0; i < 3 * n; ++i) x.push_back(u(gen));
  } else if (std::FILE* f = std::fopen(family.c_str(), "rb")) {
    for (double v; std::fread(&v, sizeof v, 1, f) == 1;) x.push_back(v);
    std::fclose(f);
    dim = n ? x.size() / n : 0;
    x.resize(dim * n);
  } else {
    std::fprintf(stderr, "no family or file %s\n", family.c_str());
    std::exit(2);
  }
  return x;
}

}  // namespace

int main(int argc, char** argv) {
  using qm::ph::RipserComputation;
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  const std::uint64_t max_dim = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::string how = argc > 4 ? argv[4] : "auto";
  const std::size_t workers = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 1;
  const unsigned long seed = argc > 6 ? std::strtoul(argv[6], nullptr, 10) : 2026;
  const std::string family = argc > 7 ? argv[7] : "cube";
  const auto collapse = how == "on"    ? RipserComputation::Collapse::on
                        : how == "off" ? RipserComputation::Collapse::off
                                       : RipserComputation::Collapse::automatic;
  std::size_t dim = 3;
  const std::vector<double> x = family_points(family, n, seed, dim);

  const qm::ph::PackedDistances table = qm::ph::euclidean_distances(x.data(), n, dim);
  const double threshold = qm::ph::minimax_radius(table);
  qm::CpuPool pool(workers);
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    RipserComputation c(table, max_dim, threshold);
    if (workers > 1)
      c.split_work([&pool](std::size_t begin, std::size_t end,
                           const std::function<void(std::size_t, std::size_t)>& body) {
        pool.parallel_for_ranges(begin, end, body);
      });
    pool.submit([&] { c.run_filtration(RipserComputation::Layout::automatic, collapse); }).get();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    std::printf("%s, %zu points, max_dim %llu, collapse %s, %zu workers: %.4f s, cpu %.4f s "
                "(pairs:",
                family.c_str(), n, static_cast<unsigned long long>(max_dim), how.c_str(),
                workers, secs, cpu);
    for (std::uint64_t d = 0; d <= max_dim; ++d) std::printf(" %zu", c.barcode(d).size());
    std::printf(")\n");
  }
}
