/*
 * Bounds check shared by the reductions; with ndim 0 every dim throws, as no unsigned value is
 * below 0.
 */
#include "tensor/parallel_dim_reduce.h"

#include <stdexcept>
#include <string>

namespace qm {

void check_reduction_dim(std::uint64_t dim, std::uint64_t ndim) {
  if (dim < ndim) return;
  throw std::out_of_range("Reduction dimension " + std::to_string(dim) +
                          " is out of range for tensor of dimension " + std::to_string(ndim));
}

}  // namespace qm
