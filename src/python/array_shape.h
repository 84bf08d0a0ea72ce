#pragma once
// The text of a numpy array's shape in messages: "(3, 4)", "()" when empty.

#include <cstdint>
#include <span>
#include <string>

namespace qm_py {

inline std::string array_shape_to_string(std::span<const std::int64_t> shape) {
  std::string out = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  out += ')';
  return out;
}

}  // namespace qm_py
