/*
 * Turns two plain arrays, point rows and row ranges, into a tensor of Pcfs. Shape checks that need
 * no data come first, then one walk over the result reads each item's range, validates it and
 * copies its rows into a fresh point list. The first bad range throws out of the walk, so the
 * caller gets either a complete tensor or none.
 */
#include "pcf_tensor/serial_content.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/interrupt_poll.h"
#include "tensor/shape_text.h"
#include "tensor/walk.h"

namespace qm {

template <class T>
Tensor<Pcf<T, T>> make_from_serial_content(const StridedArray<const T>& content,
                                           const StridedArray<const std::int64_t>& enumeration) {
  if (content.shape.size() != 2)
    throw std::runtime_error("content should have 2 dimensions (content has shape " + shape_to_string(content.shape) +
                             ").");
  if (enumeration.shape.size() < 2) throw std::runtime_error("enumeration must have at least 2 dimensions");
  const std::size_t lead = enumeration.shape.size() - 1;
  // Enumeration shape (4, 3, 2) gives lead 2 and a result of shape (4, 3).
  std::vector<std::size_t> shape(enumeration.shape.begin(), enumeration.shape.begin() + static_cast<std::ptrdiff_t>(lead));
  Tensor<Pcf<T, T>> result(shape, Pcf<T, T>());
  // Returning here, before the column checks, lets an enumeration of shape (0, 1) pass, whereas
  // (3, 0) still has three items and is rejected below.
  if (result.element_count() == 0) return result;
  if (content.shape[1] < 2)
    throw std::invalid_argument("content should have at least 2 columns (content has shape " +
                                shape_to_string(content.shape) + ").");
  if (enumeration.shape[lead] < 2)
    throw std::invalid_argument("enumeration's last axis should have at least 2 entries (enumeration has shape " +
                                shape_to_string(enumeration.shape) + ").");

  const auto rows = static_cast<std::int64_t>(content.shape[0]);
  const std::int64_t row_step = content.byte_strides[0];
  const std::int64_t column_step = content.byte_strides[1];
  const std::int64_t entry_step = enumeration.byte_strides[lead];
  walk(result, [&](const std::vector<std::size_t>& i) {
    // The index i lacks the last axis, so this is the position of entry 0, the start; one
    // entry_step further lies the stop.
    const std::int64_t at = enumeration.position(i);
    const std::int64_t start = enumeration.load(at);
    const std::int64_t stop = enumeration.load(at + entry_step);
    if (start >= stop)
      throw std::invalid_argument("Item in index " + index_to_string(i) + " in the enumeration has start >= stop (" +
                                  std::to_string(start) + " >= " + std::to_string(stop) + ")");
    // With start < stop already known, these two comparisons bound both ends: for 5 rows, (2, 5)
    // passes and gives rows 2, 3 and 4, while (5, 6) fails on stop.
    if (start < 0 || stop > rows)
      throw std::invalid_argument("Item in index " + index_to_string(i) +
                                  " in the enumeration is out of range for content with " + std::to_string(rows) +
                                  " rows (start=" + std::to_string(start) + ", stop=" + std::to_string(stop) +
                                  "); requires 0 <= start < stop <= " + std::to_string(rows) + ".");
    const auto n = static_cast<std::size_t>(stop - start);
    typename Pcf<T, T>::point_vector points;
    points.reserve(n);
    InterruptPoll poll;  // one Pcf may hold millions of rows
    poll.for_each_piece(n, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t k = lo; k < hi; ++k) {
        // The cast keeps the arithmetic signed, so a negative row_step still gives the right
        // offset.
        const std::int64_t row = (start + static_cast<std::int64_t>(k)) * row_step;
        points.push_back({content.load(row), content.load(row + column_step)});
      }
    });
    result.element(i).points = std::move(points);
  });
  return result;
}

template Tensor<Pcf<float, float>> make_from_serial_content(const StridedArray<const float>&,
                                                            const StridedArray<const std::int64_t>&);
template Tensor<Pcf<double, double>> make_from_serial_content(const StridedArray<const double>&,
                                                              const StridedArray<const std::int64_t>&);

}  // namespace qm
