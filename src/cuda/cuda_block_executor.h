#pragma once
// Runs the blocks of one CUDA run on every device of the CUDA pool and
// scatters each block into the result. Per device two result slots (device
// buffer + page-locked host buffer) sized for the largest block: while the
// kernel of block k runs, the same worker scatters block k-1 of its device.
// Blocks are claimed in list order (largest first) from one atomic cursor.

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "cuda/cuda_block_scheduler.h"
#include "cuda/cuda_device_array.h"
#include "cuda/cuda_error.h"
#include "cuda/pinned_host_buffer.h"
#include "module/executor.h"

namespace qm {

// Cells of a finished block that count as progress: every cell of a cross
// block, the cells with j < i of a pairwise one.
std::size_t block_progress_cells(const BlockInfo& block, CudaBlockScheduler::Mode mode);

template <class T, class Op, class Writer>
class CudaBlockPipeline {
public:
  struct GpuBlockStorage {
    CudaDeviceArray<T> d_result[2];
    PinnedHostBuffer<T> h_result[2];
    typename Op::GpuStorage op_storage;
    cudart::Stream stream = nullptr;
    std::size_t current_slot = 0;
    bool has_pending = false;
    BlockInfo pending_block{};
    std::size_t pending_slot = 0;

    GpuBlockStorage() = default;
    GpuBlockStorage(GpuBlockStorage&& other) noexcept
        : d_result{std::move(other.d_result[0]), std::move(other.d_result[1])},
          h_result{std::move(other.h_result[0]), std::move(other.h_result[1])},
          op_storage(std::move(other.op_storage)),
          stream(std::exchange(other.stream, nullptr)),
          current_slot(other.current_slot),
          has_pending(other.has_pending),
          pending_block(other.pending_block),
          pending_slot(other.pending_slot) {}
    GpuBlockStorage& operator=(GpuBlockStorage&&) = delete;
    ~GpuBlockStorage() {
      if (stream != nullptr && cudart::stream_destroy(stream) != cudart::kSuccess)
        std::cerr << "Warning: cudaStreamDestroy failed" << std::endl;
    }
  };

  // `stopped` is consulted once per block before it starts.
  CudaBlockPipeline(CudaPool& executor, const Op& op, const CudaBlockScheduler& scheduler,
                    Writer& writer, std::function<void(std::size_t)> on_progress,
                    std::function<bool()> stopped)
      : executor_(executor),
        op_(op),
        scheduler_(scheduler),
        writer_(writer),
        on_progress_(std::move(on_progress)),
        stopped_(std::move(stopped)),
        num_gpus_(executor.num_workers()) {}

  CudaBlockPipeline(const CudaBlockPipeline&) = delete;
  CudaBlockPipeline& operator=(const CudaBlockPipeline&) = delete;

  std::atomic<bool> stop_requested{false};

  void init_gpu_storage() {
    gpu_storage_.reserve(num_gpus_);
    const std::size_t capacity = scheduler_.max_block_rows * scheduler_.max_block_cols;
    for (std::size_t d = 0; d < num_gpus_; ++d) {
      gpu_storage_.emplace_back();
      GpuBlockStorage& s = gpu_storage_.back();
      cuda_check(cudart::set_device(static_cast<int>(d)), cuda_site::kInitSetDevice);
      for (std::size_t k = 0; k < 2; ++k) {
        CudaDeviceArray<T> fresh;
        fresh.allocate(capacity);
        s.d_result[k] = std::move(fresh);
        s.h_result[k] = PinnedHostBuffer<T>(capacity);
      }
      s.op_storage = typename Op::GpuStorage(*op_.rows, *op_.cols, static_cast<int>(d),
                                              scheduler_);
      cuda_check(cudart::stream_create(&s.stream), cuda_site::kStreamCreate);
      s.current_slot = 0;
      s.has_pending = false;
    }
  }

  // Every block on the pool, then the final flush of each device's last
  // block on this thread; the first failure of a block is rethrown after all
  // of the run's work has ended.
  void execute(cudart::Dim3 block_dim) {
    const std::size_t n = scheduler_.blocks.size();
    std::atomic<std::size_t> cursor{0};
    std::atomic<bool> failed{false};
    std::vector<std::future<void>> runs;
    const std::size_t shares = std::min(num_gpus_, n);
    runs.reserve(shares);
    auto share = [this, n, block_dim, &cursor, &failed] {
      for (;;) {
        const std::size_t i = cursor.fetch_add(1);
        if (i >= n || failed.load()) return;
        if (stop_requested.load() || stopped_()) return;
        try {
          exec_block(scheduler_.blocks[i], block_dim);
        } catch (...) {
          failed.store(true);
          throw;
        }
      }
    };
    std::exception_ptr first;
    try {
      for (std::size_t k = 0; k < shares; ++k) runs.push_back(executor_.submit(share));
    } catch (...) {
      first = std::current_exception();
      failed.store(true);
    }
    for (auto& run : runs) {
      try {
        run.get();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    for (GpuBlockStorage& s : gpu_storage_) flush_pending_scatter(s);
    if (first) std::rethrow_exception(first);
  }

  void exec_block(const BlockInfo& block, cudart::Dim3 block_dim) {
    const int d = worker_index();
    cuda_check(cudart::set_device(d), cuda_site::kBlockSetDevice);
    GpuBlockStorage& s = gpu_storage_[static_cast<std::size_t>(d)];
    const std::size_t k = s.current_slot;
    s.d_result[k].setZero();
    op_.exec_block(s.op_storage, block, s.d_result[k], block_dim);
    flush_pending_scatter(s);
    cuda_check(cudart::device_synchronize(), cuda_site::kDeviceSync);
    s.d_result[k].toHostAsync(s.stream, s.h_result[k].data, block.row_count * block.col_count,
                              0);
    s.has_pending = true;
    s.pending_block = block;
    s.pending_slot = k;
    s.current_slot = 1 - k;
  }

  void flush_pending_scatter(GpuBlockStorage& s) {
    if (!s.has_pending) return;
    cuda_check(cudart::stream_synchronize(s.stream), cuda_site::kStreamSync);
    writer_.scatter(s.h_result[s.pending_slot].data, s.pending_block);
    on_progress_(block_progress_cells(s.pending_block, scheduler_.mode));
    s.has_pending = false;
  }

private:
  CudaPool& executor_;
  const Op& op_;
  const CudaBlockScheduler& scheduler_;
  Writer& writer_;
  std::function<void(std::size_t)> on_progress_;
  std::function<bool()> stopped_;
  std::size_t num_gpus_;
  std::vector<GpuBlockStorage> gpu_storage_;
};

}  // namespace qm
