#include "matrix/device_choice.h"

#include "matrix/cuda_launchers.h"

#include <atomic>
#include <iostream>

#include "module/executor.h"
#include "module/runtime_settings.h"

namespace qm {

namespace {

std::atomic<bool> g_cuda_road{false};

// A build with CUDA support on a machine without a device has no CUDA pool:
// the computation then stays on the CPU.
bool cuda_usable() {
  return cuda_road_installed() && !RuntimeSettings::force_cpu && Executor::instance().cuda() != nullptr;
}

}  // namespace

bool cuda_road_installed() { return g_cuda_road.load(); }
void set_cuda_road_installed() { g_cuda_road.store(true); }

Device choose_pairwise_device(std::uint64_t n) {
  if (!cuda_usable()) return Device::cpu;
  return n >= RuntimeSettings::cuda_threshold ? Device::cuda : Device::cpu;
}

Device choose_cross_device(std::uint64_t nx, std::uint64_t ny) {
  if (!cuda_usable()) return Device::cpu;
  using wide = unsigned __int128;
  const wide t = RuntimeSettings::cuda_threshold;
  return wide(nx) * ny >= t * t ? Device::cuda : Device::cpu;
}

void announce_device(const char* line) {
  if (!RuntimeSettings::device_verbose) return;
  std::cout << line << std::endl;
}

}  // namespace qm
