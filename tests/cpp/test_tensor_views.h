#pragma once
// Hand-built views for the tensor tests.

#include "test_support.h"
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "tensor/tensor.h"

namespace qm_test {

// A view with the given fields over fresh storage holding 0, 1, 2, ..., so
// each element read through the view equals its storage position.
inline qm::Tensor<int> iota_view(std::size_t storage_size, std::vector<std::size_t> shape,
                                 std::vector<std::int64_t> strides, std::int64_t offset,
                                 qm::ViewKind kind = qm::ViewKind::Strided) {
  qm::Tensor<int> v({storage_size}, 0);
  for (std::size_t i = 0; i < storage_size; ++i) v.data[i] = static_cast<int>(i);
  v.shape = std::move(shape);
  v.strides = std::move(strides);
  v.offset = offset;
  v.view_kind = kind;
  v.contiguous = kind == qm::ViewKind::Flat;
  return v;
}

}  // namespace qm_test
