/*
 * Compares indices with a shape's extents and reports a misfit by throwing std::out_of_range with
 * a fixed text.
 */
#include "tensor/index_errors.h"

#include <stdexcept>

namespace qm {

void throw_index_out_of_range() { throw std::out_of_range("Index out of range"); }

void throw_shape_index_error() { throw std::out_of_range("Attempted to get index >= len"); }

void check_flat_index(const std::vector<std::size_t>& shape, std::size_t i) {
  if (shape.size() != 1 || i >= shape[0]) throw_index_out_of_range();
}

void check_element_index(const std::vector<std::size_t>& shape,
                         const std::vector<std::size_t>& index) {
  // Ranks first, because the loop below reads shape[k] up to index.size(); an empty index passes
  // for a 0-d shape.
  if (index.size() != shape.size()) throw_index_out_of_range();
  for (std::size_t k = 0; k < index.size(); ++k)
    if (index[k] >= shape[k]) throw_index_out_of_range();
}

}  // namespace qm
