#pragma once
// The block plan of one CUDA run: the pair matrix cut into rectangular
// blocks sized from the devices' free memory and multiprocessor counts,
// largest first. A pairwise plan keeps only the blocks that reach the lower
// triangle (diagonal included).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

struct BlockInfo {
  std::uint64_t row_start = 0;
  std::uint64_t row_count = 0;
  std::uint64_t col_start = 0;
  std::uint64_t col_count = 0;
  std::uint64_t index = 0;
};

struct CudaBlockScheduler {
  enum class Mode : std::int32_t { Pairwise = 0, Cross = 1 };

  struct Config {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t max_output_elements = 0;
    std::size_t divisor = 0;  // 0 counts as 1
    Mode mode = Mode::Pairwise;
    std::size_t min_block_side = 0;
  };

  std::vector<BlockInfo> blocks;
  std::size_t max_block_rows = 0;
  std::size_t max_block_cols = 0;
  Mode mode = Mode::Pairwise;

  void compute_blocks(const Config& config);
  void sort_by_descending_work();
};

namespace internal {

// Half of 80% (in single precision) of the smallest free device memory, in
// elements of element_size bytes, rounded down to a multiple of 1024.
std::size_t get_max_output_elements(std::size_t ngpus, std::size_t element_size);

// floor(sqrt(1024 * smallest multiprocessor count)).
std::size_t get_min_block_side(std::size_t ngpus);

}  // namespace internal

}  // namespace qm
