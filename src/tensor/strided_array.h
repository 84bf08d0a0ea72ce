#pragma once
// Elements of one type laid out by byte strides of any sign: a numpy array's
// buffer or a tensor's storage, seen the same way. Positions are byte offsets
// from the element at index (0, ..., 0); elements are copied bytewise, so
// unaligned ones (odd numpy strides) are safe. A view refers to memory that
// its owner keeps alive; it touches no Python object, so pool workers may use
// it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "tensor/tensor.h"

namespace qm {

template <class T>
struct StridedArray {
  using value_type = std::remove_const_t<T>;
  using byte_pointer = std::conditional_t<std::is_const_v<T>, const char*, char*>;

  byte_pointer base = nullptr;  // the element at index (0, ..., 0)
  std::vector<std::size_t> shape;
  std::vector<std::int64_t> byte_strides;

  // Byte offset of index, whose entries address the axes from first_axis on
  // (missing trailing entries count as 0). Unsigned arithmetic, so negative
  // strides wrap to the right offset without overflow.
  std::int64_t position(const std::vector<std::size_t>& index, std::size_t first_axis = 0) const {
    std::uint64_t pos = 0;
    for (std::size_t k = 0; k < index.size(); ++k)
      pos += static_cast<std::uint64_t>(index[k]) * static_cast<std::uint64_t>(byte_strides[first_axis + k]);
    return static_cast<std::int64_t>(pos);
  }

  value_type load(std::int64_t pos) const {
    value_type v;
    std::memcpy(&v, base + pos, sizeof v);
    return v;
  }

  void store(std::int64_t pos, value_type v) const
    requires(!std::is_const_v<T>)
  {
    std::memcpy(base + pos, &v, sizeof v);
  }
};

// The elements of a tensor view (strided or flat) as a strided array.
template <class T, class E>
StridedArray<T> strided_array(const Tensor<E>& t) {
  static_assert(std::is_same_v<std::remove_const_t<T>, E>);
  StridedArray<T> a;
  a.shape = t.shape;
  if (t.view_kind == ViewKind::Flat)
    a.byte_strides.assign(1, static_cast<std::int64_t>(sizeof(E)));
  else
    for (std::int64_t s : t.strides) a.byte_strides.push_back(s * static_cast<std::int64_t>(sizeof(E)));
  // A view without elements may have an offset outside its storage.
  E* first = t.data.get();
  if (t.element_count() != 0) first += t.offset;
  a.base = reinterpret_cast<typename StridedArray<T>::byte_pointer>(first);
  return a;
}

}  // namespace qm
