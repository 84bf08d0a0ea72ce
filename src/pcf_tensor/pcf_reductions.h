#pragma once
// Reductions of Pcf tensors over one dimension, on the CPU pool.
//
// mean: the pointwise average of the Pcfs along dim. Each slice is summed
// with qm::combine in a fixed grouping, acc = 0, then four at a time
// acc = acc + ((a + b) + (c + d)), then one at a time, and every value of
// the sum is divided by the slice length (an empty slice gives the single
// point (0, NaN)).
//
// max_time: the largest last-breakpoint time along dim (0 for a Pcf without
// points), with the grouping of qm::max_element; an empty dimension raises
// std::invalid_argument.
//
// Both raise std::out_of_range for a dim not below the rank, and give shape
// (1) for a one-dimensional input.

#include <cstdint>

#include "module/blocking_wait.h"
#include "module/executor.h"
#include "pcf/pcf.h"
#include "tensor/tensor.h"

namespace qm {

template <class T>
Tensor<Pcf<T, T>> mean(const Tensor<Pcf<T, T>>& input, std::uint64_t dim, Executor& executor,
                       BlockingWait wait = plain_wait);

template <class T>
Tensor<T> max_time(const Tensor<Pcf<T, T>>& input, std::uint64_t dim, Executor& executor,
                   BlockingWait wait = plain_wait);

#define QM_PCF_REDUCTIONS_EXTERN(T)                                                                 \
  extern template Tensor<Pcf<T, T>> mean(const Tensor<Pcf<T, T>>&, std::uint64_t, Executor&, BlockingWait); \
  extern template Tensor<T> max_time(const Tensor<Pcf<T, T>>&, std::uint64_t, Executor&, BlockingWait);
QM_PCF_REDUCTIONS_EXTERN(float)
QM_PCF_REDUCTIONS_EXTERN(double)
#undef QM_PCF_REDUCTIONS_EXTERN

}  // namespace qm
