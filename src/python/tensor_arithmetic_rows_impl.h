#pragma once
// Definition of register_arithmetic_rows<E>. Included only by the
// tensor_arithmetic_<key>.cpp units.
//
// Every row is a plain method, never an operator: an operand that no overload
// accepts raises TypeError instead of giving way to the other operand. The
// in-place rows return the very object they were called on.

#include <Python.h>

#include <type_traits>

#include <pybind11/pybind11.h>

#include "module/blocking_wait.h"
#include "module/executor.h"
#include "python/gil_free_wait.h"
#include "python/held_operands.h"
#include "python/pcf_number.h"
#include "python/tensor_arithmetic_rows.h"
#include "python/tensor_operator_rows.h"
#include "tensor/broadcast_binary_op.h"
#include "tensor/element_kind.h"
#include "tensor/storage_pin.h"
#include "tensor/walk_kernels.h"

namespace qm_py {

namespace arithmetic_detail {

namespace py = pybind11;
using qm::BinaryOp;
using qm::ElementOp;
using qm::ScalarOp;

constexpr auto self_policy = py::return_value_policy::reference;

// The number operand as the rows take it: the number a Pcf takes
// (python/pcf_number.h), so that an integer tensor refuses what an integer
// Pcf refuses (np.float32(2.5) was truncated to 2) and a floating one a
// complex; bool tensors keep their bool.
template <class E>
using number_operand_t = number_arg_t<qm::scalar_t<E>>;

// Every row holds its operands (python/held_operands.h) before it walks, so
// that a long walk may let other threads run at its polls.
//
// Pcf tensors of many elements are combined on the pool, awaited without the
// GIL: the operands' storage is pinned meanwhile and the result is new. The
// wait is refused on a pool worker, where it could wait for its own run.
template <class E, BinaryOp op>
void def_tensor_op(py::class_<qm::Tensor<E>>& cls, const char* name) {
  if constexpr (qm::is_pcf_v<E>) {
    // Handles of its own: the operands' storage outlives the wait whatever
    // other threads do to the Python objects.
    cls.def(name, [name](qm::Tensor<E> a, qm::Tensor<E> b) {
      qm::check_not_on_pool_worker(name);
      const HeldOperands held(a, b);
      const qm::ScopedBlockingWait wait(gil_free_wait);
      return qm::broadcast_binary_op<E, op>(a, b);
    });
  } else {
    cls.def(name, [](const qm::Tensor<E>& a, const qm::Tensor<E>& b) {
      const HeldOperands held(a, b);
      return qm::broadcast_binary_op<E, op>(a, b);
    });
  }
}

template <class E, BinaryOp op>
void def_tensor_inplace(py::class_<qm::Tensor<E>>& cls, const char* name) {
  cls.def(
      name,
      [](qm::Tensor<E>& a, const qm::Tensor<E>& b) -> qm::Tensor<E>& {
        const HeldOperands held(writes_to(a), b);
        qm::broadcast_inplace_op<E, op>(a, b);
        return a;
      },
      self_policy);
}

template <class E, ScalarOp op>
void def_number_op(py::class_<qm::Tensor<E>>& cls, const char* name) {
  cls.def(name, [](const qm::Tensor<E>& t, number_operand_t<E> s) {
    const HeldOperands held(t);
    return qm::scalar_op_copy<E, op>(t, number_value(s));
  });
}

template <class E, ScalarOp op>
void def_number_inplace(py::class_<qm::Tensor<E>>& cls, const char* name) {
  cls.def(
      name,
      [](qm::Tensor<E>& t, number_operand_t<E> s) -> qm::Tensor<E>& {
        const HeldOperands held(writes_to(t));
        qm::walk_scalar<E, op>(t, number_value(s));
        return t;
      },
      self_policy);
}

template <class E, ElementOp op>
void def_element_op(py::class_<qm::Tensor<E>>& cls, const char* name) {
  cls.def(name, [](const qm::Tensor<E>& t, const E& g) {
    const HeldOperands held(t);
    return qm::element_op_copy<E, op>(t, g);
  });
}

template <class E, ElementOp op>
void def_element_inplace(py::class_<qm::Tensor<E>>& cls, const char* name) {
  cls.def(
      name,
      [](qm::Tensor<E>& t, const E& g) -> qm::Tensor<E>& {
        const HeldOperands held(writes_to(t));
        qm::walk_element<E, op>(t, g);
        return t;
      },
      self_policy);
}

// The Python names of one arithmetic operation.
struct Names {
  const char* forward;
  const char* in_place;
  const char* reflected;
};
constexpr Names add_names{"__add__", "__iadd__", "__radd__"};
constexpr Names sub_names{"__sub__", "__isub__", "__rsub__"};
constexpr Names mul_names{"__mul__", "__imul__", "__rmul__"};
constexpr Names truediv_names{"__truediv__", "__itruediv__", "__rtruediv__"};

// The forward and in-place forms with a tensor of the same class.
template <class E, BinaryOp op>
void def_tensor_rows(py::class_<qm::Tensor<E>>& cls, const Names& names) {
  def_tensor_op<E, op>(cls, names.forward);
  def_tensor_inplace<E, op>(cls, names.in_place);
}

// The forward, in-place and reflected forms with a number.
template <class E, ScalarOp op, ScalarOp reflected>
void def_number_rows(py::class_<qm::Tensor<E>>& cls, const Names& names) {
  def_number_op<E, op>(cls, names.forward);
  def_number_inplace<E, op>(cls, names.in_place);
  def_number_op<E, reflected>(cls, names.reflected);
}

// One RuntimeWarning per call when the power left a NaN or an infinity; when
// the warning filters make it an error, the call raises and returns nothing.
template <class E>
void def_pow(py::class_<qm::Tensor<E>>& cls) {
  cls.def("__pow__", [](const qm::Tensor<E>& t, number_operand_t<E> s) {
    qm::Tensor<E> r;
    bool nonfinite = false;
    {
      // Released before the warning, whose filters may run Python code.
      const HeldOperands held(t);
      r = qm::scalar_op_copy<E, ScalarOp::pow>(t, number_value(s));
      nonfinite = qm::walk_any_nonfinite(r);
    }
    if (nonfinite &&
        PyErr_WarnEx(PyExc_RuntimeWarning, "invalid or infinite value encountered in pow", 1) < 0)
      throw py::error_already_set();
    return r;
  });
  def_number_inplace<E, ScalarOp::pow>(cls, "__ipow__");
}

// With one element, the forward, reflected and in-place forms; then the
// same with a number. A number class's element is the number itself, so its
// rows come twice with the same signature.
template <class E, ElementOp op, ElementOp reflected, ScalarOp number_op, ScalarOp number_reflected>
void def_additive_rows(py::class_<qm::Tensor<E>>& cls, const Names& names) {
  if constexpr (std::is_arithmetic_v<E>) {
    def_number_op<E, number_op>(cls, names.forward);
    def_number_op<E, number_reflected>(cls, names.reflected);
    def_number_inplace<E, number_op>(cls, names.in_place);
  } else {
    def_element_op<E, op>(cls, names.forward);
    def_element_op<E, reflected>(cls, names.reflected);
    def_element_inplace<E, op>(cls, names.in_place);
  }
  def_number_rows<E, number_op, number_reflected>(cls, names);
}

}  // namespace arithmetic_detail

template <class E>
void register_arithmetic_rows(pybind11::class_<qm::Tensor<E>>& cls, ArithmeticRows rows) {
  using namespace arithmetic_detail;
  if (rows == ArithmeticRows::equality) {
    def_tensor_op<E, BinaryOp::eq>(cls, "__eq__");
    def_tensor_op<E, BinaryOp::ne>(cls, "__ne__");
    return;
  }
  if constexpr (has_arithmetic_rows<E>) switch (rows) {
    case ArithmeticRows::equality:
      break;
    case ArithmeticRows::negation:
      cls.def("__neg__", [](const qm::Tensor<E>& t) {
        const HeldOperands held(t);
        return qm::neg(t);
      });
      break;
    case ArithmeticRows::tensor_operand:
      if constexpr (std::is_arithmetic_v<E>) {
        def_tensor_op<E, BinaryOp::lt>(cls, "__lt__");
        def_tensor_op<E, BinaryOp::le>(cls, "__le__");
        def_tensor_op<E, BinaryOp::gt>(cls, "__gt__");
        def_tensor_op<E, BinaryOp::ge>(cls, "__ge__");
      }
      def_tensor_rows<E, BinaryOp::add>(cls, add_names);
      def_tensor_rows<E, BinaryOp::sub>(cls, sub_names);
      def_tensor_rows<E, BinaryOp::mul>(cls, mul_names);
      def_tensor_rows<E, BinaryOp::truediv>(cls, truediv_names);
      break;
    case ArithmeticRows::element_operand:
      def_additive_rows<E, ElementOp::add, ElementOp::radd, ScalarOp::add, ScalarOp::radd>(cls, add_names);
      def_additive_rows<E, ElementOp::sub, ElementOp::rsub, ScalarOp::sub, ScalarOp::rsub>(cls, sub_names);
      def_number_rows<E, ScalarOp::mul, ScalarOp::rmul>(cls, mul_names);
      def_number_rows<E, ScalarOp::truediv, ScalarOp::rtruediv>(cls, truediv_names);
      if constexpr (!qm::is_point_cloud_v<E>) def_pow(cls);
      break;
  }
}

}  // namespace qm_py

#define QM_PY_INSTANTIATE_ARITHMETIC_ROWS(...)              \
  template void qm_py::register_arithmetic_rows<__VA_ARGS__>( \
      pybind11::class_<::qm::Tensor<__VA_ARGS__>>&, ::qm_py::ArithmeticRows);
