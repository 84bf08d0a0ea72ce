#pragma once
// Places of the elementwise operator rows in the method table of a tensor
// class. The table registers its rows in a fixed order (overloads of one name
// are tried in registration order), and these groups sit between the other
// rows: each is called at its place by register_tensor_class<E>, for every
// tensor class.

#include <pybind11/pybind11.h>

#include "python/tensor_arithmetic_rows.h"
#include "python/tensor_traits.h"
#include "tensor/tensor.h"

namespace qm_py {

// Matrix and barcode tensors carry no arithmetic, only __eq__ and __ne__.
template <class E>
inline constexpr bool has_arithmetic_rows =
    TensorClassTraits<E>::family != TensorFamily::Matrix &&
    TensorClassTraits<E>::family != TensorFamily::Barcode;

// __eq__ and __ne__, right after __setitem__.
template <class E, class Class>
void register_equality_operator_rows(Class& cls) {
  register_arithmetic_rows<E>(cls, ArithmeticRows::equality);
}

// __neg__, right after is_contiguous.
template <class E, class Class>
void register_negation_row(Class& cls) {
  if constexpr (has_arithmetic_rows<E>) register_arithmetic_rows<E>(cls, ArithmeticRows::negation);
}

// The ordering comparisons and the arithmetic between tensors (__lt__ to
// __itruediv__), right after allclose.
template <class E, class Class>
void register_tensor_operator_rows(Class& cls) {
  if constexpr (has_arithmetic_rows<E>) register_arithmetic_rows<E>(cls, ArithmeticRows::tensor_operand);
}

// The arithmetic with an element or a number operand (__add__ to __ipow__),
// after the index selection rows.
template <class E, class Class>
void register_number_operator_rows(Class& cls) {
  if constexpr (has_arithmetic_rows<E>) register_arithmetic_rows<E>(cls, ArithmeticRows::element_operand);
}

}  // namespace qm_py
