#pragma once
// The fixed index errors of the tensor and shape classes. They are
// std::out_of_range, which Python sees as IndexError with the same text.

#include <cstddef>
#include <vector>

#include "tensor/tensor.h"

namespace qm {

// Throws "Index out of range".
[[noreturn]] void throw_index_out_of_range();

// Throws "Attempted to get index >= len".
[[noreturn]] void throw_shape_index_error();

// Passes when the shape is one-dimensional and i is below its extent;
// throws "Index out of range" otherwise (also for 0-d and higher ranks).
void check_flat_index(const std::vector<std::size_t>& shape, std::size_t i);

template <class E>
void check_flat_index(const Tensor<E>& tensor, std::size_t i) {
  check_flat_index(tensor.shape, i);
}

// Passes when the index has one entry per axis, each below its extent;
// throws "Index out of range" otherwise.
void check_element_index(const std::vector<std::size_t>& shape,
                         const std::vector<std::size_t>& index);

template <class E>
void check_element_index(const Tensor<E>& tensor, const std::vector<std::size_t>& index) {
  check_element_index(tensor.shape, index);
}

}  // namespace qm
