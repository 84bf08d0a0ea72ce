#pragma once
// Storage helpers shared by the packed matrix types: the entry count of a
// triangle, computed without wrapping, and its one-piece allocation.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace qm::detail {

// Builds the out-of-range message from the indices in the order given.
[[noreturn]] void throw_matrix_index(const char* kind, std::size_t i, std::size_t j,
                                     std::size_t n);

// n(n-1)/2 (strict triangle) or n(n+1)/2 (with diagonal). Throws
// std::bad_alloc when the count or its byte size for elements of elem_size
// bytes does not fit an allocation.
std::size_t triangle_count(std::size_t n, bool with_diagonal, std::size_t elem_size);

// A zero-filled array of count elements; never a null handle, even for 0.
// calloc takes large blocks as fresh zero pages from the system, so the
// calling thread does not write the zeros: the pages are touched first by
// whoever stores into them (the job's workers).
template <class T>
std::shared_ptr<T[]> allocate_packed(std::size_t count) {
  static_assert(std::is_trivially_default_constructible_v<T>);
  T* p = static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
  if (p == nullptr) throw std::bad_alloc();
  return std::shared_ptr<T[]>(p, [](T* q) { std::free(q); });
}

}  // namespace qm::detail
