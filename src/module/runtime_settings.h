#pragma once
// Process-wide switches read by the computing code when a computation is
// called or a job starts. Written only from Python threads holding the GIL.

#include <cstdint>

namespace qm {

struct RuntimeSettings {
  struct BlockDim {
    std::uint32_t x;
    std::uint32_t y;
  };

  static inline bool force_cpu = false;
  static inline std::uint64_t cuda_threshold = 500;
  static inline bool device_verbose = false;
  static inline BlockDim block_dim{1, 32};
  static inline std::uint64_t min_block_side = 0;  // 0: chosen by the CUDA jobs
  static inline std::uint64_t parallel_eval_threshold = 500;
};

}  // namespace qm
