/*
 * Joins extents with commas inside parentheses through one template that serves both signed and
 * unsigned values.
 */
#include "tensor/shape_text.h"

namespace qm {

namespace {

template <class Int>
std::string join_extents(const std::vector<Int>& values) {
  std::string text = "(";
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k != 0) text += ", ";
    text += std::to_string(values[k]);
  }
  text += ")";
  return text;
}

}  // namespace

std::string shape_to_string(const std::vector<std::size_t>& shape) { return join_extents(shape); }

// An index {3} gives "3" and {1, 2} gives "(1, 2)"; an empty index takes the shape form, "()".
std::string index_to_string(const std::vector<std::size_t>& index) {
  return index.size() == 1 ? std::to_string(index[0]) : shape_to_string(index);
}

std::string array_shape_to_string(const std::vector<std::int64_t>& shape) {
  return join_extents(shape);
}

}  // namespace qm
