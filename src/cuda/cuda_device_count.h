#pragma once
// Device discovery for the CUDA builds.

#include <cstddef>

namespace qm {

// Devices as the executor counts them: any CUDA error counts as none.
std::size_t cuda_device_count();

// get_ngpus: the runtime's count, or its error text as RuntimeError.
int cuda_get_ngpus();

}  // namespace qm
