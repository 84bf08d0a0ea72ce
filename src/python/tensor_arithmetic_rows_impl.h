#pragma once
// Definition of register_arithmetic_rows<E>. Included only by the
// tensor_arithmetic_<key>.cpp units.
//
// Every row is a plain method, never an operator: an operand that no overload
// accepts raises TypeError instead of giving way to the other operand. The
// in-place rows return the very object they were called on.

#include <Python.h>

#include <pybind11/pybind11.h>

#include "python/tensor_arithmetic_rows.h"
#include "tensor/broadcast_binary_op.h"
#include "tensor/element_kind.h"
#include "tensor/walk_kernels.h"

namespace qm_py {

namespace arithmetic_detail {

namespace py = pybind11;
using qm::BinaryOp;
using qm::ElementOp;
using qm::ScalarOp;

constexpr auto self_policy = py::return_value_policy::reference;

template <class E, BinaryOp op>
void def_tensor_op(py::class_<qm::Tensor<E>>& cls, const char* name) {
  cls.def(name, [](const qm::Tensor<E>& a, const qm::Tensor<E>& b) {
    return qm::broadcast_binary_op<E, op>(a, b);
  });
}

template <class E, BinaryOp op>
void def_tensor_inplace(py::class_<qm::Tensor<E>>& cls, const char* name) {
  cls.def(
      name,
      [](qm::Tensor<E>& a, const qm::Tensor<E>& b) -> qm::Tensor<E>& {
        qm::broadcast_inplace_op<E, op>(a, b);
        return a;
      },
      self_policy);
}

template <class E, ScalarOp op>
void def_number_op(py::class_<qm::Tensor<E>>& cls, const char* name) {
  cls.def(name, [](const qm::Tensor<E>& t, qm::scalar_t<E> s) {
    return qm::scalar_op_copy<E, op>(t, s);
  });
}

template <class E, ScalarOp op>
void def_number_inplace(py::class_<qm::Tensor<E>>& cls, const char* name) {
  cls.def(
      name,
      [](qm::Tensor<E>& t, qm::scalar_t<E> s) -> qm::Tensor<E>& {
        qm::walk_scalar<E, op>(t, s);
        return t;
      },
      self_policy);
}

template <class E, ElementOp op>
void def_element_op(py::class_<qm::Tensor<E>>& cls, const char* name) {
  cls.def(name, [](const qm::Tensor<E>& t, const E& g) { return qm::element_op_copy<E, op>(t, g); });
}

template <class E, ElementOp op>
void def_element_inplace(py::class_<qm::Tensor<E>>& cls, const char* name) {
  cls.def(
      name,
      [](qm::Tensor<E>& t, const E& g) -> qm::Tensor<E>& {
        qm::walk_element<E, op>(t, g);
        return t;
      },
      self_policy);
}

// One RuntimeWarning per call when the power left a NaN or an infinity; when
// the warning filters make it an error, the call raises and returns nothing.
template <class E>
void def_pow(py::class_<qm::Tensor<E>>& cls) {
  cls.def("__pow__", [](const qm::Tensor<E>& t, qm::scalar_t<E> s) {
    qm::Tensor<E> r = qm::scalar_op_copy<E, ScalarOp::pow>(t, s);
    if (qm::walk_any_nonfinite(r) &&
        PyErr_WarnEx(PyExc_RuntimeWarning, "invalid or infinite value encountered in pow", 1) < 0)
      throw py::error_already_set();
    return r;
  });
  def_number_inplace<E, ScalarOp::pow>(cls, "__ipow__");
}

// __add__, __radd__, __iadd__ (or the sub forms) with one element, then with
// a number. A number class's element operand is the number itself, so its
// rows come twice with the same signature.
template <class E, bool subtract>
void def_additive_rows(py::class_<qm::Tensor<E>>& cls) {
  constexpr ScalarOp forward = subtract ? ScalarOp::sub : ScalarOp::add;
  constexpr ScalarOp reflected = subtract ? ScalarOp::rsub : ScalarOp::radd;
  const char* name = subtract ? "__sub__" : "__add__";
  const char* rname = subtract ? "__rsub__" : "__radd__";
  const char* iname = subtract ? "__isub__" : "__iadd__";
  if constexpr (std::is_arithmetic_v<E>) {
    def_number_op<E, forward>(cls, name);
    def_number_op<E, reflected>(cls, rname);
    def_number_inplace<E, forward>(cls, iname);
  } else {
    def_element_op<E, subtract ? ElementOp::sub : ElementOp::add>(cls, name);
    def_element_op<E, subtract ? ElementOp::rsub : ElementOp::radd>(cls, rname);
    def_element_inplace<E, subtract ? ElementOp::sub : ElementOp::add>(cls, iname);
  }
  def_number_op<E, forward>(cls, name);
  def_number_inplace<E, forward>(cls, iname);
  def_number_op<E, reflected>(cls, rname);
}

}  // namespace arithmetic_detail

template <class E>
void register_arithmetic_rows(pybind11::class_<qm::Tensor<E>>& cls, ArithmeticRows rows) {
  using namespace arithmetic_detail;
  switch (rows) {
    case ArithmeticRows::equality:
      def_tensor_op<E, BinaryOp::eq>(cls, "__eq__");
      def_tensor_op<E, BinaryOp::ne>(cls, "__ne__");
      break;
    case ArithmeticRows::tensor_operand:
      if constexpr (std::is_arithmetic_v<E>)
        cls.def("__neg__", [](const qm::Tensor<E>& t) { return t.neg(); });
      else
        cls.def("__neg__", [](const qm::Tensor<E>& t) { return qm::neg(t); });
      if constexpr (std::is_arithmetic_v<E>) {
        def_tensor_op<E, BinaryOp::lt>(cls, "__lt__");
        def_tensor_op<E, BinaryOp::le>(cls, "__le__");
        def_tensor_op<E, BinaryOp::gt>(cls, "__gt__");
        def_tensor_op<E, BinaryOp::ge>(cls, "__ge__");
      }
      def_tensor_op<E, BinaryOp::add>(cls, "__add__");
      def_tensor_inplace<E, BinaryOp::add>(cls, "__iadd__");
      def_tensor_op<E, BinaryOp::sub>(cls, "__sub__");
      def_tensor_inplace<E, BinaryOp::sub>(cls, "__isub__");
      def_tensor_op<E, BinaryOp::mul>(cls, "__mul__");
      def_tensor_inplace<E, BinaryOp::mul>(cls, "__imul__");
      def_tensor_op<E, BinaryOp::truediv>(cls, "__truediv__");
      def_tensor_inplace<E, BinaryOp::truediv>(cls, "__itruediv__");
      break;
    case ArithmeticRows::element_operand:
      def_additive_rows<E, false>(cls);
      def_additive_rows<E, true>(cls);
      def_number_op<E, ScalarOp::mul>(cls, "__mul__");
      def_number_inplace<E, ScalarOp::mul>(cls, "__imul__");
      def_number_op<E, ScalarOp::rmul>(cls, "__rmul__");
      def_number_op<E, ScalarOp::truediv>(cls, "__truediv__");
      def_number_inplace<E, ScalarOp::truediv>(cls, "__itruediv__");
      def_number_op<E, ScalarOp::rtruediv>(cls, "__rtruediv__");
      if constexpr (!qm::is_point_cloud_v<E>) def_pow(cls);
      break;
  }
}

}  // namespace qm_py

#define QM_PY_INSTANTIATE_ARITHMETIC_ROWS(...)              \
  template void qm_py::register_arithmetic_rows<__VA_ARGS__>( \
      pybind11::class_<::qm::Tensor<__VA_ARGS__>>&, ::qm_py::ArithmeticRows);
