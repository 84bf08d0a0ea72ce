/*
 * Plans how a pair matrix is cut into blocks and derives the limits for that plan from the
 * devices. The two queries at the end take the minimum over the devices, since one plan serves
 * them all; a caller passes their results in through Config. The planner turns them into one
 * square side, tiles the matrix row by row with clipped edge blocks, then sorts by size and
 * numbers the blocks. Blocks are appended and the maxima only grow, so a fresh scheduler is needed
 * for an independent plan.
 */
#include "cuda/cuda_block_scheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "cuda/cuda_runtime_seam.h"

namespace qm {

namespace {

void check_query(cudart::Error error, const char* what) {
  if (error != cudart::kSuccess)
    throw std::runtime_error(std::string(what) + " failed: " + cudart::get_error_string(error));
}

}  // namespace

void CudaBlockScheduler::compute_blocks(const Config& config) {
  if (config.rows == 0 || config.cols == 0) return;
  const std::size_t d = config.divisor == 0 ? 1 : config.divisor;
  const std::size_t q = config.max_output_elements / d;
  // The side is the root of the budget per divisor: 1000 elements with divisor 10 give q = 100 and
  // side 10. A larger min_block_side wins over it, and the longer matrix dimension caps both.
  std::size_t s = static_cast<std::size_t>(std::sqrt(static_cast<double>(q)));
  if (s == 0) s = 1;
  std::size_t side = std::max(s, config.min_block_side);
  side = std::min(side, std::max(config.rows, config.cols));

  const std::size_t row_ranges = (config.rows + side - 1) / side;
  const std::size_t col_ranges = (config.cols + side - 1) / side;
  // Only a capacity estimate; push_back grows the vector if it falls short. A square pairwise plan
  // with 3 ranges reserves 9 and keeps 6.
  blocks.reserve(blocks.size() + (config.mode == Mode::Pairwise
                                      ? std::min(row_ranges, col_ranges) * (row_ranges + 1) / 2 +
                                            row_ranges
                                      : row_ranges * col_ranges));
  for (std::size_t r0 = 0; r0 < config.rows; r0 += side) {
    const std::size_t rc = std::min(side, config.rows - r0);
    for (std::size_t c0 = 0; c0 < config.cols; c0 += side) {
      const std::size_t cc = std::min(side, config.cols - c0);
      // A pairwise block wholly above the diagonal holds no wanted pair.
      if (config.mode == Mode::Pairwise && r0 + rc - 1 < c0) continue;
      // With side 4, rows 0 to 3 keep columns 0 to 3 but lose columns 4 to 7, because 3 < 4. The
      // index is filled in after sorting.
      blocks.push_back(BlockInfo{r0, rc, c0, cc, 0});
      max_block_rows = std::max(max_block_rows, rc);
      max_block_cols = std::max(max_block_cols, cc);
    }
  }
  sort_by_descending_work();
  // Numbered only now, so that index equals the position in the sorted list.
  for (std::size_t k = 0; k < blocks.size(); ++k) blocks[k].index = k;
}

void CudaBlockScheduler::sort_by_descending_work() {
  // Stable: blocks of equal work keep their row-major order. Nearly all
  // blocks of a large plan are full squares, already in front.
  auto more_work = [](const BlockInfo& a, const BlockInfo& b) {
    return a.row_count * a.col_count > b.row_count * b.col_count;
  };
  // The linear check spares plans already in order the cost of a sort.
  if (!std::is_sorted(blocks.begin(), blocks.end(), more_work))
    std::stable_sort(blocks.begin(), blocks.end(), more_work);
}

namespace internal {

std::size_t get_max_output_elements(std::size_t ngpus, std::size_t element_size) {
  std::size_t result = std::numeric_limits<std::size_t>::max();
  for (std::size_t i = 0; i < ngpus; ++i) {
    check_query(cudart::set_device(static_cast<int>(i)), "cudaSetDevice");
    std::size_t free_bytes = 0, total_bytes = 0;
    check_query(cudart::mem_get_info(&free_bytes, &total_bytes), "cudaMemGetInfo");
    const float f = static_cast<float>(free_bytes) * 0.8f;
    const auto m = static_cast<std::uint64_t>(f);
    // For 8-byte elements and 1048576 free bytes: m = 838860, half is 419430, which holds 52428
    // elements, rounded down to 52224.
    const std::size_t e = ((m / 2) / element_size) & ~std::size_t(1023);
    result = std::min(result, e);
  }
  return result;
}

std::size_t get_min_block_side(std::size_t ngpus) {
  std::int32_t m = std::numeric_limits<std::int32_t>::max();
  for (std::size_t i = 0; i < ngpus; ++i) {
    check_query(cudart::set_device(static_cast<int>(i)), "cudaSetDevice");
    int value = 0;
    check_query(cudart::device_get_attribute(&value, cudart::kAttrMultiProcessorCount,
                                             static_cast<int>(i)),
                "cudaDeviceGetAttribute");
    m = std::min(m, value);
  }
  // Widened to 64 bits because with no devices m is still the int32 maximum. For 80
  // multiprocessors the product is 81920 and the side 286.
  const std::int64_t product = std::int64_t(m) * 1024;
  return static_cast<std::size_t>(std::sqrt(static_cast<double>(product)));
}

}  // namespace internal

}  // namespace qm
