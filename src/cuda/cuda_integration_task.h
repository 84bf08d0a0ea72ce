#pragma once
// The CUDA jobs: pair integrals of one list of Pcfs into a packed matrix
// (pairwise) or of two lists into a dense tensor (cross), block by block on
// every device of the CUDA pool. The preparation (flattening, planning, the
// step) runs on the thread that starts the job; one driver task on the CPU
// pool then runs the block pipeline and waits for it.

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cuda/block_result_writer.h"
#include "cuda/cuda_block_executor.h"
#include "cuda/cuda_block_scheduler.h"
#include "cuda/cuda_offset_data_manager.h"
#include "cuda/pcf_block_op.h"
#include "module/executor.h"
#include "module/runtime_settings.h"
#include "module/stoppable_task.h"
#include "pcf/pcf.h"

namespace qm {

// Refuses a thread-block shape with a zero component before any work starts.
void check_block_dim(const RuntimeSettings::BlockDim& dim);

template <class T, class Op, class Writer, bool Cross>
class CudaIntegrationTask final : public StoppableTask<void> {
public:
  using Pcfs = std::vector<Pcf<T, T>>;
  using Manager = CudaOffsetDataManager<internal::SimplePoint<T, T>>;
  using BlockOp = PcfBlockOp<T, T, Op>;

  CudaIntegrationTask(Writer writer, Pcfs pcfs_a, Pcfs pcfs_b, Op op, T a, T b,
                      TriangleSkipMode skip_mode)
      : pcfs_a_(std::move(pcfs_a)),
        pcfs_b_(std::move(pcfs_b)),
        op_(op),
        a_(a),
        b_(b),
        writer_(std::move(writer)),
        cuda_executor_(Executor::instance().cuda()),
        skip_mode_(skip_mode) {}

  static constexpr const char* step_description() {
    return Cross ? "Computing cross-distances" : "Computing lower triangle";
  }

protected:
  std::future<void> run_async(Executor& executor) override {
    if (!cuda_executor_) throw std::runtime_error("no CUDA device is available");
    const RuntimeSettings::BlockDim dim = RuntimeSettings::block_dim;
    check_block_dim(dim);
    init_pcf_data(data_a_, pcfs_a_.cbegin(), pcfs_a_.cend());
    if constexpr (Cross) init_pcf_data(data_b_, pcfs_b_.cbegin(), pcfs_b_.cend());
    const std::size_t rows = pcfs_a_.size();
    const std::size_t cols = Cross ? pcfs_b_.size() : rows;
    const std::size_t ngpus = cuda_executor_->num_workers();
    const std::size_t max_elements = internal::get_max_output_elements(ngpus, sizeof(T));
    const std::size_t min_side = RuntimeSettings::min_block_side != 0
                                     ? RuntimeSettings::min_block_side
                                     : internal::get_min_block_side(ngpus);
    const auto mode = Cross ? CudaBlockScheduler::Mode::Cross : CudaBlockScheduler::Mode::Pairwise;
    auto plan = std::make_shared<CudaBlockScheduler>();
    plan->mode = mode;
    plan->compute_blocks({rows, cols, max_elements, 32 * ngpus, mode, min_side});
    const std::uint64_t total = Cross ? std::uint64_t(rows) * cols
                                      : (rows == 0 ? 0 : std::uint64_t(rows) * (rows - 1) / 2);
    begin_step(total, step_description(), "integral");
    const cudart::Dim3 block_dim{dim.x, dim.y, 1};
    return executor.cpu()->submit([this, plan, block_dim] { drive(*plan, block_dim); });
  }

private:
  void drive(const CudaBlockScheduler& plan, cudart::Dim3 block_dim) {
    const BlockOp block_op{&data_a_, Cross ? &data_b_ : &data_a_, op_, a_, b_,
                           Cross ? TriangleSkipMode::None : skip_mode_};
    CudaBlockPipeline<T, BlockOp, Writer> pipeline(
        *cuda_executor_, block_op, plan, writer_, [this](std::size_t k) { add_completed(k); },
        [this] { return stop_requested(); });
    if (stop_requested()) return;
    pipeline.init_gpu_storage();
    pipeline.execute(block_dim);
  }

  Pcfs pcfs_a_;
  Pcfs pcfs_b_;  // empty for pairwise jobs
  Op op_;
  T a_;
  T b_;
  Writer writer_;
  std::shared_ptr<CudaPool> cuda_executor_;  // the pool found when the job was made
  TriangleSkipMode skip_mode_;
  Manager data_a_;
  Manager data_b_;
};

template <class T, class Op, class Matrix, TriangleSkipMode Mode>
using CudaPairwiseIntegrationTask =
    CudaIntegrationTask<T, Op, BlockResultWriter<Matrix, Mode>, false>;

template <class T, class Op>
using CudaCrossIntegrationTask =
    CudaIntegrationTask<T, Op, BlockResultWriter<DenseMatrixView<T>, TriangleSkipMode::None>,
                        true>;

}  // namespace qm
