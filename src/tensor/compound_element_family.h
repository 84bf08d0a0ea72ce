#pragma once
// The element family of Pcfs and point clouds.
//
// A Pcf is a value: every copy owns its points, so the deep copy is the plain
// copy. A point cloud is a handle on numeric storage: element copies share
// that storage, and only the deep copy (slice assignment, single-element
// writes) gives a slot storage of its own.

#include <cstddef>
#include <vector>

#include "pcf/pcf.h"
#include "tensor/element_family.h"
#include "tensor/tensor.h"

namespace qm {

template <class T>
struct ElementFamily<Pcf<T, T>> {
  // The zero function: one point (0, 0).
  static Pcf<T, T> default_element() { return {}; }
  // Copy assignment from it copies the points.
  static const Pcf<T, T>& deep_copy(const Pcf<T, T>& e) { return e; }
  // The same point list: no merging of redundant breakpoints; IEEE equality
  // of times and values (NaN equals nothing, -0 equals 0).
  static bool equal(const Pcf<T, T>& a, const Pcf<T, T>& b) {
    if (a.points.size() != b.points.size()) return false;
    for (std::size_t k = 0; k < a.points.size(); ++k)
      if (!(a.points[k].time == b.points[k].time) || !(a.points[k].value == b.points[k].value))
        return false;
    return true;
  }
};

template <class T>
struct ElementFamily<Tensor<T>> {
  // A 0-dimensional point cloud holding 0. A new tensor shares this one
  // storage among all its slots.
  static Tensor<T> default_element() { return Tensor<T>(std::vector<std::size_t>{}, T(0)); }
  // Contiguous storage of its own, offset 0.
  static Tensor<T> deep_copy(const Tensor<T>& e) { return e.copy(); }
  // Equal shapes and values, without broadcasting.
  static bool equal(const Tensor<T>& a, const Tensor<T>& b) { return a.array_equal(b); }
};

}  // namespace qm
