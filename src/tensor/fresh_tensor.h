#pragma once
// New row-major storage for a result whose every element the caller writes
// next. Elements that are plain bytes are left unset (nothing could read the
// fill before it is overwritten); any other element type gets the family's
// default element, as Tensor(shape, fill) gives it.

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "tensor/element_family.h"
#include "tensor/number_storage.h"
#include "tensor/tensor.h"

namespace qm::detail {

template <class E>
Tensor<E> fresh_tensor(const std::vector<std::size_t>& shape) {
  if constexpr (std::is_trivially_copyable_v<E> && std::is_trivially_default_constructible_v<E>) {
    const std::size_t count = checked_element_count(shape);
    if (count > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(E))
      throw std::bad_array_new_length();
    Tensor<E> t(std::vector<std::size_t>{0}, E{});
    t.data = uninitialized_storage<E>(count);
    t.shape = shape;
    t.strides = row_major_strides(shape);
    return t;
  } else {
    return Tensor<E>(shape, ElementFamily<E>::default_element());
  }
}

}  // namespace qm::detail
