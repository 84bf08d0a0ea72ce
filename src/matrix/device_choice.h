#pragma once
// Where a distance or kernel computation runs. The CUDA road is taken only
// when the caller has one, the build has a CUDA pool, force_cpu is off and
// the problem reaches cuda_threshold; everything else runs on the CPU.

#include <cstdint>

namespace qm {

enum class Device { cpu, cuda };

// Pairwise and kernel matrices of n Pcfs.
Device choose_pairwise_device(std::uint64_t n, bool has_cuda_road);
// Cross distances of nx by ny Pcfs: CUDA from threshold² pairs on (exact).
Device choose_cross_device(std::uint64_t nx, std::uint64_t ny, bool has_cuda_road);

// With device_verbose set, writes the line and flushes standard output.
void announce_device(const char* line);

}  // namespace qm
