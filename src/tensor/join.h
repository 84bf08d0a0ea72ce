#pragma once
// Joining tensors into a new one: along an existing axis (concatenate) or a
// new one (stack). The result never shares storage with an input.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tensor/tensor.h"

namespace qm {

template <class E>
Tensor<E> concatenate(const std::vector<Tensor<E>>& tensors, std::size_t axis);

// A negative axis counts from the end of the result's axes.
template <class E>
Tensor<E> stack(const std::vector<Tensor<E>>& tensors, std::int64_t axis);

}  // namespace qm
