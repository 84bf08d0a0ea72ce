#pragma once
// Walks the first axis of a tensor: position k is element (k, 0, ..., 0).
// The pairwise matrix functions read their Pcfs through it.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "tensor/tensor.h"

namespace qm {

template <class E>
class Tensor1dValueIterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = E;
  using difference_type = std::ptrdiff_t;
  using pointer = const E*;
  using reference = const E&;

  Tensor1dValueIterator() = default;
  Tensor1dValueIterator(const E* first, std::int64_t step, std::size_t position)
      : first_(first), step_(step), position_(position) {}

  // [begin, end) over the first axis of t, which must have at least one
  // axis and, when its first extent is positive, elements at (k, 0, ..., 0).
  static Tensor1dValueIterator begin(const Tensor<E>& t) { return make(t, 0); }
  static Tensor1dValueIterator end(const Tensor<E>& t) { return make(t, t.shape.at(0)); }

  reference operator*() const {
    return first_[static_cast<std::int64_t>(static_cast<std::uint64_t>(position_) *
                                            static_cast<std::uint64_t>(step_))];
  }
  Tensor1dValueIterator& operator++() {
    ++position_;
    return *this;
  }
  Tensor1dValueIterator operator++(int) {
    auto old = *this;
    ++position_;
    return old;
  }
  friend difference_type operator-(const Tensor1dValueIterator& a,
                                   const Tensor1dValueIterator& b) {
    return static_cast<difference_type>(a.position_ - b.position_);
  }
  friend bool operator==(const Tensor1dValueIterator&, const Tensor1dValueIterator&) = default;

private:
  static Tensor1dValueIterator make(const Tensor<E>& t, std::size_t position) {
    if (t.shape.at(0) == 0) return {};
    const std::int64_t step = t.view_kind == ViewKind::Flat ? 1 : t.strides[0];
    return {&t.at(0), step, position};
  }

  const E* first_ = nullptr;
  std::int64_t step_ = 0;
  std::size_t position_ = 0;
};

}  // namespace qm
