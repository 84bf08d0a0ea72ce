#pragma once
// A CPU stand-in for the CUDA runtime seam, for tests only: simulated devices
// with free memory and multiprocessor counts, an allocation registry, async
// device-to-host copies that land at stream synchronisation (the destination
// poisoned until then), kernels that run at the next synchronisation of their
// device, launch-configuration checks, failure injection, a launch gate, an
// event log and leak counters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qm::cudasim {

struct DeviceSpec {
  std::size_t free_bytes = std::size_t(1) << 30;
  int sm_count = 80;
};

// Replaces every device and forgets all state (allocations included).
// count_error != 0 makes the device count query fail with that code.
void configure(const std::vector<DeviceSpec>& devices, int count_error = 0);

// The nth call (counted from now, 1-based) of `call` (a runtime function
// name, e.g. "cudaMalloc"; "launch" for the kernel launch) fails with `code`.
void fail(const std::string& call, std::size_t nth, int code);
void clear_failures();

// The kernel computes every cell, skipped ones included.
void set_kernel_ignores_skip(bool on);

// After k more launches, every launch blocks until release().
void gate_after_launches(std::size_t k);
void release();
std::size_t launches();

struct Event {
  int thread;  // calling threads numbered from 0 in order of appearance
  int device;
  std::string op;  // "launch", "copy" (queued) or "sync" (copy landed)
  std::int64_t row_start;
  std::int64_t col_start;
};
std::vector<Event> events();

struct Leaks {
  std::size_t device_allocations = 0;
  std::size_t host_allocations = 0;
  std::size_t streams = 0;
};
Leaks leaks();

}  // namespace qm::cudasim
