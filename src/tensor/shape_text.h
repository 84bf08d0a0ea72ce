#pragma once
// The one textual form of shapes and indices used in every message:
// "(2, 0, 3)", "()", "(5)".

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// "(" + the extents separated by ", " + ")".
std::string shape_to_string(const std::vector<std::size_t>& shape);

// A one-entry index prints as the bare number, any other as a shape.
std::string index_to_string(const std::vector<std::size_t>& index);

// The shape of a numpy array (signed extents), in the same form.
std::string array_shape_to_string(const std::vector<std::int64_t>& shape);

}  // namespace qm
