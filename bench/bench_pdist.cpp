// Wall time of the CPU pairwise L1 distance matrix: n random Pcfs of m
// breakpoints, on 1 worker and on all workers.
//   bench_pdist [n=2000] [m=100]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "matrix/distance_functions.h"
#include "module/executor.h"
#include "tensor/element_types.h"

using Pcf = qm::Pcf<double, double>;

// The clock covers starting the job as well as waiting for it, but not freeing the result, which
// lives until after the clock is read.
static double run(const qm::Tensor<Pcf>& pcfs) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = qm::pdist_l1(pcfs);
  while (!r.job->wait_for(10)) {
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const std::size_t m = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  std::mt19937_64 gen(42);
  std::uniform_real_distribution<double> u(0, 1);
  qm::Tensor<Pcf> pcfs({n}, Pcf());
  for (std::size_t i = 0; i < n; ++i) {
    Pcf::point_vector pts{{0.0, u(gen)}};
    double t = 0;
    // One first point, m - 2 here and one last make m: for m = 100 that is 1 + 98 + 1. Writing k +
    // 1 < m avoids wrapping at m = 0; any m below 2 still gives two points.
    for (std::size_t k = 1; k + 1 < m; ++k) pts.push_back({t += u(gen), u(gen)});
    pts.push_back({t + u(gen), 0.0});
    pcfs.data[i] = Pcf(pts);
  }
  const double pairs = double(n) * double(n - 1) / 2;
  const std::size_t all = qm::hardware_threads();
  // Both passes share the same Pcfs, so their times differ only through the worker limit, which is
  // set before each run.
  for (std::size_t workers : {std::size_t(1), all}) {
    qm::Executor::instance().limit_cpus(workers);
    const double s = run(pcfs);
    std::printf("n=%zu m=%zu workers=%zu: %.3f s, %.3g pairs/s\n", n, m, workers, s, pairs / s);
  }
}
