#pragma once
// The text of a numpy array's shape in messages: "(3, 4)", "()" when empty.
// The text itself is the library's one shape form (tensor/shape_text.h).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tensor/shape_text.h"

namespace qm_py {

inline std::string array_shape_to_string(std::span<const std::int64_t> shape) {
  return qm::array_shape_to_string(std::vector<std::int64_t>(shape.begin(), shape.end()));
}

}  // namespace qm_py
