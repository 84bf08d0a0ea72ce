#pragma once
// Where a distance or kernel computation runs. CUDA is chosen only when the
// CUDA block integration is built in, the executor has a CUDA pool, force_cpu
// is off and the problem reaches cuda_threshold; otherwise the CPU.

#include <cstdint>

namespace qm {

enum class Device { cpu, cuda };

// Pairwise and kernel matrices of n Pcfs.
Device choose_pairwise_device(std::uint64_t n);
// Cross distances of nx by ny Pcfs: CUDA from threshold² pairs on (exact).
Device choose_cross_device(std::uint64_t nx, std::uint64_t ny);

// With device_verbose set, writes the line and flushes standard output.
void announce_device(const char* line);

}  // namespace qm
