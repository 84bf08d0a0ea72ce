/*
 * Sizes packed triangles in 128-bit arithmetic, so that an oversized n ends in std::bad_alloc and
 * not in a wrapped count, and builds the index error.
 */
#include "matrix/packed_triangle.h"

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace qm::detail {

void throw_matrix_index(const char* kind, std::size_t i, std::size_t j, std::size_t n) {
  throw std::out_of_range(std::string(kind) + " index (" + std::to_string(i) + ", " +
                          std::to_string(j) + ") out of range for matrix of size " +
                          std::to_string(n));
}

std::size_t triangle_count(std::size_t n, bool with_diagonal, std::size_t elem_size) {
  using wide = unsigned __int128;
  // Widened before multiplying: for n = 2^33, n * (n - 1) already exceeds 64 bits.
  const wide nn = n;
  const wide count = with_diagonal ? nn * (nn + 1) / 2 : (n == 0 ? 0 : nn * (nn - 1) / 2);
  // Leave room for the count block the shared array is allocated with.
  constexpr wide limit = static_cast<wide>(std::numeric_limits<std::ptrdiff_t>::max()) - 4096;
  // Dividing the limit avoids count * elem_size, which could overflow even 128 bits.
  if (count > limit / elem_size) throw std::bad_alloc();
  return static_cast<std::size_t>(count);
}

}  // namespace qm::detail
