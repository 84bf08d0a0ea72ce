#pragma once
// Which cells (i, j) of a pair matrix a run does not store: none (cross
// runs), j >= i (distance matrices) or j > i (kernel matrices).

#include <cstdint>

namespace qm {

enum class TriangleSkipMode : std::int32_t { None = 0, UpperAndDiagonal = 1, StrictUpper = 2 };

}  // namespace qm
