/*
 * Works out element counts and row-major strides for the Tensor constructor, and raises the errors
 * of the inline element accessors. The count is checked against overflow, while the strides may
 * wrap. The last lines instantiate the constructors, to_vector and copy for each listed element
 * type, so other units can link to them.
 */
#include "tensor/tensor.h"

#include <new>
#include <stdexcept>
#include <string>

#include "tensor/element_types.h"
#include "tensor/tensor_impl.h"

namespace qm::detail {

std::size_t checked_element_count(const std::vector<std::size_t>& shape) {
  // Zeros are looked for first: {2^40, 2^40, 0} holds no element, yet its product would overflow
  // before reaching the zero.
  for (std::size_t extent : shape)
    if (extent == 0) return 0;
  std::size_t count = 1;
  for (std::size_t extent : shape)
    if (__builtin_mul_overflow(count, extent, &count)) throw std::bad_alloc();
  return count;
}

std::vector<std::int64_t> row_major_strides(const std::vector<std::size_t>& shape) {
  std::vector<std::int64_t> strides(shape.size());
  std::uint64_t step = 1;
  // Runs from the last axis backwards: {2, 3, 4} gives strides 12, 4, 1.
  for (std::size_t k = shape.size(); k-- > 0;) {
    strides[k] = static_cast<std::int64_t>(step);
    step *= shape[k];
  }
  return strides;
}

void throw_flat_index_rank() { throw std::runtime_error("Index into flat tensor should be 1d."); }

void throw_unhandled_view_kind() { throw std::runtime_error("Unhandled view type!"); }

void throw_index_rank(std::size_t entries, std::size_t rank) {
  throw std::out_of_range("index with " + std::to_string(entries) +
                          " entries into a tensor with " + std::to_string(rank) +
                          " dimensions");
}

void throw_index_entry(std::size_t axis, std::size_t index, std::size_t extent) {
  throw std::out_of_range("index " + std::to_string(index) + " is out of bounds for axis " +
                          std::to_string(axis) + " with size " + std::to_string(extent));
}

void throw_flat_position(std::size_t position) {
  throw std::out_of_range("position " + std::to_string(position) +
                          " is out of bounds for the tensor's elements");
}

}  // namespace qm::detail

#define QM_INSTANTIATE(Key, ...) QM_INSTANTIATE_TENSOR_MEMBERS(__VA_ARGS__)
QM_ELEMENT_TYPES(QM_INSTANTIATE)
#undef QM_INSTANTIATE
