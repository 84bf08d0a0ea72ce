/*
 * Holds a vector of extents that its methods only read, with bounds-checked lookup and two text
 * forms.
 */
#pragma once
// The extents of a tensor as Python sees them: an immutable list.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tensor/index_errors.h"
#include "tensor/shape_text.h"

namespace qm_py {

class Shape {
public:
  explicit Shape(std::vector<std::size_t> dims) : dims_(std::move(dims)) {}
  // Braces make a single extent of value n: Shape(5) holds {5}, where parentheses would give five
  // zeros.
  explicit Shape(std::size_t n) : dims_{n} {}

  const std::vector<std::size_t>& dims() const { return dims_; }

  std::size_t extent(std::size_t i) const {
    if (i >= dims_.size()) qm::throw_shape_index_error();
    return dims_[i];
  }
  // Counts dimensions, not elements: extents {2, 3} give 2, not 6.
  std::size_t size() const { return dims_.size(); }
  std::string to_string() const { return qm::shape_to_string(dims_); }
  std::string to_display_string() const { return "Shape" + to_string(); }

private:
  std::vector<std::size_t> dims_;
};

}  // namespace qm_py
