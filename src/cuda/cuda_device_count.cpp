/*
 * Asks the runtime how many devices there are, in two forms: one turns a failed query into zero,
 * the other throws.
 */
#include "cuda/cuda_device_count.h"

#include <stdexcept>
#include <string>

#include "cuda/cuda_runtime_seam.h"

namespace qm {

std::size_t cuda_device_count() {
  int count = 0;  // the runtime leaves it untouched on failure
  if (cudart::get_device_count(&count) != cudart::kSuccess) {
    (void)cudart::get_last_error();  // clear the error state
    return 0;
  }
  if (count < 0)
    throw std::runtime_error("Negative number (" + std::to_string(count) + ") of GPUs reported!");
  return static_cast<std::size_t>(count);
}

int cuda_get_ngpus() {
  int count = 0;
  // The code is kept because its text is looked up after the last error has been cleared.
  const cudart::Error err = cudart::get_device_count(&count);
  if (err != cudart::kSuccess) {
    (void)cudart::get_last_error();
    throw std::runtime_error(cudart::get_error_string(err));
  }
  return count;
}

}  // namespace qm
