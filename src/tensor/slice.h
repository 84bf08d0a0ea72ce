#pragma once
// Items of a tensor index list: one position, or a range with Python slice
// fields. Item k of a list acts on axis k.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace qm {

// One position along an axis; a negative index counts from the end. Applying
// it removes the axis.
struct SliceIndex {
  std::int64_t index = 0;
};

// The fields of a Python slice; an absent field takes Python's default.
struct SliceRange {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> stop;
  std::optional<std::int64_t> step;
};

// The whole axis as its own type; index lists never hold it (slice_all()
// gives a SliceRange with every field absent instead).
struct SliceAll {};

using SliceItem = std::variant<SliceIndex, SliceRange>;
using IndexList = std::vector<SliceItem>;

inline SliceItem slice_all() { return SliceRange{}; }
inline SliceItem slice_index(std::int64_t i) { return SliceIndex{i}; }
inline SliceItem slice_range(std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                             std::optional<std::int64_t> step) {
  return SliceRange{start, stop, step};
}

}  // namespace qm
