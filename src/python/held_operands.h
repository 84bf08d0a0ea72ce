#pragma once
// What a call does before a walk that may run long with the GIL: it holds its
// operands, and from then on its polls may let other Python threads run
// (python/gil_yield_scope.h). Python code that runs meanwhile, on another
// thread or in a signal handler on this one, then never meets an operand
// half-way:
//   - tensors of compound elements (Pcfs, point clouds, matrices, barcodes)
//     are pinned: a Python write to their storage raises "tensor is in use by
//     a running computation", and reads see whole elements (a walk writes
//     whole elements between its polls);
//   - tensors of numbers need nothing: the call's arguments keep their
//     storage alive, and a number is read and written whole;
//   - single elements among the arguments (a Pcf, a barcode, a point cloud
//     or matrix handle) need nothing: the arguments keep them alive, and
//     Python changes none of them in place but for numbers (a second
//     __init__ is ignored).
// The target of an in-place call is checked writable before it is pinned, as
// its own pin would refuse it afterwards, and marked written after the call's
// pins: pins of other calls meanwhile are refused, since a reading call that
// lets go inside an element would find it replaced (tensor/storage_pin.h):
//
//   const HeldOperands held(a, b);              // reads a and b
//   const HeldOperands held(writes_to(t), v);   // writes t, reads v
//
// Pinning compound tensors costs two short locked table updates per call;
// it is done on every thread, since a signal handler on the main thread runs
// at the same polls. Tensors of numbers cost nothing to hold.

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <vector>

#include "python/gil_yield_scope.h"
#include "tensor/storage_pin.h"
#include "tensor/tensor.h"

namespace qm_py {

// The target of an in-place call, for HeldOperands.
template <class E>
struct WritesTo {
  const qm::Tensor<E>& target;
};
template <class E>
WritesTo<E> writes_to(const qm::Tensor<E>& target) {
  return {target};
}

namespace detail {
// How many pins an operand takes in the object itself (lists of tensors pin
// outside it). Undefined for any other kind of operand.
template <class O>
struct FixedPins;
template <class E>
struct FixedPins<qm::Tensor<E>> : std::integral_constant<std::size_t, std::is_arithmetic_v<E> ? 0 : 1> {};
template <class E>
struct FixedPins<WritesTo<E>> : FixedPins<qm::Tensor<E>> {};
template <class E>
struct FixedPins<std::vector<qm::Tensor<E>>> : std::integral_constant<std::size_t, 0> {};
template <class O>
struct WriteMarks : std::integral_constant<std::size_t, 0> {};
template <class E>
struct WriteMarks<WritesTo<E>> : std::integral_constant<std::size_t, 1> {};
}  // namespace detail

// The pins of single tensors live in the object itself: a call on small
// tensors allocates nothing to hold them.
template <class... Operands>
class HeldOperands {
public:
  explicit HeldOperands(const Operands&... operands) {
    (hold(operands), ...);
    pins_.take();
    (mark(operands), ...);  // after every pin of the call's own
    yield_.emplace();
  }
  HeldOperands(const HeldOperands&) = delete;
  HeldOperands& operator=(const HeldOperands&) = delete;

private:
  template <class E>
  void hold(const qm::Tensor<E>& t) {
    if constexpr (!std::is_arithmetic_v<E>) pins_.add(t);
  }
  template <class E>
  void hold(const std::vector<qm::Tensor<E>>& tensors) {
    if constexpr (!std::is_arithmetic_v<E>) {
      listed_.reserve(tensors.size());
      for (const qm::Tensor<E>& t : tensors) listed_.emplace_back(t);
    }
  }
  template <class E>
  void hold(const WritesTo<E>& w) {
    qm::check_writable(w.target);
    hold(w.target);
  }
  template <class O>
  void mark(const O&) {}
  template <class E>
  void mark(const WritesTo<E>& w) {
    marks_[marked_++] = qm::WriteMark(w.target);
  }

  // Released after the yields have ended (members go in reverse order).
  qm::StoragePinGroup<(detail::FixedPins<Operands>::value + ... + 0)> pins_;
  std::vector<qm::StoragePin> listed_;
  std::array<qm::WriteMark, (detail::WriteMarks<Operands>::value + ... + 0)> marks_;
  std::size_t marked_ = 0;
  std::optional<GilYieldScope> yield_;
};

}  // namespace qm_py
