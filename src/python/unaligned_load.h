#pragma once
// Loading one element of a numpy array from its byte address. numpy strides
// are in bytes and need not be multiples of the item size (fields of packed
// structured arrays), so elements are copied bytewise, never dereferenced in
// place.

#include <cstring>
#include <type_traits>

namespace qm_py {

template <class T>
T load_unaligned(const char* p) {
  if constexpr (std::is_same_v<T, bool>) {
    return *reinterpret_cast<const unsigned char*>(p) != 0;  // any non-zero byte is true
  } else {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
  }
}

}  // namespace qm_py
