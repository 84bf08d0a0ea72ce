#pragma once
// Scans of rows of a square distance matrix for the vertices within a
// diameter: of every vertex of a simplex (the search for an apparent
// coface), or of one vertex, as a bit set.

#include <cstddef>
#include <cstdint>

namespace qm::ph {

// The largest w in (stop, top] with rows[i][w] not above diam for every
// i < count, or stop when there is none. A NaN distance is not above diam.
// Eight candidates are tested at a time where the processor can, each row
// only while one of them is still in; reads rows[i][w] for w in (stop, top]
// only.
std::int64_t last_vertex_within(const double* const* rows, std::int64_t count, std::int64_t top,
                                std::int64_t stop, double diam) noexcept;

// Bit w % 64 of bits[w / 64] set when row[w] is not above diam, for
// w < count; the bits past count in the last word are clear. A NaN is not
// above diam.
void mask_within(const double* row, std::size_t count, double diam, std::uint64_t* bits) noexcept;

// The same one candidate at a time, for rows of any type read with [].
// R, when positive, fixes count so that the row loop unrolls. Most
// candidates fail on the first row, so the test stops at the first distance
// beyond.
template <int R, class Row>
std::int64_t last_vertex_within_each(const Row* rows, std::int64_t count, std::int64_t top,
                                     std::int64_t stop, double diam) noexcept {
  const std::int64_t n_rows = R > 0 ? R : count;
  for (std::int64_t w = top; w > stop; --w) {
    std::int64_t i = 0;
    while (i < n_rows && !(rows[i][w] > diam)) ++i;
    if (i == n_rows) return w;
  }
  return stop;
}

}  // namespace qm::ph
