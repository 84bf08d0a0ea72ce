/*
 * Registers the device counter and the launchers that lead to the CUDA jobs, and defines the block
 * shape check and the progress count of a block.
 */
#include <sstream>
#include <stdexcept>

#include "cuda/cuda_device_count.h"
#include "cuda/cuda_factories.h"
#include "cuda/cuda_integration_task.h"
#include "matrix/cuda_launchers.h"
#include "module/executor.h"

namespace qm {

template <class T>
void install_cuda_launchers();
extern template void install_cuda_launchers<float>();
extern template void install_cuda_launchers<double>();

void install_cuda_road() {
  set_device_counter(&cuda_device_count);
  install_cuda_launchers<float>();
  install_cuda_launchers<double>();
  // Comes last, so the road is marked installed only once the counter and both launcher tables are
  // filled.
  set_cuda_road_installed();
}

void check_block_dim(const RuntimeSettings::BlockDim& dim) {
  if (dim.x == 0 || dim.y == 0) {
    std::ostringstream text;
    text << "block_dim components must be positive (got x = " << dim.x << ", y = " << dim.y
         << ")";
    throw std::invalid_argument(text.str());
  }
}

// Pairwise blocks count only cells with column < row. Rows 2-3 by columns 1-2 give 1 + 2 = 3; a
// block wholly below the diagonal takes the shortcut.
std::size_t block_progress_cells(const BlockInfo& block, CudaBlockScheduler::Mode mode) {
  const std::uint64_t r0 = block.row_start, rows = block.row_count;
  const std::uint64_t c0 = block.col_start, cols = block.col_count;
  if (mode == CudaBlockScheduler::Mode::Cross || r0 >= c0 + cols) return rows * cols;
  std::uint64_t count = 0;
  for (std::uint64_t i = r0; i < r0 + rows; ++i) {
    const std::uint64_t hi = std::min(i, c0 + cols);
    if (hi > c0) count += hi - c0;
  }
  return count;
}

}  // namespace qm
