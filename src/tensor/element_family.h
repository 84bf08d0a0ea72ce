#pragma once
// What the tensor operation family needs to know of an element type, and the
// only place where element families differ: the element a new tensor is
// filled with, a copy that owns its storage where an element is a handle,
// and element equality. Element copies elsewhere are plain copy assignment,
// which is a value copy for numbers, Pcfs and barcodes and a handle copy for
// point clouds and matrices.
//
// Numbers are the primary template; other families specialise it. Pcfs and
// barcodes are values, so the primary template serves them as it is.

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace qm {

template <class E>
struct ElementFamily {
  static E default_element() { return E{}; }
  // A value is its own deep copy: handing it back by reference lets the
  // caller's assignment be the only copy.
  static const E& deep_copy(const E& e) { return e; }
  // IEEE equality for floats: NaN equals nothing, 0.0 equals -0.0.
  static bool equal(const E& a, const E& b) { return a == b; }
};

namespace detail {

// A stored bool read as its byte: memory shared with numpy may hold any byte,
// and every byte other than 0 counts as true.
inline bool truth(const bool& b) noexcept {
  unsigned char byte;
  std::memcpy(&byte, &b, 1);
  return byte != 0;
}

}  // namespace detail

template <>
struct ElementFamily<bool> {
  static bool default_element() { return false; }
  static bool deep_copy(const bool& e) { return detail::truth(e); }
  static bool equal(const bool& a, const bool& b) { return detail::truth(a) == detail::truth(b); }
};

// Packed matrices are handles on their entries: the deep copy is a matrix
// of the same order with entries of its own. Equality is the matrix's own:
// same order and every stored entry equal (so a distance matrix's diagonal
// plays no part, and a NaN entry is never equal).
template <class T>
class SymmetricMatrix;
template <class T>
class DistanceMatrix;

template <class M>
struct PackedMatrixFamily {
  static M default_element() { return M(); }
  static M deep_copy(const M& e) {
    M copy(e.size());
    std::copy_n(e.storage(), e.storage_count(), copy.storage());
    return copy;
  }
  static bool equal(const M& a, const M& b) { return a == b; }
};

template <class T>
struct ElementFamily<SymmetricMatrix<T>> : PackedMatrixFamily<SymmetricMatrix<T>> {};
template <class T>
struct ElementFamily<DistanceMatrix<T>> : PackedMatrixFamily<DistanceMatrix<T>> {};

}  // namespace qm

// The families of compound elements, seen wherever the primary template is.
#include "tensor/compound_element_family.h"
