#pragma once
// The arithmetic and comparison operators of the tensor classes: four groups
// of rows that register_tensor_class<E> registers at their places in its
// table (tensor_operator_rows.h). One template serves every tensor class; each instantiation has its
// own tensor_arithmetic_<key>.cpp.

#include <pybind11/pybind11.h>

#include "tensor/element_types.h"
#include "tensor/tensor.h"

namespace qm_py {

enum class ArithmeticRows {
  // __eq__, __ne__ with a tensor of the same class.
  equality,
  // __neg__.
  negation,
  // (numbers) __lt__, __le__, __gt__, __ge__, then __add__,
  // __iadd__, __sub__, __isub__, __mul__, __imul__, __truediv__,
  // __itruediv__ with a tensor of the same class.
  tensor_operand,
  // The forms with one element (a Pcf, a point cloud) or a number operand,
  // the reflected forms, __pow__ and __ipow__.
  element_operand,
};

template <class E>
void register_arithmetic_rows(pybind11::class_<qm::Tensor<E>>& cls, ArithmeticRows rows);

}  // namespace qm_py

#define QM_PY_DECLARE_ARITHMETIC_ROWS(Key, ...)                                             \
  extern template void qm_py::register_arithmetic_rows<__VA_ARGS__>(                      \
      pybind11::class_<::qm::Tensor<__VA_ARGS__>>&, ::qm_py::ArithmeticRows);
QM_NUMERIC_ELEMENT_TYPES(QM_PY_DECLARE_ARITHMETIC_ROWS)
QM_PCF_ELEMENT_TYPES(QM_PY_DECLARE_ARITHMETIC_ROWS)
QM_POINT_CLOUD_ELEMENT_TYPES(QM_PY_DECLARE_ARITHMETIC_ROWS)
QM_MATRIX_ELEMENT_TYPES(QM_PY_DECLARE_ARITHMETIC_ROWS)
QM_BARCODE_ELEMENT_TYPES(QM_PY_DECLARE_ARITHMETIC_ROWS)
#undef QM_PY_DECLARE_ARITHMETIC_ROWS
