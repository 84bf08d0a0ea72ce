// Host work of the CUDA block integration, measurable without a GPU: the
// scatter of finished blocks into the result beside a memcpy of the same
// bytes, and the block plan of a large pairwise run. GPU throughput is not
// measured here.
//
//   cmake -S . -B build/bench -G Ninja -DQM_BUILD_BENCH=ON -DQM_BUILD_TESTS=ON
//   cmake --build build/bench --target bench_cuda_host && build/bench/bench_cuda_host

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cuda/block_result_writer.h"
#include "cuda/cuda_block_scheduler.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double best_seconds(F&& f, int reps = 5) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// Every block of a plan with the given side, scattered by `writer`, against
// memcpy of the same bytes from the same block buffer.
template <class Writer>
void scatter_case(const char* name, Writer& writer, std::size_t rows, std::size_t cols,
                  std::size_t side, bool pairwise) {
  qm::CudaBlockScheduler plan;
  const auto mode = pairwise ? qm::CudaBlockScheduler::Mode::Pairwise
                             : qm::CudaBlockScheduler::Mode::Cross;
  plan.compute_blocks({rows, cols, side * side, 1, mode, 0});
  // Full blocks only: those wholly below the diagonal for a pairwise run.
  std::vector<qm::BlockInfo> blocks;
  for (const auto& b : plan.blocks)
    if (!pairwise || b.row_start >= b.col_start + b.col_count) blocks.push_back(b);
  std::vector<double> block(side * side, 1.5);
  std::size_t bytes = 0;
  for (const auto& b : blocks) bytes += b.row_count * b.col_count * sizeof(double);
  // memcpy writes the same bytes into a destination as large as the result.
  std::vector<double> sink(bytes / sizeof(double));
  const double t_scatter = best_seconds([&] {
    for (const auto& b : blocks) writer.scatter(block.data(), b);
  });
  const double t_memcpy = best_seconds([&] {
    double* dst = sink.data();
    for (const auto& b : blocks) {
      std::memcpy(dst, block.data(), b.row_count * b.col_count * sizeof(double));
      dst += b.row_count * b.col_count;
    }
  });
  std::printf("%-40s %8.2f GB/s   memcpy %8.2f GB/s   ratio %5.1f%%\n", name,
              bytes / t_scatter / 1e9, bytes / t_memcpy / 1e9, 100.0 * t_memcpy / t_scatter);
}

}  // namespace

int main() {
  const std::size_t n = 8192, side = 1024;
  {
    qm::BlockResultWriter<qm::DistanceMatrix<double>, qm::TriangleSkipMode::UpperAndDiagonal> w{
        qm::DistanceMatrix<double>(n)};
    scatter_case("scatter into packed DistanceMatrix", w, n, n, side, true);
  }
  {
    qm::Tensor<double> t({n, n / 2}, 0.0);
    qm::BlockResultWriter<qm::DenseMatrixView<double>, qm::TriangleSkipMode::None> w{
        {t, n / 2}};
    scatter_case("scatter into dense cdist result", w, n, n / 2, side, false);
  }
  // A pairwise run of 10^6 Pcfs on one 16 GB device with 80 multiprocessors.
  const std::size_t budget = std::size_t(16e9 * 0.8 / 2 / 8) & ~std::size_t(1023);
  std::size_t blocks = 0;
  const double t_plan = best_seconds([&] {
    qm::CudaBlockScheduler plan;
    plan.compute_blocks({1000000, 1000000, budget, 32, qm::CudaBlockScheduler::Mode::Pairwise, 286});
    blocks = plan.blocks.size();
  });
  std::printf("%-40s %8.4f s  (%zu blocks; target < 0.1 s)\n", "plan for n = 10^6", t_plan, blocks);
  // The same with the smallest side the defaults allow (many more blocks).
  const double t_plan_small = best_seconds([&] {
    qm::CudaBlockScheduler plan;
    plan.compute_blocks({1000000, 1000000, 0, 32, qm::CudaBlockScheduler::Mode::Pairwise, 286});
    blocks = plan.blocks.size();
  });
  std::printf("%-40s %8.4f s  (%zu blocks)\n", "plan for n = 10^6, side 286", t_plan_small,
              blocks);
}
