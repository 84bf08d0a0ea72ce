#pragma once
// Definitions of broadcast_binary_op and broadcast_inplace_op. Included only
// by the translation units that instantiate them.

#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "module/blocking_wait.h"
#include "module/executor.h"
#include "module/interrupt_poll.h"
#include "pcf/interruptible_walk.h"
#include "pcf/pcf_operators.h"
#include "tensor/broadcast.h"
#include "tensor/broadcast_binary_op.h"
#include "tensor/element_family.h"
#include "tensor/element_kind.h"
#include "tensor/element_work.h"
#include "tensor/fresh_tensor.h"
#include "tensor/offset_walk.h"
#include "tensor/strided_runs.h"

namespace qm {

namespace detail {

// Equal point lists: same length, equal times and values point by point.
template <class T>
bool pcf_points_equal(const Pcf<T, T>& f, const Pcf<T, T>& g) {
  if (f.points.size() != g.points.size()) return false;
  for (std::size_t k = 0; k < f.points.size(); ++k)
    if (!(f.points[k].time == g.points[k].time && f.points[k].value == g.points[k].value))
      return false;
  return true;
}

// Numbers; matrices and barcodes, which compare for equality only, by their
// element family.
template <BinaryOp op, class E>
binary_result_t<E, op> element_binary(const E& x, const E& y) {
  if constexpr (std::is_arithmetic_v<E>) return number_binary<op>(x, y);
  else if constexpr (op == BinaryOp::eq) return ElementFamily<E>::equal(x, y);
  else if constexpr (op == BinaryOp::ne) return !ElementFamily<E>::equal(x, y);
  else static_assert(op == BinaryOp::eq, "this element type has equality only");
}

template <BinaryOp op, class T>
binary_result_t<Pcf<T, T>, op> element_binary(const Pcf<T, T>& x, const Pcf<T, T>& y) {
  if constexpr (op == BinaryOp::eq) return pcf_points_equal(x, y);
  else if constexpr (op == BinaryOp::ne) return !pcf_points_equal(x, y);
  else if constexpr (op == BinaryOp::add) return x + y;
  else if constexpr (op == BinaryOp::sub) return x - y;
  else if constexpr (op == BinaryOp::mul) return x * y;
  else if constexpr (op == BinaryOp::truediv) return x / y;
  else static_assert(op == BinaryOp::eq, "Pcfs have no order");
}

template <BinaryOp op, class T>
binary_result_t<Tensor<T>, op> element_binary(const Tensor<T>& x, const Tensor<T>& y) {
  if constexpr (op == BinaryOp::eq) return x.array_equal(y);
  else if constexpr (op == BinaryOp::ne) return !x.array_equal(y);
  else if constexpr (is_comparison(op)) static_assert(op == BinaryOp::eq, "point clouds have no order");
  else return broadcast_binary_op<T, op>(x, y);
}

// out[i] = f(x[i], y[i]) over one run. y never overlaps out, and x is either
// separate from out or out itself at the same step (in place), so unit and
// zero steps get loops the compiler can vectorise.
template <class R, class X, class F>
void binary_run(R* out, std::int64_t so, const X* x, std::int64_t sx, const X* y, std::int64_t sy,
                std::size_t n, F f) {
  const auto len = static_cast<std::int64_t>(n);
  if (so == 1 && sx == 1 && sy == 1) {
    for (std::int64_t i = 0; i < len; ++i) out[i] = f(x[i], y[i]);
  } else if (so == 1 && sx == 1 && sy == 0) {
    const X b = *y;
    for (std::int64_t i = 0; i < len; ++i) out[i] = f(x[i], b);
  } else if (so == 1 && sx == 0 && sy == 1) {
    const X a = *x;
    for (std::int64_t i = 0; i < len; ++i) out[i] = f(a, y[i]);
  } else {
    for (std::int64_t i = 0; i < len; ++i) out[i * so] = f(x[i * sx], y[i * sy]);
  }
}

// Integer division: every divisor the walk will read is checked before the
// first write.
template <class E>
void check_divisors(const Tensor<E>& divisors) {
  const auto& strides = addressing_strides(divisors);
  for_each_run<1>(divisors.shape, {&strides}, {divisors.offset},
                  [&](RunPositions<1> first, RunPositions<1> step, std::size_t n) {
                    const E* d = divisors.data.get() + first[0];
                    for (std::size_t i = 0; i < n; ++i)
                      if (d[static_cast<std::int64_t>(i) * step[0]] == E(0)) throw IntegerDivisionByZero();
                  });
}

// The same for integer Pcfs: a visited rectangle on which the divisor is 0.
template <class T>
void check_pcf_divisors(const Tensor<Pcf<T, T>>& left, const Tensor<Pcf<T, T>>& right) {
  const auto& sl = addressing_strides(left);
  const auto& sr = addressing_strides(right);
  InterruptPoll poll;
  for_each_run<2>(left.shape, {&sl, &sr}, {left.offset, right.offset},
                  [&](RunPositions<2> first, RunPositions<2> step, std::size_t n) {
                    for (std::size_t i = 0; i < n; ++i) {
                      const auto k = static_cast<std::int64_t>(i);
                      const Pcf<T, T>& f = left.data[first[0] + k * step[0]];
                      const Pcf<T, T>& g = right.data[first[1] + k * step[1]];
                      walk_rectangles_interruptibly(f, g, T(0), end_time<T>(), poll, [](T, T, T, T gv) {
                        if (gv == T(0)) throw IntegerDivisionByZero();
                      });
                    }
                  });
}

}  // namespace detail

namespace detail {

// Pcf results from this many elements on are computed on the CPU pool: each
// element is a whole Pcf walk, written once into fresh storage, so the order
// of the work cannot show.
constexpr std::size_t kParallelPcfElements = 256;

// Calls f(flat, x, y) for the elements x, y of the two views at the
// row-major positions [lo, hi) of `shape`, counting one per element with
// poll.
template <class E, class F>
void for_each_position(const std::vector<std::size_t>& shape, const Tensor<E>& left,
                       const Tensor<E>& right, std::size_t lo, std::size_t hi, InterruptPoll& poll,
                       F&& f) {
  for (std::size_t flat = lo; flat < hi; ++flat, poll.count(1)) {
    std::uint64_t px = static_cast<std::uint64_t>(left.offset);
    std::uint64_t py = static_cast<std::uint64_t>(right.offset);
    std::size_t rest = flat;
    for (std::size_t k = shape.size(); k-- > 0;) {
      const std::uint64_t i = rest % shape[k];
      rest /= shape[k];
      px += i * static_cast<std::uint64_t>(left.strides[k]);
      py += i * static_cast<std::uint64_t>(right.strides[k]);
    }
    f(flat, left.data[static_cast<std::int64_t>(px)], right.data[static_cast<std::int64_t>(py)]);
  }
}

template <BinaryOp op>
constexpr PcfArithmetic pcf_arithmetic() {
  if constexpr (op == BinaryOp::add) return PcfArithmetic::add;
  else if constexpr (op == BinaryOp::sub) return PcfArithmetic::sub;
  else if constexpr (op == BinaryOp::mul) return PcfArithmetic::mul;
  else return PcfArithmetic::div;
}

// out[k] = op(x, y) at the positions [lo, hi); Pcf arithmetic writes into the
// storage already reserved in the result's slots.
template <class E, BinaryOp op, class R>
void combine_positions(const std::vector<std::size_t>& shape, const Tensor<E>& left,
                       const Tensor<E>& right, Tensor<R>& result, std::size_t lo, std::size_t hi) {
  InterruptPoll poll;
  for_each_position(shape, left, right, lo, hi, poll, [&](std::size_t flat, const E& x, const E& y) {
    R& out = result.data[static_cast<std::ptrdiff_t>(flat)];
    if constexpr (std::is_same_v<R, E> && !is_comparison(op)) {
      arithmetic_into<pcf_arithmetic<op>()>(x, y, out.points, poll);  // counts the points it passes
    } else {
      out = element_binary<op>(x, y);
      poll.count(x.points.size() + y.points.size());
    }
  });
}

}  // namespace detail

template <class E, BinaryOp op>
Tensor<binary_result_t<E, op>> broadcast_binary_op(const Tensor<E>& a, const Tensor<E>& b) {
  using R = binary_result_t<E, op>;
  // Operands of one strided shape are walked as they are: most calls build
  // no shape and no views. Tested once for both: a call on small tensors
  // runs 3-5% slower with the two operands' tests apart.
  const bool same = a.shape == b.shape && a.view_kind == ViewKind::Strided &&
                    b.view_kind == ViewKind::Strided;
  std::vector<std::size_t> broadcast;
  const std::vector<std::size_t>& shape = same ? a.shape : (broadcast = broadcast_shapes(a.shape, b.shape));
  std::optional<Tensor<E>> left_view, right_view;
  const Tensor<E>& left = same ? a : broadcast_operand(a, shape, left_view);
  const Tensor<E>& right = same ? b : broadcast_operand(b, shape, right_view);
  // Pcf results start as empty placeholders: replacing one frees nothing
  // that the workers would contend for.
  Tensor<R> result = [&] {
    if constexpr (is_pcf_v<R>) return Tensor<R>(shape, R(typename R::point_vector{}));
    else return detail::fresh_tensor<R>(shape);
  }();
  if constexpr (is_pcf_v<E>) {
    const std::size_t count = result.element_count();
    if constexpr (!is_comparison(op)) {
      // The calling thread reserves the storage of every result Pcf, so the
      // points live in its own heap: freeing them later, on whatever thread,
      // does not reach into (and trim) the workers' heaps.
      InterruptPoll poll;
      detail::for_each_position(shape, left, right, 0, count, poll, [&](std::size_t flat, const E& x, const E& y) {
        result.data[static_cast<std::ptrdiff_t>(flat)].points.reserve(x.size() + y.size());
      });
    }
    const auto pool = Executor::instance().cpu();
    if (count >= detail::kParallelPcfElements && pool->num_workers() > 1 && !pool->on_worker()) {
      wait_and_rethrow(pool->submit([&] {
                         pool->parallel_for_ranges(0, count, [&](std::size_t lo, std::size_t hi) {
                           detail::combine_positions<E, op>(shape, left, right, result, lo, hi);
                         });
                       }),
                       current_blocking_wait());
    } else {
      detail::combine_positions<E, op>(shape, left, right, result, 0, count);
    }
    return result;
  }
  const E* x = left.data.get();
  const E* y = right.data.get();
  R* out = result.data.get();
  for_each_run<3>(shape, {&left.strides, &right.strides, &result.strides},
                  {left.offset, right.offset, 0},
                  [&](RunPositions<3> first, RunPositions<3> step, std::size_t n) {
                    if constexpr (std::is_arithmetic_v<E>) {
                      detail::binary_run(out + first[2], step[2], x + first[0], step[0],
                                         y + first[1], step[1], n,
                                         [](E p, E q) { return number_binary<op>(p, q); });
                    } else {
                      for (std::size_t i = 0; i < n; ++i) {
                        const auto k = static_cast<std::int64_t>(i);
                        const E& xk = x[first[0] + k * step[0]];
                        out[first[2] + k * step[2]] = detail::element_binary<op>(xk, y[first[1] + k * step[1]]);
                        count_compared(xk);
                      }
                    }
                  });
  return result;
}

template <class E, BinaryOp op>
void broadcast_inplace_op(Tensor<E>& a, const Tensor<E>& b) {
  static_assert(!is_comparison(op));
  if (a.shape != b.shape) check_inplace_shape(broadcast_shapes(a.shape, b.shape), a.shape);
  const std::vector<std::size_t>& shape = a.shape;
  std::optional<Tensor<E>> right_view;
  const Tensor<E>& right = broadcast_operand(b, shape, right_view);
  const auto& left_strides = detail::addressing_strides(a);
  if constexpr (is_integer_division_v<E, op>) detail::check_divisors(right);
  if constexpr (is_pcf_v<E>) {
    if constexpr (std::is_integral_v<typename E::value_type> && op == BinaryOp::truediv)
      detail::check_pcf_divisors(a, right);
  }
  E* out = a.data.get();
  const E* y = right.data.get();
  // Storage shared with the right operand must be read as the walk goes;
  // otherwise the runs may use the vectorisable loops.
  const bool separate = static_cast<const void*>(out) != static_cast<const void*>(y);
  // A point-cloud slot that several positions reach is replaced once, from
  // its value before the call.
  std::set<std::int64_t> replaced;
  for_each_run<2>(shape, {&left_strides, &right.strides}, {a.offset, right.offset},
                  [&](RunPositions<2> first, RunPositions<2> step, std::size_t n) {
                    if constexpr (std::is_arithmetic_v<E>) {
                      if (separate) {
                        detail::binary_run(out + first[0], step[0], out + first[0], step[0],
                                           y + first[1], step[1], n,
                                           [](E p, E q) { return number_binary<op>(p, q); });
                        return;
                      }
                    }
                    for (std::size_t i = 0; i < n; ++i) {
                      const auto k = static_cast<std::int64_t>(i);
                      const std::int64_t slot = first[0] + k * step[0];
                      if constexpr (is_point_cloud_v<E>)
                        if (!replaced.insert(slot).second) continue;
                      // Pcf arithmetic polls by the points it passes.
                      E z = detail::element_binary<op>(out[slot], y[first[1] + k * step[1]]);
                      out[slot] = std::move(z);
                    }
                  });
}

}  // namespace qm

#define QM_BINARY_OP_INSTANTIATE(E, op)                                                         \
  template ::qm::Tensor<::qm::binary_result_t<E, op>> qm::broadcast_binary_op<E, op>(            \
      const ::qm::Tensor<E>&, const ::qm::Tensor<E>&);
#define QM_INPLACE_OP_INSTANTIATE(E, op) \
  template void qm::broadcast_inplace_op<E, op>(::qm::Tensor<E>&, const ::qm::Tensor<E>&);
